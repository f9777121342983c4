#include "tree_release.h"

#include "platform/on_threads.h"

#include <algorithm>
#include <system_error>

CTreeRelease::~CTreeRelease()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cvWork.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void CTreeRelease::Release(CXML& xml)
{
    // One document at a time: two taken apart side by side would only share the memory's bandwidth,
    // and the later one would hold its memory longer.
    Wait();
    if (!xml.FirstChild() && !xml.FirstAttribute()) {
        xml.Clear();
        return;
    }
    if (!m_thread.joinable() && !m_bNoThread) {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            m_bNoThread = true;
        }
    }
    std::unique_ptr<CXML> pContent = xml.TakeContent();
    if (m_bNoThread)
        return;  // freed here, as pContent goes
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pDoomed = std::move(pContent);
    }
    m_cvWork.notify_one();
}

namespace {

// A tree of fewer elements is freed on the release thread: sharing it out would gain little.
constexpr size_t g_nListedFrom = 1 << 20;
// The threads that take a large tree apart at most.
constexpr unsigned g_nMostThreads = 16;

unsigned SharingThreads()
{
    const unsigned nAsked = on_threads::AskedThreads();
    const unsigned nCores = on_threads::UsableCores();
    return std::min(g_nMostThreads, nAsked ? std::min(nAsked, nCores) : nCores);
}

}  // namespace

bool CTreeRelease::ReleaseListed(CXML& xml, const CElementList& vecElements)
{
    const unsigned nThreads = SharingThreads();
    const size_t nCount = vecElements.size();
    if (nThreads < 2 || nCount < g_nListedFrom || vecElements[0] != &xml)
        return false;
    Wait();
    // The elements under xml, cut into a slice for each thread. Each slice goes from its end: where
    // the pools cannot start afresh after, they hand out the block freed last first, so the next
    // tree gets the blocks in the order the list had them.
    const size_t nUnder = nCount - 1;
    on_threads::Run(nThreads, [&](unsigned k) {
        for (size_t i = 1 + nUnder * (k + 1) / nThreads; i-- > 1 + nUnder * k / nThreads;)
            CXML::DeleteAlone(vecElements[i]);
    });
    xml.ForgetChildren();
    xml.Clear();
    return true;
}

void CTreeRelease::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvDone.wait(lock, [this] { return !m_pDoomed && !m_bBusy; });
}

void CTreeRelease::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cvWork.wait(lock, [this] { return m_pDoomed || m_bStop; });
        if (!m_pDoomed)
            return;
        std::unique_ptr<CXML> pDoomed = std::move(m_pDoomed);
        m_bBusy = true;
        lock.unlock();
        pDoomed.reset();
        lock.lock();
        m_bBusy = false;
        m_cvDone.notify_all();
    }
}

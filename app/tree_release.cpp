#include "tree_release.h"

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

#include "tree_release.h"

#include "platform/on_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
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
// The elements are put in the order of their addresses by stretches of 64 KiB (within one, as
// listed), in at most this many stretches.
constexpr unsigned g_nStretchShift = 16;
constexpr size_t g_nMostStretches = size_t(1) << 18;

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
    // The elements under xml, cut into a slice for each thread.
    const size_t nUnder = nCount - 1;
    auto SliceStart = [&](size_t k) { return 1 + nUnder * k / nThreads; };
    std::vector<uintptr_t> vecLeast(nThreads, UINTPTR_MAX);
    std::vector<uintptr_t> vecMost(nThreads, 0);
    try {
        m_vecSorted.resize(nUnder);
    } catch (const std::bad_alloc&) {
        return false;  // freed beside the next Read instead
    }
    // Where the elements lie.
    on_threads::Run(nThreads, [&](unsigned k) {
        uintptr_t nLeast = UINTPTR_MAX;
        uintptr_t nMost = 0;
        for (size_t i = SliceStart(k); i < SliceStart(k + 1); ++i) {
            const auto n = reinterpret_cast<uintptr_t>(vecElements[i]);
            nLeast = std::min(nLeast, n);
            nMost = std::max(nMost, n);
        }
        vecLeast[k] = nLeast;
        vecMost[k] = nMost;
    });
    const uintptr_t nLeast = *std::min_element(vecLeast.begin(), vecLeast.end());
    const uintptr_t nMost = *std::max_element(vecMost.begin(), vecMost.end());
    unsigned nShift = g_nStretchShift;
    while (((nMost - nLeast) >> nShift) >= g_nMostStretches)
        ++nShift;
    const size_t nStretches = ((nMost - nLeast) >> nShift) + 1;
    auto StretchOf = [&](const CXML* p) { return (reinterpret_cast<uintptr_t>(p) - nLeast) >> nShift; };
    try {
        m_vecCounts.assign(nStretches * nThreads, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A counting sort by stretch: each thread counts its slice's elements in each stretch, which
    // places them among all, stretch by stretch and in each stretch slice by slice; then puts them
    // there.
    on_threads::Run(nThreads, [&](unsigned k) {
        uint32_t* pCounts = m_vecCounts.data() + size_t(k) * nStretches;
        for (size_t i = SliceStart(k); i < SliceStart(k + 1); ++i)
            ++pCounts[StretchOf(vecElements[i])];
    });
    uint32_t nAt = 0;
    for (size_t n = 0; n < nStretches; ++n) {
        for (unsigned k = 0; k < nThreads; ++k) {
            uint32_t& nCounted = m_vecCounts[size_t(k) * nStretches + n];
            const uint32_t nHere = nCounted;
            nCounted = nAt;
            nAt += nHere;
        }
    }
    on_threads::Run(nThreads, [&](unsigned k) {
        uint32_t* pPlaces = m_vecCounts.data() + size_t(k) * nStretches;
        for (size_t i = SliceStart(k); i < SliceStart(k + 1); ++i)
            m_vecSorted[pPlaces[StretchOf(vecElements[i])]++] = vecElements[i];
    });
    // Each thread frees a run of the elements in that order from its end, so that the pools, which
    // hand out the block freed last first, give the next tree its blocks front to back, as fresh
    // memory would (see CXML::DeleteChildrenBackwards): a tree freed in document order comes back
    // a little more out of order with each read into the memory of the last.
    on_threads::Run(nThreads, [&](unsigned k) {
        for (size_t i = nUnder * (k + 1) / nThreads; i-- > nUnder * k / nThreads;)
            CXML::DeleteAlone(m_vecSorted[i]);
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

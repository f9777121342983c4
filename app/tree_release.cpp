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

// Puts the blocks of the slices (slice k: fnSlice(k), a start and a count) in the order of their
// addresses, by stretches of 64 KiB (within one, as the slices list them), into vecSorted: a
// counting sort, in which each thread counts its slice's blocks in each stretch, which places them
// among all, stretch by stretch and in each stretch slice by slice, then puts them there. False
// where there is no memory for it.
template <class T, class FSlice>
bool SortByStretch(unsigned nThreads, const FSlice& fnSlice, std::vector<T*, CNoInitAllocator<T*>>& vecSorted,
                   std::vector<uint32_t>& vecCounts)
{
    std::vector<uintptr_t> vecLeast(nThreads, UINTPTR_MAX);
    std::vector<uintptr_t> vecMost(nThreads, 0);
    size_t nCount = 0;
    for (unsigned k = 0; k < nThreads; ++k)
        nCount += fnSlice(k).second;
    try {
        vecSorted.resize(nCount);
    } catch (const std::bad_alloc&) {
        return false;
    }
    on_threads::Run(nThreads, [&](unsigned k) {
        const auto [pFirst, nHere] = fnSlice(k);
        uintptr_t nLeast = UINTPTR_MAX;
        uintptr_t nMost = 0;
        for (size_t i = 0; i < nHere; ++i) {
            const auto n = reinterpret_cast<uintptr_t>(pFirst[i]);
            nLeast = std::min(nLeast, n);
            nMost = std::max(nMost, n);
        }
        vecLeast[k] = nLeast;
        vecMost[k] = nMost;
    });
    const uintptr_t nLeast = *std::min_element(vecLeast.begin(), vecLeast.end());
    const uintptr_t nMost = std::max(nLeast, *std::max_element(vecMost.begin(), vecMost.end()));
    unsigned nShift = g_nStretchShift;
    while (((nMost - nLeast) >> nShift) >= g_nMostStretches)
        ++nShift;
    const size_t nStretches = ((nMost - nLeast) >> nShift) + 1;
    auto StretchOf = [&](const T* p) { return (reinterpret_cast<uintptr_t>(p) - nLeast) >> nShift; };
    try {
        vecCounts.assign(nStretches * nThreads, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    on_threads::Run(nThreads, [&](unsigned k) {
        uint32_t* pCounts = vecCounts.data() + size_t(k) * nStretches;
        const auto [pFirst, nHere] = fnSlice(k);
        for (size_t i = 0; i < nHere; ++i)
            ++pCounts[StretchOf(pFirst[i])];
    });
    uint32_t nAt = 0;
    for (size_t n = 0; n < nStretches; ++n) {
        for (unsigned k = 0; k < nThreads; ++k) {
            uint32_t& nCounted = vecCounts[size_t(k) * nStretches + n];
            const uint32_t nHere = nCounted;
            nCounted = nAt;
            nAt += nHere;
        }
    }
    on_threads::Run(nThreads, [&](unsigned k) {
        uint32_t* pPlaces = vecCounts.data() + size_t(k) * nStretches;
        const auto [pFirst, nHere] = fnSlice(k);
        for (size_t i = 0; i < nHere; ++i)
            vecSorted[pPlaces[StretchOf(pFirst[i])]++] = pFirst[i];
    });
    return true;
}

}  // namespace

bool CTreeRelease::ReleaseListed(CXML& xml, const CElementList& vecElements)
{
    const unsigned nThreads = SharingThreads();
    const size_t nCount = vecElements.size();
    if (nThreads < 2 || nCount < g_nListedFrom || vecElements[0] != &xml)
        return false;
    Wait();
    // The elements under xml, cut into a slice for each thread, and put in the order of their
    // addresses.
    const size_t nUnder = nCount - 1;
    auto ElementSlice = [&](unsigned k) {
        const size_t nStart = 1 + nUnder * k / nThreads;
        return std::pair<CXML* const*, size_t>(vecElements.data() + nStart, 1 + nUnder * (k + 1) / nThreads - nStart);
    };
    try {
        m_vecAttributeSlices.resize(nThreads);
        for (std::vector<CAttribute*>& vecSlice : m_vecAttributeSlices)
            vecSlice.clear();
        m_vecTextSlices.resize(nThreads);
        for (std::vector<void*>& vecSlice : m_vecTextSlices)
            vecSlice.clear();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!SortByStretch(nThreads, ElementSlice, m_vecSorted, m_vecCounts))
        return false;  // freed beside the next Read instead
    // Each thread frees a run of the elements in that order from its end, so that the pools, which
    // hand out the block freed last first, give the next tree its blocks front to back, as fresh
    // memory would (see CXML::DeleteChildrenBackwards): a tree freed in document order comes back a
    // little more out of order with each read into the memory of the last. Their attributes and
    // the blocks of their texts are noted on the way and freed after in the same way, as freed in
    // the order of their elements they would come back out of order too.
    std::atomic<bool> bNoted{true};
    on_threads::Run(nThreads, [&](unsigned k) {
        std::vector<CAttribute*>& vecSlice = m_vecAttributeSlices[k];
        std::vector<void*>& vecTexts = m_vecTextSlices[k];
        for (size_t i = nUnder * (k + 1) / nThreads; i-- > nUnder * k / nThreads;) {
            CXML* pElement = m_vecSorted[i];
            if (void* pText = CXML::TakeTextBlock(pElement)) {
                try {
                    vecTexts.push_back(pText);
                } catch (const std::bad_alloc&) {
                    bNoted = false;
                    CCompactString::FreeBlock(pText);
                }
            }
            for (CAttribute* p = pElement->FirstAttribute(); p;) {
                CAttribute* pNext = pElement->NextAttribute(p);
                try {
                    vecSlice.push_back(p);
                } catch (const std::bad_alloc&) {
                    bNoted = false;
                    CXML::DeleteAlone(p);  // in no order: the tree goes all the same
                }
                p = pNext;
            }
            CXML::DeleteAlone(pElement);
        }
    });
    // Sorted, or where there is no memory for it, as noted.
    auto FreeNoted = [&](auto& vecSlices, auto& vecSorted, const auto& fnFree) {
        using TSlice = std::pair<typename std::decay_t<decltype(vecSorted)>::value_type const*, size_t>;
        auto Slice = [&](unsigned k) { return TSlice(vecSlices[k].data(), vecSlices[k].size()); };
        if (bNoted && SortByStretch(nThreads, Slice, vecSorted, m_vecCounts)) {
            on_threads::Run(nThreads, [&](unsigned k) {
                for (size_t i = vecSorted.size() * (k + 1) / nThreads; i-- > vecSorted.size() * k / nThreads;)
                    fnFree(vecSorted[i]);
            });
        } else {
            on_threads::Run(nThreads, [&](unsigned k) {
                for (auto p : vecSlices[k])
                    fnFree(p);
            });
        }
    };
    FreeNoted(m_vecAttributeSlices, m_vecSortedAttributes, [](CAttribute* p) { CXML::DeleteAlone(p); });
    FreeNoted(m_vecTextSlices, m_vecSortedTexts, [](void* p) { CCompactString::FreeBlock(p); });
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

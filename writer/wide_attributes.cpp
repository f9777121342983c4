#include "writer/line_writer.h"

#include "platform/on_threads.h"
#include "writer/wide_attributes.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

std::atomic<size_t> g_nMinCount{65536};
std::atomic<unsigned> g_nThreads{0};

// Each thread writes this many attributes at least (or the least count, when that is less): fewer
// would cost more in threads than they save.
constexpr size_t s_nMinPerPart = 4096;
// At most this many threads write one tag.
constexpr unsigned s_nMostThreads = 16;

// The output of one part, kept in memory until it goes out; a cache line of its own, as its
// thread changes it as the part grows.
struct alignas(64) SPart {
    line_writer::COutput out{nullptr, 0};
};

}  // namespace

void wide_attributes::SetMinCount(size_t nCount)
{
    g_nMinCount.store(nCount, std::memory_order_relaxed);
}

size_t wide_attributes::GetMinCount()
{
    return g_nMinCount.load(std::memory_order_relaxed);
}

void wide_attributes::SetThreads(unsigned nThreads)
{
    g_nThreads.store(nThreads, std::memory_order_relaxed);
}

bool CXML::CLineWriter::PutWideAttributes(CXML* pElement, COutput& out, CCursor& cursor)
{
    const size_t nCount = pElement->m_nAttributeCount;
    const size_t nMinCount = g_nMinCount.load(std::memory_order_relaxed);
    if (nCount < nMinCount)
        return false;
    unsigned nThreads = g_nThreads.load(std::memory_order_relaxed);
    if (nThreads == 0)
        nThreads = on_threads::UsableCores();
    nThreads = static_cast<unsigned>(std::min<size_t>({nThreads, s_nMostThreads, nCount / std::min(s_nMinPerPart, nMinCount)}));
    if (nThreads < 2)
        return false;

    // The first attribute of each part, found in one walk of the list; the last part ends with it.
    const size_t nPerPart = (nCount + nThreads - 1) / nThreads;
    std::vector<CAttribute*> vecFirst;
    vecFirst.reserve(nThreads + 1);
    size_t n = 0;
    for (CAttribute* p = pElement->FirstAttribute(); p; p = pElement->NextAttribute(p), ++n)
        if (n % nPerPart == 0)
            vecFirst.push_back(p);
    const unsigned nParts = static_cast<unsigned>(vecFirst.size());
    vecFirst.push_back(nullptr);

    std::unique_ptr<SPart[]> pParts(new SPart[nParts]);
    on_threads::Run(nParts, [&](unsigned k) {
        COutput& part = pParts[k].out;
        CCursor partCursor = part.Begin(0);
        for (CAttribute* p = vecFirst[k]; p != vecFirst[k + 1]; p = pElement->NextAttribute(p))
            PutAttribute(part, partCursor, p);
        part.End(partCursor);
    });
    // Each part goes out in turn, and its memory with it.
    for (unsigned k = 0; k < nParts; ++k) {
        size_t nUsed;
        size_t nCapacity;
        std::unique_ptr<char, decltype(&std::free)> pBytes(pParts[k].out.Detach(&nUsed, &nCapacity), &std::free);
        out.PutLong(cursor, std::string_view(pBytes.get(), nUsed));
    }
    return true;
}

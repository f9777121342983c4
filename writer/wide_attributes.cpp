#include "writer/line_writer.h"

#include "platform/on_threads.h"
#include "writer/wide_attributes.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

std::atomic<unsigned> g_nThreads{on_threads::AskedThreads()};

// Each thread writes this many attributes at least (or the least count, when that is less): fewer
// would cost more in threads than they save.
constexpr size_t s_nMinPerPart = 4096;
// At most this many threads write one tag.
constexpr unsigned s_nMostThreads = 16;

// The output of one part, kept in memory until it goes out; a cache line of its own, as its
// thread changes it as the part grows.
enum class EState { Waiting, Ready, Taken, Done };
struct alignas(64) SPart {
    line_writer::COutput out{nullptr, 0};
    CAttribute* pFirst = nullptr;
    EState nState = EState::Waiting;  // under the writer's lock
    bool bWhole = false;              // written to its end, by the thread that took it
};

}  // namespace

void wide_attributes::SetMinCount(size_t nCount)
{
    line_writer::g_nWideAttributes.store(nCount, std::memory_order_relaxed);
}

size_t wide_attributes::GetMinCount()
{
    return line_writer::g_nWideAttributes.load(std::memory_order_relaxed);
}

void wide_attributes::SetThreads(unsigned nThreads)
{
    g_nThreads.store(nThreads, std::memory_order_relaxed);
}

bool CXML::CLineWriter::PutWideAttributes(CXML* pElement, COutput& out, CCursor& cursor)
{
    const size_t nCount = pElement->m_nAttributeCount;
    const size_t nMinCount = line_writer::g_nWideAttributes.load(std::memory_order_relaxed);
    if (nCount < nMinCount)
        return false;
    unsigned nThreads = g_nThreads.load(std::memory_order_relaxed);
    if (nThreads == 0)
        nThreads = on_threads::UsableCores();
    nThreads = static_cast<unsigned>(std::min<size_t>({nThreads, s_nMostThreads, nCount / std::max<size_t>(1, std::min(s_nMinPerPart, nMinCount))}));
    if (nThreads < 2)
        return false;

    // The caller's thread walks the list and hands each part its first attribute as it comes to
    // it, then puts the parts out in turn while the later ones are still being written. A part
    // that no thread has taken yet by the time it is wanted is written by the caller's thread
    // itself, so that the parts go out whatever threads the system grants.
    const size_t nPerPart = (nCount + nThreads - 1) / nThreads;
    const unsigned nParts = static_cast<unsigned>((nCount + nPerPart - 1) / nPerPart);
    std::unique_ptr<SPart[]> pParts(new SPart[nParts]);
    std::mutex mutex;
    std::condition_variable cvChanged;
    auto SetState = [&](SPart& part, EState nState) {
        std::lock_guard<std::mutex> lock(mutex);
        part.nState = nState;
        cvChanged.notify_all();
    };
    // Takes the part once its first attribute is known, unless another thread has; true when it did.
    auto Take = [&](SPart& part) {
        std::unique_lock<std::mutex> lock(mutex);
        cvChanged.wait(lock, [&part] { return part.nState != EState::Waiting; });
        if (part.nState != EState::Ready)
            return false;
        part.nState = EState::Taken;
        return true;
    };
    auto Write = [&](SPart& part) {
        struct SDone {
            std::function<void()> fnDone;
            ~SDone() { fnDone(); }
        } done{[&] { SetState(part, EState::Done); }};
        CCursor partCursor = part.out.Begin(0);
        CAttribute* p = part.pFirst;
        for (size_t n = 0; n < nPerPart && p; ++n, p = pElement->NextAttribute(p))
            PutAttribute(part.out, partCursor, p);
        part.out.End(partCursor);
        part.bWhole = true;
    };
    on_threads::Run(nParts + 1, [&](unsigned k) {
        if (k > 0) {
            if (Take(pParts[k - 1]))
                Write(pParts[k - 1]);
            return;
        }
        unsigned nFound = 0;
        size_t n = 0;
        for (CAttribute* p = pElement->FirstAttribute(); p && nFound < nParts; p = pElement->NextAttribute(p), ++n) {
            if (n % nPerPart == 0) {
                pParts[nFound].pFirst = p;
                SetState(pParts[nFound++], EState::Ready);
            }
        }
        for (unsigned j = nFound; j < nParts; ++j)
            SetState(pParts[j], EState::Ready);  // none: the list was shorter than its count
        for (unsigned j = 0; j < nParts; ++j) {
            SPart& part = pParts[j];
            if (Take(part)) {
                Write(part);
            } else {
                std::unique_lock<std::mutex> lock(mutex);
                cvChanged.wait(lock, [&part] { return part.nState == EState::Done; });
            }
            if (!part.bWhole)
                return;  // its thread failed, and says why
            // Each part goes out in turn, and its memory with it.
            size_t nUsed;
            size_t nCapacity;
            std::unique_ptr<char, decltype(&std::free)> pBytes(part.out.Detach(&nUsed, &nCapacity), &std::free);
            out.PutLong(cursor, std::string_view(pBytes.get(), nUsed));
        }
    });
    return true;
}

namespace {

class CRuns final : public IAttributeRuns {
public:
    explicit CRuns(CXmlFile* pFile) : m_pFile(pFile) {}

    void Begin(unsigned nRuns, size_t nBytes) override
    {
        // The runs' buffers serve every stretch. They are made here, a little larger than their
        // attributes' bytes in the tag, which their output about matches, rather than grown on
        // the runs' threads, each of which would leave the smaller buffers free in a heap of its
        // own.
        while (m_vecRuns.size() < nRuns)
            m_vecRuns.push_back(std::make_unique<SRun>());
        m_nRuns = nRuns;
        for (unsigned n = 0; n < nRuns; ++n) {
            line_writer::COutput& out = m_vecRuns[n]->out;
            out.End(out.Begin(nBytes + nBytes / 16 + 64));
        }
    }
    void Put(unsigned nRun, std::string_view strName, std::string_view strValue) override
    {
        SRun& run = *m_vecRuns[nRun];
        line_writer::CCursor cursor = run.out.Begin(0);
        CXML::CLineWriter::PutAttribute(run.out, cursor, strName, strValue);
        run.out.End(cursor);
    }
    void End() override
    {
        for (unsigned n = 0; n < m_nRuns; ++n) {
            line_writer::COutput& out = m_vecRuns[n]->out;
            const std::string_view strRun = out.Gathered();
            if (!strRun.empty())
                m_pFile->Write(strRun.data(), strRun.size());
            out.Empty();
        }
    }

private:
    struct alignas(64) SRun {  // a cache line of its own, as its thread changes it for every attribute
        line_writer::COutput out{nullptr, 0};
    };
    CXmlFile* m_pFile;
    std::vector<std::unique_ptr<SRun>> m_vecRuns;
    unsigned m_nRuns = 0;
};

}  // namespace

std::unique_ptr<IAttributeRuns> wide_attributes::NewRuns(CXmlFile* pFile)
{
    return std::make_unique<CRuns>(pFile);
}

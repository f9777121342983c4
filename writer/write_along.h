#pragma once

#include "fileio/xml_file.h"
#include "model/xml.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Writes a document while it is being read: handed to the reader as the root's child sink, it has a
// thread of its own write each child of the root as soon as the reader has finished it, so that
// writing takes little of the reader's time. The root's start tag goes out before its text is
// known, as the start of a root whose only text is white space (the common case); if the root turns
// out to hold text, Finish says so and the document is written again from the start.
class CWriteAlong final : public IChildSink {
public:
    // xmlRoot: the element being read; pFile: the output, which must be one that can be written
    // over from its start (a regular file).
    CWriteAlong(CXML& xmlRoot, CXmlFile* pFile);
    CWriteAlong(const CWriteAlong&) = delete;
    CWriteAlong& operator=(const CWriteAlong&) = delete;
    // Stops the writing (at the next child); the output is then incomplete.
    ~CWriteAlong() override;

    void ChildComplete(CXML* pChild) override;
    // Once the read is over: true when the whole document (as WriteDocument writes it) is in the
    // output; false when the caller is to write it, the output being at its start. Throws what
    // the writing threw. While the writing goes on, fnProgress (when given) hears how many bytes
    // have been written, now and then; it may throw to stop the writing.
    bool Finish(const std::function<void(uint64_t nWritten)>& fnProgress = {});
    // Once Finish has returned true: the number of elements in the document, the root's included.
    size_t GetElementCount() const { return m_nElements; }

private:
    // The thread: Write, then the word that it is over.
    void Run();
    // The whole document, until the read is over or Stop.
    void Write();
    void Stop();

    CXML& m_xmlRoot;
    CXmlFile* m_pFile;
    std::thread m_thread;
    bool m_bNoThread = false;             // the system gave no thread: the caller writes it all
    // The children the reader has finished, in the order it finished them: blocks that the reader
    // fills and links, and the writer takes and frees.
    struct SChildBlock {
        static constexpr size_t s_nCount = 1024;
        CXML* apChildren[s_nCount];
        SChildBlock* pNext = nullptr;
    };
    SChildBlock* m_pFill = nullptr;       // the reader's: the block the next child goes into
    SChildBlock* m_pTake = nullptr;       // the writer's: the block of the next child to write
    // Children of the root the reader has finished: written for each, so on a line of its own, away
    // from what the writer writes.
    alignas(64) std::atomic<size_t> m_nComplete{0};
    alignas(64) std::atomic<size_t> m_nWanted{0};  // while the writer waits: the count it waits for
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bReadOver = false;             // under m_mutex
    bool m_bOver = false;                 // under m_mutex: the thread is done
    std::atomic<uint64_t> m_nWrittenBytes{0};
    bool m_bWritten = false;              // the thread wrote the whole document
    size_t m_nElements = 0;               // and this many elements
    std::exception_ptr m_pError;          // what stopped the thread
};

#pragma once

#include "fileio/xml_file.h"
#include "model/xml.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Writes a document while it is being read: handed to the reader as the root's child sink, it has a
// thread of its own write each child of the root as soon as the reader has finished it, so that
// writing takes little of the reader's time. The root's start tag goes out before its text is
// known, as the start of a root whose only text is white space (the common case); if the root turns
// out to hold text, Finish says so and the document is written again from the start.
//
// With bRelease, the children that are written go from the tree, so that it holds only what the
// writer has not caught up with, and a little more: the reader deletes each child (on its thread,
// whose pools then serve the next children from that memory) once the writer has left it far
// enough behind, and never the last one it has linked. Then the document cannot be written again
// from the tree. Children that a read on several threads reads into stand-ins are then written on
// the thread that read them, and deleted there at once: they never come under the root, and this
// thread only writes out their text. That is for small children, whose elements cost the writer
// more than their bytes: large ones it writes about as fast as it would copy their text.
//
// A process that may run on one core only gains nothing from a thread of its own: the two threads
// would take turns, and the writer would walk children that have gone cold in the meantime. When
// releasing, each child is then written on the reader's thread once the next one is complete, and
// deleted there, so that the child after is read into the memory just freed.
class CWriteAlong final : public IChildSink {
public:
    // Which thread writes: Auto chooses the reader's when releasing in a process that may run on one
    // core only, else a thread of the write-along's own.
    enum class EWriter { Auto, OwnThread, ReaderThread };
    // xmlRoot: the element being read; pFile: the output, which must be one that can be written
    // over from its start (a regular file).
    CWriteAlong(CXML& xmlRoot, CXmlFile* pFile, bool bRelease = false, EWriter eWriter = EWriter::Auto);
    CWriteAlong(const CWriteAlong&) = delete;
    CWriteAlong& operator=(const CWriteAlong&) = delete;
    // Stops the writing (at the next child); the output is then incomplete.
    ~CWriteAlong() override;

    void ChildComplete(CXML* pChild) override;
    // With bRelease: writes the stand-in's children into a text of their own and deletes them.
    std::unique_ptr<ITaken> TakeChildren(CXML& xmlStandIn, uint64_t nBytes) override;
    // With bRelease: the same, a child at a time, as long as the children stay small.
    bool TakeChild(CXML& xmlStandIn, uint64_t nBytes, std::unique_ptr<ITaken>* ppTaken) override;
    void ChildrenComplete(std::unique_ptr<ITaken> pTaken) override;
    bool ReleasesChildren() const override { return m_bRelease; }
    // With bRelease: an open child's pieces are written on the reader's thread into a text of their
    // own, which goes out as taken children's does, a piece of it at a time.
    bool TakesOpenChild() const override { return m_bRelease; }
    void OpenChildStart(CXML* pElement) override;
    void OpenChildElement(CXML* pElement) override;
    void OpenChildEnd(std::string_view strName, bool bChild) override;
    // The document is then written again from the start, as for a root that holds text.
    void OpenChildWrong() override;
    // With bRelease: writes the declaration and the start of the root's start tag at once, and
    // takes its attributes in order, written as they come (see wide_attributes::NewRuns). The tree
    // is then not whole: the root has none.
    std::unique_ptr<IAttributeRuns> TakeRootAttributes(std::string_view strName, size_t nBytes) override;
    // Once the read is over: true when the whole document (as WriteDocument writes it) is in the
    // output; false when the caller is to write it, the output being at its start. Throws what
    // the writing threw. While the writing goes on, fnProgress (when given) hears how many bytes
    // have been written, now and then; it may throw to stop the writing.
    bool Finish(const std::function<void(uint64_t nWritten)>& fnProgress = {});
    // Once Finish has returned true: the number of elements in the document, the root's included.
    size_t GetElementCount() const { return m_nElements; }
    // How many children of the root have gone from the tree so far (with bRelease), those that
    // never came under it included.
    size_t GetReleasedCount() const { return m_bRelease ? m_nReleasedChildren + m_nTakenChildren : 0; }
    // False once children have gone from the tree, which then no longer holds the document read.
    bool IsTreeWhole() const { return GetReleasedCount() == 0 && !m_bOpenChildTaken && !m_bStartTaken; }

private:
    // Children taken over on the thread that read them: their text, as this writes it.
    struct SText {
        char* p = nullptr;  // from malloc
        size_t nSize = 0;
        size_t nCapacity = 0;
        std::string_view View() const { return std::string_view(p, nSize); }
    };
    // Buffers for taken children's text, through spares that any thread takes and gives back: a
    // run's text is large, and fresh memory for each would cost more than writing it. The spares
    // are kept for the life of the process, as the blocks of trees are: giving them back to the
    // system at the end of each document would only delay its end.
    static SText TakeText();
    static void GiveBackText(const SText& text);
    struct STaken final : ITaken {
        ~STaken() override;
        // Children are written through pWriter, into a spare text, from Begin until Settle; then
        // the text is its buffer.
        void Begin();
        void Settle();
        SText text;
        std::unique_ptr<CXML::CLineWriter> pWriter;
        size_t nElements = 0;
        size_t nChildren = 0;
    };
    // The reader's: puts a finished child, or taken ones (pTaken, whose owner this becomes), in
    // line for the writer.
    void Add(CXML* pChild, STaken* pTaken);
    // Add for a write-along that writes on the reader's thread: writes the child complete before
    // (and deletes it, when releasing), then taken ones at once, and keeps pChild for the next
    // call or Finish. A failed write is kept for Finish, and nothing more is written; the read goes
    // on as with a thread of its own.
    void WriteOnReader(CXML* pChild, STaken* pTaken);
    void WriteNowOnReader(CXML* pChild, const STaken* pTaken);
    // Finish for a write-along that writes on the reader's thread: the end of the document.
    void FinishOnReader();
    // The open child's writer, made for its next piece when there is none.
    CXML::CLineWriter& OpenChildWriter()
    {
        if (!m_pOpenChild)
            MakeOpenChildWriter();
        return *m_pOpenChild;
    }
    void MakeOpenChildWriter();
    // The open child's text so far goes in line, as taken children with nChildren children.
    void PutOpenChild(size_t nChildren);
    // The reader's, when releasing: waits while the taken text not yet written is far too much.
    void KeepUpWithText();

    // The declaration and the root's start line, or the rest of that line when its start went out
    // with its attributes.
    void WriteRootStart(CXML::CLineWriter& writer);

    // The thread: Write, then the word that it is over.
    void Run();
    // The whole document, until the read is over or Stop.
    void Write();
    void Stop();
    // The reader's, when releasing: waits while the writer is far behind the nComplete children.
    void KeepUp(size_t nComplete);
    // The writer's: tells the reader how many children and bytes it has written, and wakes it when
    // it waits for them.
    void TellWritten(size_t nWritten, uint64_t nBytes);
    // The writer's: lists the elements of pChild, which it has written, for the reader to delete.
    void ListParts(CXML* pChild);
    void AddPart(CXML* pPart);
    // On the reader's thread: frees the blocks the writer has left and, when releasing, deletes the
    // children it has written and left far enough behind.
    void ReleaseWritten();

    CXML& m_xmlRoot;
    CXmlFile* m_pFile;
    const bool m_bRelease;
    bool m_bStartTaken = false;           // the root's start tag went out up to its end
    bool m_bOnReader;                     // the reader's thread writes
    std::unique_ptr<CXML::CLineWriter> m_pReaderWriter;  // when it does, from its first child on
    CXML* m_pWaiting = nullptr;           // then: the child complete last, not yet written
    // The open child's text not yet in line (see TakesOpenChild): the reader's.
    std::unique_ptr<CXML::CLineWriter> m_pOpenChild;
    bool m_bOpenChildTaken = false;       // the reader's: pieces of an open child went from the tree
    bool m_bOpenChildWrong = false;       // the reader's: what went out of them is not the document
    std::thread m_thread;
    bool m_bNoThread = false;             // the system gave no thread: the caller writes it all
    // The children the reader has finished, in the order it finished them: blocks that the reader
    // fills and links, the writer takes, and the reader frees once the writer has left them.
    struct SChildBlock {
        static constexpr size_t s_nCount = 1024;
        CXML* apChildren[s_nCount];
        STaken* apTaken[s_nCount];    // or taken children in a child's place, until written
        size_t anChildrenEnd[s_nCount];  // how many children (not taken ones) were in line up to each
        uint64_t anEnd[s_nCount];     // how many bytes had been written after each child
        size_t anPartsEnd[s_nCount];  // how many parts had been listed after each child
        SChildBlock* pNext = nullptr;
    };
    // The elements of the children written, each child's breadth first, in the order the writer
    // wrote them: blocks that the writer fills and links, and the reader empties and frees.
    struct SPartBlock {
        static constexpr size_t s_nCount = 8192;
        CXML* apParts[s_nCount];
        SPartBlock* pNext = nullptr;
    };
    // The blocks through a spare of each kind: the children's are the reader's alone, the parts'
    // go from the reader to the writer.
    SChildBlock* NewChildBlock();
    void FreeChildBlock(SChildBlock* pBlock);
    SPartBlock* NewPartBlock();
    void FreePartBlock(SPartBlock* pBlock);
    SChildBlock* m_pSpareChildBlock = nullptr;
    std::atomic<SPartBlock*> m_pSparePartBlock{nullptr};
    SChildBlock* m_pFill = nullptr;       // the reader's: the block the next child goes into
    SChildBlock* m_pTake = nullptr;       // the writer's: the block of the next child to write
    SChildBlock* m_pRelease = nullptr;    // the reader's: the oldest block it holds
    size_t m_nReleased = 0;               // the reader's: the entries it has looked past as written
    size_t m_nReleasedChildren = 0;       // the reader's: children among them
    size_t m_nChildren = 0;               // the reader's: children put in line
    size_t m_nTakenChildren = 0;          // the reader's: children in taken ones put in line
    uint64_t m_nTakenBytes = 0;           // the reader's: their text's bytes
    SPartBlock* m_pPartsFill = nullptr;     // the writer's: the block the next part goes into
    size_t m_nParts = 0;                    // the writer's: the parts listed so far
    SPartBlock* m_pPartsRelease = nullptr;  // the reader's: the block of the next part to delete
    size_t m_nPartsBase = 0;                // the reader's: the number of that block's first part
    size_t m_nPartsReleased = 0;            // the reader's: the parts deleted so far
    // Children of the root the reader has finished: written for each, so on a line of its own, away
    // from what the writer writes.
    alignas(64) std::atomic<size_t> m_nComplete{0};
    alignas(64) std::atomic<size_t> m_nWanted{0};  // while the writer waits: the count it waits for
    // Children the writer has written (and, when releasing, left far enough behind): the reader's
    // to delete, or to look past. Told in steps, so that the reader, which looks at it for each
    // child, mostly finds it in its cache.
    alignas(64) std::atomic<size_t> m_nWrittenChildren{0};
    // When releasing: children and bytes written, told now and then, and while the reader waits
    // for the writer, the count of children it waits for.
    alignas(64) std::atomic<size_t> m_nWrittenRaw{0};
    std::atomic<uint64_t> m_nWrittenRawBytes{0};
    std::atomic<size_t> m_nReaderWants{0};
    // Taken text written, and while the reader waits for it, the count of bytes it waits for.
    std::atomic<uint64_t> m_nWrittenTakenBytes{0};
    std::atomic<uint64_t> m_nReaderWantsTaken{0};
    // One past the last entry that is taken text: a writer that waits for a batch of children
    // writes it at once.
    std::atomic<size_t> m_nTakenEnd{0};
    bool m_bWriterGone = false;           // the reader's: the writer stopped, so it waits no more
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bReadOver = false;             // under m_mutex
    std::atomic<bool> m_bReadEnded{false};  // m_bReadOver, for the writer to glance at unlocked
    bool m_bOver = false;                 // under m_mutex: the thread is done
    std::atomic<uint64_t> m_nWrittenBytes{0};
    bool m_bWritten = false;              // the thread wrote the whole document
    size_t m_nElements = 0;               // and this many elements
    std::exception_ptr m_pError;          // what stopped the thread
};

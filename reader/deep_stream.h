#pragma once

#include "model/xml.h"
#include "platform/find_bytes.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace deep_stream {

// How many elements may be open below the element being read before its open child goes to a child
// sink that takes it piece by piece (IChildSink::TakesOpenChild). Documents of the usual shapes never
// come near it; tests make it small.
inline std::atomic<size_t> g_nDepth{4096};

// The names of open elements, the innermost last, as their bytes alone: each name followed by its
// length in a byte, or, for a length of 255 or more, its length in eight bytes and then 255. Kept in
// blocks that never move, so that a stack of a million names costs their bytes and no copy.
class CNameStack {
public:
    __attribute__((always_inline)) void Push(std::string_view strName)
    {
        const size_t nLength = strName.size();
        if (nLength >= 255 || m_nRoom < nLength + 1) {
            PushInBlock(strName);
            return;
        }
        if (nLength)  // an unnamed element's name may have no bytes at all
            CopyBytes(m_pEnd, strName.data(), nLength);
        m_strTop = std::string_view(m_pEnd, nLength);
        m_pEnd[nLength] = static_cast<char>(nLength);
        m_pEnd += nLength + 1;
        m_nRoom -= nLength + 1;
        ++m_nCount;
    }
    // The innermost name; valid until it is popped.
    std::string_view Top() const { return m_strTop; }
    __attribute__((always_inline)) void Pop()
    {
        char* const pEntry = const_cast<char*>(m_strTop.data());  // an entry begins with its name
        m_nRoom += static_cast<size_t>(m_pEnd - pEntry);
        m_pEnd = pEntry;
        --m_nCount;
        const unsigned char nLength = m_pEnd == m_pBlock ? 255 : static_cast<unsigned char>(m_pEnd[-1]);
        if (nLength == 255)
            FindTop();
        else
            m_strTop = std::string_view(m_pEnd - 1 - nLength, nLength);
    }
    size_t Size() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

private:
    // Push for a long name, or one that takes the next block.
    void PushInBlock(std::string_view strName);
    // Pop's end for a block emptied, or a long name innermost.
    void FindTop();

    struct SBlock {
        std::unique_ptr<char[]> p;
        size_t nSize = 0;
        size_t nUsed = 0;  // of a block below the innermost name's
    };
    static constexpr size_t s_nBlock = 64 * 1024;
    std::vector<SBlock> m_vecBlocks;  // those after m_nTop are spares
    size_t m_nTop = 0;                // the block of the innermost name
    char* m_pBlock = nullptr;         // its bytes
    char* m_pEnd = nullptr;           // where the innermost name's entry ends there
    size_t m_nRoom = 0;               // the bytes left after it
    std::string_view m_strTop;
    size_t m_nCount = 0;
};

}  // namespace deep_stream

// The rest of an open child of the element being read, handed to a child sink that takes an open
// child piece by piece, once its subtree runs too deep to hold as a tree: each element's start goes
// to the sink once its first child begins, on the guess that no text follows that child (should some
// follow, the sink hears that the guess failed); an element without children goes whole once it
// ends. What is handed on is deleted; of the elements still open only the names are kept, and the
// innermost element itself until its start goes. The tokens are read as the tree's read reads them,
// with the same warnings: within an unnamed element, which goes with its subtree, nothing is handed
// on.
class CXML::CDeepStream {
public:
    // For the read of xmlRoot's content (with pRun, a run of it), whose children pChildren hears of.
    CDeepStream(CXML& xmlRoot, IChildSink* pChildren, IWarningSink* pSink, SReadRun* pRun);
    CDeepStream(const CDeepStream&) = delete;
    CDeepStream& operator=(const CDeepStream&) = delete;
    // Elements left by a read that threw go, but for the open child while it hangs under the root.
    ~CDeepStream();

    // Takes over the open elements from the root's open child down to pTop, whose start tag was read
    // last: hands on their starts and complete children, as far as they are known, frees them and
    // sets pTop to the root (until then, a read that throws leaves them to its caller). Then reads
    // the rest of the open child from pFile's position on, up to its end tag.
    void Read(CXML*& pTop, CXmlFile* pFile);

private:
    // Whether pieces go to the sink: not within an unnamed element, nor once the guess failed.
    bool IsHanding() const { return !m_bWrong && m_nDropFrom == SIZE_MAX; }
    // The element whose content the next token belongs to, which takes its text.
    CXML* Reader() { return m_pPending ? m_pPending : &m_xmlAfter; }
    // A new element, whose start tag was read, with content to come when bHasContent.
    void Open(std::unique_ptr<CXML> pElement, bool bHasContent);
    // The pending element's start goes to the sink, which keeps only its name.
    void StartPending();
    // Ends the innermost open element; true when that was the open child.
    bool CloseTop();
    // Keeps pDone, which the sink was handed and which has no children, for the next element.
    void Recycle(std::unique_ptr<CXML> pDone);

    CXML& m_xmlRoot;
    IChildSink* const m_pChildren;
    IWarningSink* const m_pSink;
    SReadRun* const m_pRun;
    // The open elements whose starts went to the sink, or that are not handed on, outermost first.
    deep_stream::CNameStack m_names;
    // The innermost open element while its start has not gone: it has no children yet. The open
    // child itself hangs under the root then, as any child being read.
    CXML* m_pPending = nullptr;
    // The pending element while an unnamed one is open below it.
    CXML* m_pSuspended = nullptr;
    // Where among the names the outermost unnamed element open stands; SIZE_MAX: none is open.
    size_t m_nDropFrom = SIZE_MAX;
    // The guess failed: nothing more goes to the sink.
    bool m_bWrong = false;
    // Takes the text of elements whose starts went: any of it that stays is what fails the guess.
    CXML m_xmlAfter;
    // An element handed on, emptied for the next one: the elements come and go one at a time.
    std::unique_ptr<CXML> m_pFresh;
};

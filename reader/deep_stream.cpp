/*
 * Goes on reading an element whose subtree is too deep for a tree, and tells a child sink of its
 * pieces as they come. Read first turns the elements already open into the streaming state, then
 * loops over the tokens: Open takes a start tag, CloseTop an end, and text goes to whichever
 * element Reader gives. An element stays pending until a child begins or it ends, and so goes out
 * through StartPending or CloseTop. While handing is off, names are still pushed and popped, so
 * that the end of the open child is found all the same.
 */
#include "reader/deep_stream.h"

#include "reader/content_tokens.h"
#include "reader/parallel_read.h"

#include <algorithm>
#include <cstring>

namespace deep_stream {

void CNameStack::PushInBlock(std::string_view strName)
{
    const size_t nLength = strName.size();
    // A name of 254 bytes makes an entry of 255 bytes; one of 255 bytes makes an entry of 264.
    const size_t nEntry = nLength + (nLength < 255 ? 1 : 9);
    if (m_nRoom < nEntry) {
        // Every block below the innermost name's holds names.
        if (m_vecBlocks.empty()) {
            m_vecBlocks.emplace_back();
        } else if (m_pEnd != m_pBlock) {
            // FindTop needs this count to find the block's end again once the names above it are
            // popped. A current block that is empty skips this step and is used where it stands,
            // or replaced below when it is too small.
            m_vecBlocks[m_nTop].nUsed = static_cast<size_t>(m_pEnd - m_pBlock);
            if (++m_nTop == m_vecBlocks.size())
                m_vecBlocks.emplace_back();
        }
        SBlock& block = m_vecBlocks[m_nTop];
        if (block.nSize < nEntry) {
            block.nSize = std::max(s_nBlock, nEntry);
            block.p.reset(new char[block.nSize]);
        }
        m_pBlock = m_pEnd = block.p.get();
        m_nRoom = block.nSize;
    }
    if (nLength)  // an unnamed element's name may have no bytes at all
        std::memcpy(m_pEnd, strName.data(), nLength);
    m_strTop = std::string_view(m_pEnd, nLength);
    char* const p = m_pEnd + nLength;
    if (nLength < 255) {
        *p = static_cast<char>(nLength);
    } else {
        // The marker comes last because entries are read backwards from their end: the last byte
        // tells which form of length stands before it.
        const uint64_t nLong = nLength;
        std::memcpy(p, &nLong, 8);
        p[8] = static_cast<char>(255);
    }
    m_pEnd += nEntry;
    m_nRoom -= nEntry;
    ++m_nCount;
}

void CNameStack::FindTop()
{
    // The first block stays current though empty, so the next Push fills it from its start.
    if (m_nCount == 0) {
        m_strTop = {};
        return;
    }
    // Names remain but this block has none, so the innermost one ends the block before. The
    // emptied block is kept as a spare.
    if (m_pEnd == m_pBlock) {
        const SBlock& block = m_vecBlocks[--m_nTop];
        m_pBlock = block.p.get();
        m_pEnd = m_pBlock + block.nUsed;
        m_nRoom = block.nSize - block.nUsed;
    }
    const unsigned char nShort = static_cast<unsigned char>(m_pEnd[-1]);
    if (nShort < 255) {
        m_strTop = std::string_view(m_pEnd - 1 - nShort, nShort);
        return;
    }
    uint64_t nLong;
    std::memcpy(&nLong, m_pEnd - 9, 8);
    // For a name of 300 bytes, the length lies at m_pEnd - 9 and the name begins at m_pEnd - 309.
    m_strTop = std::string_view(m_pEnd - 9 - nLong, static_cast<size_t>(nLong));
}

}  // namespace deep_stream

CXML::CDeepStream::CDeepStream(CXML& xmlRoot, IChildSink* pChildren, IWarningSink* pSink, SReadRun* pRun)
    : m_xmlRoot(xmlRoot), m_pChildren(pChildren), m_pSink(pSink), m_pRun(pRun)
{
}

CXML::CDeepStream::~CDeepStream()
{
    for (CXML* p : {m_pPending, m_pSuspended})
        if (p && !p->m_pParent)
            delete p;
}

void CXML::CDeepStream::Read(CXML*& pTop, CXmlFile* pFile)
{
    // The open elements, outermost first, each as the stream would have met it: an element's start
    // goes out once it has a child; an element without one is the pending one.
    std::vector<CXML*> vecOpen;
    for (CXML* p = pTop; p != &m_xmlRoot; p = p->m_pParent)
        vecOpen.push_back(p);
    std::reverse(vecOpen.begin(), vecOpen.end());
    for (size_t n = 0; n < vecOpen.size(); ++n) {
        CXML* const p = vecOpen[n];
        CXML* const pNextOpen = n + 1 < vecOpen.size() ? vecOpen[n + 1] : nullptr;
        if (!IsHanding() || p->m_strName.empty()) {
            if (IsHanding()) {
                // Taken before the Push, the size is the index that the unnamed element's name
                // gets. Open elements below it come through the outer branch too, but IsHanding is
                // false by then, so these values stay.
                m_pSuspended = m_pPending;
                m_pPending = nullptr;
                m_nDropFrom = m_names.Size();
            }
            m_names.Push(p->m_strName.View());
        } else if (p->m_nChildCount == 0) {
            m_pPending = p;  // the one open below it, if any, is unnamed
        } else {
            p->FinishOwnText();
            m_pChildren->OpenChildStart(p);
            // The children before the next open one are complete and go out whole; the open one
            // has its own turn in the next round.
            for (CXML* pChild = p->FirstChild(); pChild && pChild != pNextOpen; pChild = pChild->NextSibling())
                m_pChildren->OpenChildElement(pChild);
            m_names.Push(p->m_strName.View());
        }
    }
    // Innermost first, so that no element is deleted with its parent's subtree; the pending and the
    // suspended one stay, unlinked, but for the open child, which stays under the root.
    for (size_t n = vecOpen.size(); n-- > 0;) {
        CXML* const p = vecOpen[n];
        const bool bNamed = !p->m_strName.empty();
        if (p == m_pPending || p == m_pSuspended) {
            if (p->m_pParent != &m_xmlRoot) {
                if (bNamed)
                    p->m_pParent->RemoveChild(p);
                p->m_pParent = nullptr;
            }
        } else {
            if (!bNamed)
                p->m_pParent = nullptr;  // it is none of its parent's children
            delete p;
        }
    }
    pTop = &m_xmlRoot;

    CContentTokens tokens(pFile);
    tokens.Next(Reader());
    for (;;) {
        if (!m_xmlAfter.m_strText.empty()) {
            // Text after the first child of an element whose start went out.
            if (IsHanding()) {
                m_bWrong = true;
                m_pChildren->OpenChildWrong();
            }
            // Within an unnamed element the text is dropped here without failing the guess.
            m_xmlAfter.m_strText.clear();
        }
        if (m_pRun) {
            if (m_pRun->IsGivenUp())
                throw SReadRun::CGivenUp();
            if (tokens.GetOffset() >= m_pRun->nStopAt)
                m_pRun->Reached(tokens.GetOffset(), false);  // within a child: the run goes on
        }
        CXML* const pReader = Reader();
        // A pending element's name is not on the stack yet, so its end tag is matched against the
        // element itself. The end of the file closes the innermost element just as its end tag
        // would.
        if (tokens.IsEndOf(m_pPending ? m_pPending->m_strName.View() : m_names.Top()) || pReader->m_bEndOfFile) {
            if (CloseTop())
                return;
            tokens.Next(Reader());
            continue;
        }
        const CContentTokens::EKind nKind = tokens.GetKind();
        if (nKind == CContentTokens::EKind::Text) {
            tokens.AddText(pReader);
        } else if (nKind == CContentTokens::EKind::Child) {
            bool bHasContent;
            std::unique_ptr<CXML> pChild = tokens.NewChild(m_pSink, &bHasContent, std::move(m_pFresh));
            Open(std::move(pChild), bHasContent);
        }
        tokens.Next(Reader());
    }
}

void CXML::CDeepStream::Open(std::unique_ptr<CXML> pElement, bool bHasContent)
{
    if (!IsHanding()) {
        // An element without content has no end tag to come, so a pushed name would stay on top
        // and spoil the matching of later ones.
        if (bHasContent)
            m_names.Push(pElement->m_strName.View());
        Recycle(std::move(pElement));
        return;
    }
    if (pElement->m_strName.empty()) {
        // It goes with its subtree, none of which is handed on.
        if (bHasContent) {
            m_pSuspended = m_pPending;
            m_pPending = nullptr;
            m_nDropFrom = m_names.Size();
            m_names.Push({});
        }
        Recycle(std::move(pElement));
        return;
    }
    // The new element is the pending one's first child, so the parent's start must reach the sink
    // before it.
    if (m_pPending)
        StartPending();
    if (bHasContent) {
        m_pPending = pElement.release();
    } else {
        m_pChildren->OpenChildElement(pElement.get());
        Recycle(std::move(pElement));
    }
}

void CXML::CDeepStream::Recycle(std::unique_ptr<CXML> pDone)
{
    if (pDone->m_pParent)
        pDone->m_pParent->RemoveChild(pDone.get());  // the open child, from the root
    pDone->DeleteAttributes();
    pDone->m_nAttributeCount = 0;
    pDone->m_posAttribute = nullptr;
    pDone->m_strText.clear();
    pDone->m_bEndOfFile = 0;
    m_pFresh = std::move(pDone);
}

void CXML::CDeepStream::StartPending()
{
    std::unique_ptr<CXML> pStarted(m_pPending);
    m_pPending = nullptr;
    if (!pStarted->m_strText.empty())
        pStarted->FinishOwnText();
    m_pChildren->OpenChildStart(pStarted.get());
    // The stack copies the name's bytes, so the element can be reused afterwards.
    m_names.Push(pStarted->m_strName.View());
    Recycle(std::move(pStarted));
}

bool CXML::CDeepStream::CloseTop()
{
    if (CXML* const pDone = m_pPending) {
        m_pPending = nullptr;
        if (!pDone->m_strText.empty())
            pDone->FinishOwnText();
        if (pDone->m_pParent == &m_xmlRoot) {
            m_pChildren->ChildComplete(pDone);  // the open child, whose start never went: a child as any
        } else {
            std::unique_ptr<CXML> pGone(pDone);
            m_pChildren->OpenChildElement(pDone);
            Recycle(std::move(pGone));
        }
    } else {
        const size_t nAt = m_names.Size() - 1;
        // The sink hears of the end before the pop, as Top's view is valid only until then. Index
        // 0 is the open child itself.
        if (IsHanding())
            m_pChildren->OpenChildEnd(m_names.Top(), nAt == 0);
        m_names.Pop();
        // If two names lay below the unnamed element, m_nDropFrom is 2, and popping it from a size
        // of 3 gives nAt 2. A suspended element becomes pending again, since the dropped one does
        // not count as its child.
        if (nAt == m_nDropFrom) {
            m_nDropFrom = SIZE_MAX;
            m_pPending = m_pSuspended;
            m_pSuspended = nullptr;
        }
    }
    // When an unnamed element directly within the open child ends, the names can be empty while
    // the open child is pending again, so both are checked.
    return m_names.IsEmpty() && !m_pPending;
}

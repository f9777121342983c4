#include "model/xml.h"

#include "platform/codepage.h"

CXML::~CXML()
{
    if (m_pParent)
        m_pParent->RemoveChild(this);
    // Elements taken apart come here without attributes or children: the members let go of the rest.
    if (!m_listAttributes.IsEmpty() || !m_listChildren.IsEmpty())
        Clear();
}

void CXML::DeleteAttributeList()
{
    // The list goes with them, so they are not unlinked one by one.
    CLinkedList<CAttribute> listGone;
    listGone.AppendAll(m_listAttributes);
    for (CAttribute* pAttribute = listGone.GetHead(); pAttribute;) {
        CAttribute* pNext = listGone.GetNext(pAttribute);
        delete pAttribute;
        pAttribute = pNext;
    }
    m_nAttributeCount = 0;
}

void CXML::Clear()
{
    DeleteAttributes();
    m_nAttributeCount = 0;  // also when the list was taken away
    m_posAttribute = nullptr;
    // The subtree goes without recursion: each element's children take the front of the queue before
    // it is deleted, so every destructor finds nothing left below it. The elements go in document
    // order, the order a read makes them in, so that the blocks they free serve the next document in
    // one run through memory (in the order of their addresses, or its reverse) rather than scattered.
    CLinkedList<CXML> listDoomed;
    listDoomed.AppendAll(m_listChildren);
    m_nChildCount = 0;
    m_posChild = nullptr;
    while (CXML* pDoomed = listDoomed.RemoveHead()) {
        pDoomed->m_listChildren.AppendAll(listDoomed);
        listDoomed.AppendAll(pDoomed->m_listChildren);
        pDoomed->m_nChildCount = 0;
        pDoomed->m_pParent = nullptr;
        pDoomed->DeleteAttributes();
        delete pDoomed;
    }
    m_strText.clear();
    m_bEndOfFile = 0;
}

std::unique_ptr<CXML> CXML::TakeContent()
{
    auto pContent = std::make_unique<CXML>();
    // Clear takes the children apart without looking at their parent, so they need not be told.
    pContent->m_listAttributes.AppendAll(m_listAttributes);
    pContent->m_nAttributeCount = m_nAttributeCount;
    pContent->m_listChildren.AppendAll(m_listChildren);
    pContent->m_nChildCount = m_nChildCount;
    Clear();
    return pContent;
}

void CXML::DeleteAlone(CXML* pElement)
{
    pElement->ForgetChildren();
    pElement->m_pParent = nullptr;
    pElement->DeleteAttributes();
    delete pElement;
}

void CXML::ForgetChildren()
{
    CLinkedList<CXML> listGone;
    listGone.AppendAll(m_listChildren);
    m_nChildCount = 0;
    m_posChild = nullptr;
}

void CXML::DeleteChildrenBackwards()
{
    // Each element's children go on the stack in their order, so that the last comes off first;
    // an element goes once it comes to the top again, its subtree gone. Its children are on the
    // stack when its lowest bit is set.
    std::vector<uintptr_t> vecStack;
    vecStack.reserve(m_nChildCount);
    for (CXML* p = m_listChildren.GetHead(); p; p = m_listChildren.GetNext(p))
        vecStack.push_back(reinterpret_cast<uintptr_t>(p));
    while (!vecStack.empty()) {
        const uintptr_t nTop = vecStack.back();
        CXML* p = reinterpret_cast<CXML*>(nTop & ~uintptr_t(1));
        if (!(nTop & 1) && !p->m_listChildren.IsEmpty()) {
            vecStack.back() = nTop | 1;
            for (CXML* pChild = p->m_listChildren.GetHead(); pChild; pChild = p->m_listChildren.GetNext(pChild))
                vecStack.push_back(reinterpret_cast<uintptr_t>(pChild));
            continue;
        }
        vecStack.pop_back();
        // Its children are gone: the list that still names them is let go of unread, and so is the
        // parent's, which goes the same way.
        CLinkedList<CXML> listGone;
        listGone.AppendAll(p->m_listChildren);
        p->m_nChildCount = 0;
        p->m_posChild = nullptr;
        p->m_pParent = nullptr;
        p->DeleteAttributes();
        delete p;
    }
    CLinkedList<CXML> listGone;
    listGone.AppendAll(m_listChildren);
    m_nChildCount = 0;
    m_posChild = nullptr;
}

void CXML::DeleteLeafChildren()
{
    for (CXML* p = m_listChildren.GetHead(); p;) {
        CXML* pNext = m_listChildren.GetNext(p);
        p->m_pParent = nullptr;
        p->DeleteAttributes();
        delete p;
        p = pNext;
    }
    ForgetChildren();
}

void CXML::AddChild(CXML* pChild)
{
    if (!pChild)
        return;
    if (pChild->m_strName.empty())
        pChild->SetName("Unknown");
    if (pChild->m_pParent)
        pChild->m_pParent->RemoveChild(pChild);
    m_listChildren.AddTail(pChild);
    ++m_nChildCount;
    pChild->m_pParent = this;
}

void CXML::RemoveChild(CXML* pChild)
{
    m_posChild = nullptr;
    if (!pChild || pChild->m_pParent != this)
        return;
    // The list links forward only, so the entry before pChild is found from the front.
    CXML* pPrev = nullptr;
    for (CXML* pos = m_listChildren.GetHead(); pos != pChild; pos = m_listChildren.GetNext(pos))
        pPrev = pos;
    m_listChildren.RemoveAfter(pPrev);
    --m_nChildCount;
    pChild->m_pParent = nullptr;
}

void CXML::SetAttribute(std::string_view strName, std::string_view strValue)
{
    // Input attributes mostly come in order, so try the end of the list before walking it.
    CAttribute* pTail = m_listAttributes.GetTail();
    CAttribute* pAfter = pTail;  // the entry the new one follows, nullptr for the front
    if (pTail) {
        const int nTail = codepage::Compare(strName, pTail->m_strName);
        if (nTail == 0) {
            pTail->m_strValue = strValue;
            return;
        }
        if (nTail < 0) {
            pAfter = nullptr;
            for (CAttribute* pos = m_listAttributes.GetHead(); pos; pos = m_listAttributes.GetNext(pos)) {
                const int n = codepage::Compare(strName, pos->m_strName);
                if (n == 0) {
                    pos->m_strValue = strValue;
                    return;
                }
                if (n < 0)
                    break;
                pAfter = pos;
            }
        }
    }
    CAttribute* pNew = new CAttribute;
    try {
        pNew->m_strName = strName;
        pNew->m_strValue = strValue;
    } catch (...) {
        delete pNew;
        throw;
    }
    if (pAfter)
        m_listAttributes.InsertAfter(pAfter, pNew);
    else
        m_listAttributes.AddHead(pNew);
    ++m_nAttributeCount;
}


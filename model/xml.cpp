#include "model/xml.h"

#include "platform/codepage.h"

CXML::~CXML()
{
    if (m_pParent)
        m_pParent->RemoveChild(this);
    Clear();
}

void CXML::Clear()
{
    while (CAttribute* pAttribute = m_listAttributes.RemoveTail())
        delete pAttribute;
    m_posAttribute = nullptr;
    // The subtree goes without recursion: each element's children join the queue before it is
    // deleted, so every destructor finds nothing left below it.
    CLinkedList<CXML> listDoomed;
    listDoomed.AppendAll(m_listChildren);
    m_posChild = nullptr;
    while (CXML* pDoomed = listDoomed.GetHead()) {
        listDoomed.RemoveAt(pDoomed);
        listDoomed.AppendAll(pDoomed->m_listChildren);
        pDoomed->m_pParent = nullptr;
        delete pDoomed;
    }
    m_strText.clear();
    m_bEndOfFile = 0;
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
    pChild->m_pParent = this;
}

void CXML::RemoveChild(CXML* pChild)
{
    m_posChild = nullptr;
    if (!pChild || pChild->m_pParent != this)
        return;
    m_listChildren.RemoveAt(pChild);
    pChild->m_pParent = nullptr;
}

void CXML::SetAttribute(std::string_view strName, std::string_view strValue)
{
    // Input attributes mostly come in order, so try the end of the list before walking it.
    CAttribute* pAfter = m_listAttributes.GetTail();
    CAttribute* pBefore = nullptr;
    if (pAfter) {
        const int nTail = codepage::Compare(strName, pAfter->m_strName);
        if (nTail == 0) {
            pAfter->m_strValue = strValue;
            return;
        }
        if (nTail < 0) {
            for (CAttribute* pos = m_listAttributes.GetHead(); pos; pos = CLinkedList<CAttribute>::GetNext(pos)) {
                const int n = codepage::Compare(strName, pos->m_strName);
                if (n == 0) {
                    pos->m_strValue = strValue;
                    return;
                }
                if (n < 0) {
                    pBefore = pos;
                    break;
                }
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
    if (pBefore)
        m_listAttributes.InsertBefore(pBefore, pNew);
    else
        m_listAttributes.AddTail(pNew);
}

CXML* CXML::GetFirstChild()
{
    m_posChild = m_listChildren.GetHead();
    return m_posChild;
}

CXML* CXML::GetNextChild()
{
    if (m_posChild)
        m_posChild = CLinkedList<CXML>::GetNext(m_posChild);
    return m_posChild;
}

CAttribute* CXML::GetFirstAttribute()
{
    m_posAttribute = m_listAttributes.GetHead();
    return m_posAttribute;
}

CAttribute* CXML::GetNextAttribute()
{
    if (m_posAttribute)
        m_posAttribute = CLinkedList<CAttribute>::GetNext(m_posAttribute);
    return m_posAttribute;
}

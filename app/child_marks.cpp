#include "child_marks.h"

namespace {

// One child told of one by one in this many is marked.
constexpr uint32_t g_nMarkStep = 1024;

// The children of a part read on another thread: the first of them and how many, beside what the
// sink passed on to made of them.
struct STaken : IChildSink::ITaken {
    std::unique_ptr<IChildSink::ITaken> pInner;
    CXML* pFirst = nullptr;
    uint32_t nCount = 0;
};

}  // namespace

void CChildMarks::ChildComplete(CXML* pChild)
{
    if (m_nChildren % g_nMarkStep == 0)
        m_vecMarks.push_back({m_nChildren, pChild});
    ++m_nChildren;
    if (m_pInner)
        m_pInner->ChildComplete(pChild);
}

std::unique_ptr<IChildSink::ITaken> CChildMarks::TakeChildren(CXML& xmlStandIn, uint64_t nBytes)
{
    // Children the sink passed on to leaves to be told of one by one are marked as they are.
    if (!m_pInner)
        return nullptr;
    CXML* pFirst = xmlStandIn.FirstChild();
    const uint32_t nCount = static_cast<uint32_t>(xmlStandIn.GetChildCount());
    std::unique_ptr<ITaken> pInner = m_pInner->TakeChildren(xmlStandIn, nBytes);
    if (!pInner)
        return nullptr;
    auto pTaken = std::make_unique<STaken>();
    pTaken->pInner = std::move(pInner);
    pTaken->pFirst = pFirst;
    pTaken->nCount = nCount;
    return pTaken;
}

void CChildMarks::ChildrenComplete(std::unique_ptr<ITaken> pTaken)
{
    auto* pOurs = static_cast<STaken*>(pTaken.get());
    if (pOurs->nCount != 0)
        m_vecMarks.push_back({m_nChildren, pOurs->pFirst});
    m_nChildren += pOurs->nCount;
    m_pInner->ChildrenComplete(std::move(pOurs->pInner));
}

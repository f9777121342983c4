#pragma once

#include "model/xml.h"

#include <cstdint>
#include <memory>
#include <vector>

// A child of the root and its place among the root's children.
struct SChildMark {
    uint32_t nIndex;
    CXML* pChild;
};

// Passes on what a read tells a child sink (to pInner, when given) and notes, on the way, where
// the root's children stand: one in every few, and the first of each part read on a thread of its
// own. A shared fill of the element model starts its parts there, instead of walking the root's list
// of children to them, a step through fresh memory for each child. For a sink that keeps the
// children it hears of.
class CChildMarks : public IChildSink {
public:
    explicit CChildMarks(IChildSink* pInner) : m_pInner(pInner) {}

    // The marks, by their places in order; valid until the next read.
    const std::vector<SChildMark>& GetMarks() const { return m_vecMarks; }

    void ChildComplete(CXML* pChild) override;
    std::unique_ptr<ITaken> TakeChildren(CXML& xmlStandIn, uint64_t nBytes) override;
    void ChildrenComplete(std::unique_ptr<ITaken> pTaken) override;
    bool ReleasesChildren() const override { return m_pInner && m_pInner->ReleasesChildren(); }

private:
    IChildSink* m_pInner;
    std::vector<SChildMark> m_vecMarks;
    uint32_t m_nChildren = 0;  // heard of so far
};

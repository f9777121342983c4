#pragma once

#include "model/xml.h"

#include <cstdint>

// Walks pRoot and its subtree in document order by the tree's own links, without a stack and
// without moving any element's walk positions, so that a walk needs no memory of its own however
// deep the tree. TElement is CXML, or const CXML for a walk that changes nothing.
// fnEnter(pElement, nDepth) comes first for each element (nDepth 0 for pRoot) and returns whether
// the element is open: only an open element's children are walked, and fnLeave(pElement, nDepth)
// follows them.
template <class TElement, class FEnter, class FLeave>
void WalkTree(TElement* pRoot, FEnter fnEnter, FLeave fnLeave)
{
    TElement* p = pRoot;
    int32_t nDepth = 0;
    for (;;) {
        const bool bOpen = fnEnter(p, nDepth);
        if (TElement* pChild = bOpen ? p->FirstChild() : nullptr) {
            p = pChild;
            ++nDepth;
            continue;
        }
        if (bOpen)
            fnLeave(p, nDepth);
        // Up to the next element that follows: a sibling of p or of one of its parents, each of
        // which is left on the way.
        for (;;) {
            if (p == pRoot)
                return;
            if (TElement* pNext = p->NextSibling()) {
                p = pNext;
                break;
            }
            p = p->GetParent();
            --nDepth;
            fnLeave(p, nDepth);
        }
    }
}

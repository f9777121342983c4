#include "model/xml.h"

#include "fileio/xml_file.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/find_bytes.h"
#include "reader/content_tokens.h"
#include "reader/deep_stream.h"
#include "reader/parallel_read.h"
#include "reader/pending_attributes.h"
#include "reader/tag_name.h"
#include "reader/wide_tag.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace pending_attributes;

namespace {

std::string_view After(std::string_view str, const char* p)
{
    return str.substr(static_cast<size_t>(p - str.data()));
}

// The text's last touch once its element is complete: a final line feed becomes a space, and the
// references are resolved.
void FinishElementText(CCompactString& strText)
{
    if (strText.empty())
        return;
    if (strText.back() == '\n')
        strText.back() = ' ';
    // No trail byte of the double-byte code pages is "&", so a byte search finds the character.
    if (strText.ContainsByte('&'))
        strText = CXML::UnescapeEntities(strText);
}

}  // namespace

bool CXML::TakeStartTag(std::string_view strToken, IWarningSink* pSink, CXmlFile* pFile, uint64_t nTokenOffset,
                        IChildSink* pRootSink, bool bMapped)
{
    if (strToken.empty())
        strToken = " ";
    if (strToken[0] != '<')
        return false;

    const std::string_view strName = TagName(strToken);
    m_strName = strName;

    if (pSink) {
        auto Place = [pFile, nTokenOffset]() {
            return pFile && nTokenOffset != UINT64_MAX ? pFile->GetPlace(nTokenOffset) : SPlace{};
        };
        if (!strName.empty() && strName[0] == '/')
            pSink->Warn("Warning Element Terminator exists without matching initial Block " + std::string(strName), Place());
        if (strToken.back() != '>')
            pSink->Warn("Warning Tag Block is Incomplete", Place());
    }

    // The last byte, and a "/" right before it, end the tag and take no part in its attributes.
    size_t nEnd = strToken.size() - 1;
    bool bHasContent = true;
    if (strToken.size() >= 2 && strToken[strToken.size() - 2] == '/') {
        bHasContent = false;
        --nEnd;
    }
    const size_t nFrom = strName.size() + 1;
    std::string_view strRest = nEnd > nFrom ? Trimmed(strToken.substr(nFrom, nEnd - nFrom)) : std::string_view();
    if (strRest.size() <= 1)
        return bHasContent;  // no attributes: most tags
    if (strRest.size() <= s_nFewBytes && !codepage::IsDoubleByte() && TakeFewAttributes(strRest))
        return bHasContent;  // a few: most of the others
    if (strToken.size() > UINT32_MAX)
        TakeAttributes<uint64_t, false>(strToken, strRest);
    else if (strRest.size() <= 4096)  // the list of a short tag costs no fresh memory
        TakeAttributes<uint32_t, true>(strToken, strRest);
    else if (pRootSink && CWideTag::PutInOrder(strName, strToken, strRest, *pRootSink, bMapped ? pFile : nullptr))
        return bHasContent;  // the sink writes them from the tag: they are never made
    else if (!CWideTag::Take(*this, strToken, strRest))  // a very long tag is shared out among threads
        TakeAttributes<uint32_t, false>(strToken, strRest);
    return bHasContent;
}

template <class TOffset, bool bValues>
void CXML::TakeAttributes(std::string_view strToken, std::string_view strRest)
{
    using SPending = TPendingAttribute<TOffset, bValues>;
    // One list serves every start tag of the thread, so a tag costs no allocation of its own; a
    // very long one is given back.
    static thread_local std::vector<SPending> t_vecAttributes;
    struct SEmptied {
        std::vector<SPending>& vec;
        ~SEmptied()
        {
            vec.clear();
            if (vec.capacity() > 4096)
                std::vector<SPending>().swap(vec);
        }
    } emptied{t_vecAttributes};
    std::vector<SPending>& vecAttributes = t_vecAttributes;
    vecAttributes.clear();

    const char* const pToken = strToken.data();
    const char* const pTokenEnd = pToken + strToken.size();
    auto Offset = [pToken](const char* p) { return static_cast<TOffset>(p - pToken); };
    auto Name = [pToken](const SPending& pending) { return std::string_view(pToken + pending.nName, pending.nNameLength); };
    const bool bKeys = !codepage::IsDoubleByte();
    // How many first bytes all names share: the keys are taken from the bytes after them, so that
    // names alike in their first eight bytes, as names made by a program often are, still differ
    // in their keys.
    size_t nCommon = 0;
    // A long tag's list is made as long as it can need at once, which costs a count of its "=",
    // where growing it step by step would copy it again and again. An attribute takes three bytes
    // at least, which bounds the count where values hold many "="; should the system not grant the
    // room, the list grows step by step after all.
    const char* const pRestEnd = strRest.data() + strRest.size();
    if (strRest.size() > 65536) {
        const size_t nEquals = CountByte(strRest.data(), pRestEnd, '=');
        try {
            vecAttributes.reserve(std::min(nEquals, strRest.size() / 3 + 1));
        } catch (const std::bad_alloc&) {
        }
    }
    while (strRest.size() > 1) {
        const char* pEquals = codepage::FindChar(strRest.data(), strRest.data() + strRest.size(), '=');
        if (!pEquals || pEquals == strRest.data())
            break;
        const std::string_view strName = Trimmed(strRest.substr(0, static_cast<size_t>(pEquals - strRest.data())));
        const char* pAfter;
        const std::string_view strValue = ValueAfter(pEquals, pRestEnd, &pAfter);
        strRest = SkipWhiteSpace(After(strRest, pAfter));
        if (vecAttributes.empty())
            nCommon = strName.size();
        else if (nCommon)
            nCommon = CommonPrefix(pToken + vecAttributes[0].nName, strName.data(), std::min(nCommon, strName.size()));
        if constexpr (bValues)
            vecAttributes.push_back({0, Offset(strName.data()), static_cast<TOffset>(strName.size()),
                                     Offset(strValue.data()), static_cast<TOffset>(strValue.size())});
        else
            vecAttributes.push_back({0, Offset(strName.data()), static_cast<TOffset>(strName.size())});
    }
    // Whether the names came in name order (equal names side by side): then they need no sorting.
    bool bInOrder = true;
    if (bKeys) {
        uint64_t nLastKey = 0;
        for (size_t n = 0; n < vecAttributes.size(); ++n) {
            SPending& pending = vecAttributes[n];
            pending.nKey = ByteKey(pToken + pending.nName + nCommon, pending.nNameLength - nCommon, pTokenEnd);
            if (bInOrder && n > 0)
                bInOrder = nLastKey < pending.nKey ||
                           (nLastKey == pending.nKey && codepage::Compare(Name(vecAttributes[n - 1]), Name(pending)) <= 0);
            nLastKey = pending.nKey;
        }
    } else {
        for (size_t n = 1; bInOrder && n < vecAttributes.size(); ++n)
            bInOrder = codepage::Compare(Name(vecAttributes[n - 1]), Name(vecAttributes[n])) <= 0;
    }

    // A tag's attributes are sorted at once, not inserted one by one, so a tag with a great many of
    // them out of order costs no more than linear time. Of equal names the last one counts, as when
    // each replaced the one before, so equal names stay in the tag's order. They are made in name
    // order, so the list runs forward through memory.
    auto Less = [&Name](const SPending& a, const SPending& b) {
        return a.nKey != b.nKey ? a.nKey < b.nKey : codepage::Compare(Name(a), Name(b)) < 0;
    };
    const size_t nCount = vecAttributes.size();
    if (!bInOrder && nCount <= 32) {
        // The usual handful: insertion in place, without a buffer.
        for (size_t n = 1; n < nCount; ++n) {
            const SPending pending = vecAttributes[n];
            size_t m = n;
            for (; m > 0 && Less(pending, vecAttributes[m - 1]); --m)
                vecAttributes[m] = vecAttributes[m - 1];
            vecAttributes[m] = pending;
        }
    } else if (!bInOrder) {
        SortByKeys(vecAttributes.data(), vecAttributes.data() + nCount, 56);
        // Names that share their keys, or all names where there are no keys, are ordered among
        // themselves by the names, and equal names by their places in the tag.
        auto NameThenPlace = [&Name](const SPending& a, const SPending& b) {
            const int n = codepage::Compare(Name(a), Name(b));
            return n != 0 ? n < 0 : a.nName < b.nName;
        };
        for (size_t n = 0; n < nCount;) {
            size_t m = n + 1;
            while (m < nCount && vecAttributes[m].nKey == vecAttributes[n].nKey)
                ++m;
            if (m - n > 1)
                std::sort(vecAttributes.begin() + static_cast<std::ptrdiff_t>(n),
                          vecAttributes.begin() + static_cast<std::ptrdiff_t>(m), NameThenPlace);
            n = m;
        }
    }

    // The names of a tag with a great many attributes are all different, so looking each one up
    // among the shared names would cost a search and gain nothing.
    const bool bShareNames = nCount <= 256;
    // Sorted, the names and values of a long tag are met all over it: they are fetched a few
    // attributes ahead, so that the waits for memory overlap.
    constexpr size_t nAhead = 8;
    const size_t nFetchUpTo = bShareNames ? 0 : nCount;
    for (size_t n = 0; n < nCount; ++n) {
        const SPending& pending = vecAttributes[n];
        if (n + nAhead < nFetchUpTo)
            __builtin_prefetch(pToken + vecAttributes[n + nAhead].nName);  // its value follows it
        const std::string_view strName = Name(pending);
        if (n + 1 < nCount && vecAttributes[n + 1].nKey == pending.nKey && Name(vecAttributes[n + 1]) == strName)
            continue;  // the next one has the same name and counts instead
        std::unique_ptr<CAttribute> pAttribute(new CAttribute);
        if (bShareNames)
            pAttribute->m_strName = strName;
        else
            pAttribute->m_strName.AssignUnshared(strName);
        std::string_view strValue;
        bool bReference;
        if constexpr (bValues) {
            strValue = std::string_view(pToken + pending.nValue, pending.nValueLength);
            bReference = codepage::FindChar(strValue.data(), strValue.data() + strValue.size(), '&') != nullptr;
        } else {
            // The name holds no "=" and is followed by white space at most before its own.
            const char* pAfter;
            const char* const pNameEnd = strName.data() + strName.size();
            strValue = ValueAfter(*pNameEnd == '=' ? pNameEnd : codepage::FindChar(pNameEnd, pRestEnd, '='), pRestEnd,
                                  &pAfter, &bReference);
        }
        if (bReference)
            pAttribute->m_strValue = UnescapeEntities(strValue);
        else
            pAttribute->m_strValue = strValue;
        m_listAttributes.AddTail(pAttribute.release());
        ++m_nAttributeCount;
    }
}

void CXML::ParseElement(std::string strToken, CXmlFile* pFile, IWarningSink* pSink, IChildSink* pChildren)
{
    ParseElementAt(std::move(strToken), UINT64_MAX, pFile, pSink, pChildren);
}

void CXML::ParseElementAt(std::string strToken, uint64_t nTokenOffset, CXmlFile* pFile, IWarningSink* pSink,
                          IChildSink* pChildren, bool bMayShare, std::string_view strMapped)
{
    Clear();
    const bool bMapped = !strMapped.empty();
    if (!TakeStartTag(bMapped ? strMapped : std::string_view(strToken), pSink, pFile, nTokenOffset,
                      bMayShare ? pChildren : nullptr, bMapped))
        return;
    strToken = std::string();  // the token is not needed while the content is read
    if (bMayShare && CParallelRead::Read(*this, pFile, pSink, pChildren))
        return;
    ParseContent(pFile, pSink, pChildren, nullptr);
}

void CXML::FinishOwnText()
{
    FinishElementText(m_strText);
}

void CXML::ParseContent(CXmlFile* pFile, IWarningSink* pSink, IChildSink* pChildren, SReadRun* pRun)
{
    // The innermost element whose content is being read; the others are its parents, up to this
    // one, so that however deep the document the open elements take no room of their own. A named
    // element hangs under its parent from the start; an unnamed one only links up to its parent,
    // without being one of its children, and is dropped with its subtree at its end.
    CXML* pTop = this;
    // How many elements are open below this one. Past a bound, a sink that takes an open child piece
    // by piece is handed the rest of it so: elements that deep would take room of their own after all.
    // A run not known to begin where it should gives itself up there: it is within a child, where it
    // would give itself up at its next cut anyway, and the run that reads on over it does the rest.
    size_t nDepth = 0;
    const bool bStreams = pChildren && pChildren->TakesOpenChild();
    size_t nDeepAt =
        bStreams || pRun ? std::max<size_t>(1, deep_stream::g_nDepth.load(std::memory_order_relaxed)) : SIZE_MAX;
    auto Close = [&pTop, &nDepth, pChildren, pRun, this]() {
        CXML* pDone = pTop;
        CXML* pUp = pDone == this ? nullptr : pDone->m_pParent;
        if ((pDone != this || !pRun) && !pDone->m_strText.empty())
            FinishElementText(pDone->m_strText);  // a run's root gets its text whole, from all runs
        pTop = pUp;
        --nDepth;
        if (pDone != this && pDone->m_strName.empty()) {
            pDone->m_pParent = nullptr;  // it is none of its parent's children
            delete pDone;
        } else if (pChildren && pUp == this) {
            pChildren->ChildComplete(pDone);
        }
    };
    CContentTokens tokens(pFile);
    try {
        tokens.Next(this);
        while (pTop) {
            // A run ends at the first token of the root's content that begins where the next run
            // begins; a run given up on ends at once.
            if (pRun) {
                if (pRun->IsGivenUp())
                    throw SReadRun::CGivenUp();
                if (tokens.GetOffset() >= pRun->nStopAt && pRun->Reached(tokens.GetOffset(), pTop == this))
                    return;
            }
            if (tokens.IsEndOf(pTop->m_strName.View()) || pTop->m_bEndOfFile) {
                Close();
                if (pTop)
                    tokens.Next(pTop);
                continue;
            }
            const CContentTokens::EKind nKind = tokens.GetKind();
            if (nKind == CContentTokens::EKind::Text) {
                tokens.AddText(pTop);
            } else if (nKind == CContentTokens::EKind::Child) {
                bool bHasContent;
                std::unique_ptr<CXML> pUnattached = tokens.NewChild(pSink, &bHasContent);
                CXML* pChild = pUnattached.get();
                if (!pChild->m_strName.empty()) {
                    // A new element, named: it hangs at the end of the children at once.
                    pTop->m_listChildren.AddTail(pUnattached.release());
                    ++pTop->m_nChildCount;
                    pChild->m_pParent = pTop;
                }
                if (bHasContent) {
                    pChild->m_pParent = pTop;  // an unnamed one's too
                    pUnattached.release();
                    pTop = pChild;
                    if (++nDepth >= nDeepAt) {
                        if (bStreams) {
                            // The open elements go to the sink, and the rest of the open child with
                            // them, read from the file's position on.
                            tokens.Settle();
                            // Through a copy, so that the innermost element stays at hand everywhere
                            // else; the stream sets it to this one once it has freed the others.
                            CXML* pOpen = pTop;
                            try {
                                CDeepStream(*this, pChildren, pSink, pRun).Read(pOpen, pFile);
                            } catch (...) {
                                pTop = pOpen;
                                throw;
                            }
                            pTop = this;
                            nDepth = 0;
                            tokens.Next(this);
                            continue;
                        }
                        if (!pRun->bValid.load(std::memory_order_relaxed))
                            throw SReadRun::CGivenUp();
                        nDeepAt = SIZE_MAX;  // the run is the one that reads on: the child stays a tree
                    }
                    tokens.Next(pChild);
                    continue;
                }
                if (pChildren && pTop == this && pChild->m_pParent)
                    pChildren->ChildComplete(pChild);
            }
            tokens.Next(pTop);
        }
    } catch (...) {
        // What was read stays in the tree; unnamed elements were never part of it. Innermost first:
        // an unnamed element takes the named ones open below it along.
        for (CXML* p = pTop; p && p != this;) {
            CXML* pUp = p->m_pParent;
            if (p->m_strName.empty()) {
                p->m_pParent = nullptr;
                delete p;
            }
            p = pUp;
        }
        throw;
    }
}

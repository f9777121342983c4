#include "model/xml.h"

#include "fileio/xml_file.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/find_bytes.h"
#include "reader/parallel_read.h"
#include "reader/tag_name.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

std::string_view After(std::string_view str, const char* p)
{
    return str.substr(static_cast<size_t>(p - str.data()));
}

std::string_view SkipWhiteSpace(std::string_view str)
{
    size_t n = 0;
    while (n < str.size() && codepage::IsWhiteSpace(static_cast<unsigned char>(str[n])))
        ++n;
    return str.substr(n);
}

// The first white-space character of str, or its end.
const char* FindWhiteSpace(std::string_view str)
{
    const char* pEnd = str.data() + str.size();
    for (const char* p = str.data(); p < pEnd; p = codepage::NextChar(p, pEnd))
        if (codepage::IsWhiteSpace(static_cast<unsigned char>(*p)))
            return p;
    return pEnd;
}

// Asked of every token: a start tag is told apart by its second byte, before the name is looked at.
// White space may stand between the name and ">".
bool IsEndTagOf(std::string_view strToken, const CSharedName& strName)
{
    if (strToken.size() < 3 || strToken[1] != '/' || strToken[0] != '<' || strToken.back() != '>')
        return false;
    const std::string_view strView = strName.View();
    const size_t nNameEnd = strView.size() + 2;
    if (strToken.size() < nNameEnd + 1 || !SameBytes(strToken.data() + 2, strView.data(), strView.size()))
        return false;
    for (size_t n = nNameEnd; n + 1 < strToken.size(); ++n)
        if (!IsNameEnd(strToken[n]))
            return false;
    return true;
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

bool CXML::TakeStartTag(std::string_view strToken, IWarningSink* pSink, CXmlFile* pFile, uint64_t nTokenOffset)
{
    if (strToken.empty())
        strToken = " ";
    if (strToken[0] != '<')
        return false;

    m_strName = TagName(strToken);

    if (pSink) {
        auto Place = [pFile, nTokenOffset]() {
            return pFile && nTokenOffset != UINT64_MAX ? pFile->GetPlace(nTokenOffset) : SPlace{};
        };
        if (!m_strName.empty() && m_strName[0] == '/')
            pSink->Warn("Warning Element Terminator exists without matching initial Block " + std::string(m_strName.View()),
                        Place());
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
    const size_t nFrom = m_strName.size() + 1;
    std::string_view strRest = nEnd > nFrom ? Trimmed(strToken.substr(nFrom, nEnd - nFrom)) : std::string_view();
    if (strRest.size() <= 1)
        return bHasContent;  // no attributes: most tags
    // One list serves every start tag of the thread, so a tag costs no allocation of its own; a
    // very long one is given back. The names and values point into strToken until they are made.
    static thread_local std::vector<SPendingAttribute> t_vecAttributes;
    struct SEmptied {
        std::vector<SPendingAttribute>& vec;
        ~SEmptied()
        {
            vec.clear();
            if (vec.capacity() > 4096)
                std::vector<SPendingAttribute>().swap(vec);
        }
    } emptied{t_vecAttributes};
    std::vector<SPendingAttribute>& vecAttributes = t_vecAttributes;
    vecAttributes.clear();
    while (strRest.size() > 1) {
        const char* pEquals = codepage::FindChar(strRest.data(), strRest.data() + strRest.size(), '=');
        if (!pEquals || pEquals == strRest.data())
            break;
        const std::string_view strName = Trimmed(strRest.substr(0, static_cast<size_t>(pEquals - strRest.data())));
        std::string_view strAfter = SkipWhiteSpace(After(strRest, pEquals + 1));
        std::string_view strValue;
        if (!strAfter.empty() && strAfter[0] == '"') {
            strAfter.remove_prefix(1);
            const char* pClose = codepage::FindChar(strAfter.data(), strAfter.data() + strAfter.size(), '"');
            strValue = strAfter.substr(0, pClose ? static_cast<size_t>(pClose - strAfter.data()) : strAfter.size());
            strRest = pClose ? After(strAfter, pClose + 1) : std::string_view();
        } else {
            // An unquoted value runs to the next white space.
            const char* pEnd = FindWhiteSpace(strAfter);
            strValue = strAfter.substr(0, static_cast<size_t>(pEnd - strAfter.data()));
            strRest = After(strAfter, pEnd);
        }
        strRest = SkipWhiteSpace(strRest);
        vecAttributes.push_back({strName, strValue});
    }
    AddAttributes(vecAttributes);
    return bHasContent;
}

namespace {

// The first eight bytes of str as a number that orders as the bytes do.
uint64_t ByteKey(std::string_view str)
{
    uint64_t nKey = 0;
    for (size_t i = 0; i < 8; ++i)
        nKey = (nKey << 8) | (i < str.size() ? static_cast<unsigned char>(str[i]) : 0u);
    return nKey;
}

}  // namespace

void CXML::SortAttributes(std::vector<SPendingAttribute>& vecAttributes)
{
    // Sorted by a key of each name's first bytes, held beside its place, so that comparisons seldom
    // reach the names themselves; equal names keep their order. Characters of two bytes do not order
    // as their bytes do, so there every comparison takes the names.
    struct SKeyed {
        uint64_t nKey;
        uint32_t nIndex;
    };
    const bool bByteOrder = !codepage::IsDoubleByte();
    std::vector<SKeyed> vecKeyed(vecAttributes.size());
    for (size_t n = 0; n < vecAttributes.size(); ++n)
        vecKeyed[n] = {bByteOrder ? ByteKey(vecAttributes[n].strName) : 0, static_cast<uint32_t>(n)};
    std::sort(vecKeyed.begin(), vecKeyed.end(), [&vecAttributes](const SKeyed& a, const SKeyed& b) {
        if (a.nKey != b.nKey)
            return a.nKey < b.nKey;
        const int n = codepage::Compare(vecAttributes[a.nIndex].strName, vecAttributes[b.nIndex].strName);
        return n != 0 ? n < 0 : a.nIndex < b.nIndex;
    });
    std::vector<SPendingAttribute> vecSorted(vecAttributes.size());
    for (size_t n = 0; n < vecKeyed.size(); ++n)
        vecSorted[n] = vecAttributes[vecKeyed[n].nIndex];
    vecAttributes.swap(vecSorted);
}

void CXML::AddAttributes(std::vector<SPendingAttribute>& vecAttributes)
{
    auto Less = [](const SPendingAttribute& a, const SPendingAttribute& b) {
        return codepage::Compare(a.strName, b.strName) < 0;
    };
    // A tag's attributes are sorted at once, not inserted one by one, so a tag with a great many of
    // them out of order costs n log n. Of equal names the last one counts, as when each replaced
    // the one before. They are made in name order, so the list runs forward through memory.
    if (vecAttributes.size() <= 16) {
        // The usual handful: insertion in place, stable and without a buffer.
        for (size_t n = 1; n < vecAttributes.size(); ++n)
            for (size_t m = n; m > 0 && Less(vecAttributes[m], vecAttributes[m - 1]); --m)
                std::swap(vecAttributes[m], vecAttributes[m - 1]);
    } else if (!std::is_sorted(vecAttributes.begin(), vecAttributes.end(), Less)) {
        SortAttributes(vecAttributes);
    }
    // The names of a tag with a great many attributes are all different, so looking each one up
    // among the shared names would cost a search and gain nothing.
    const bool bShareNames = vecAttributes.size() <= 256;
    // Sorted, the names and values of a long tag are met all over it: they are fetched a few
    // attributes ahead, so that the waits for memory overlap.
    constexpr size_t nAhead = 8;
    const size_t nFetchUpTo = bShareNames ? 0 : vecAttributes.size();
    for (size_t n = 0; n < vecAttributes.size(); ++n) {
        if (n + nAhead < nFetchUpTo) {
            __builtin_prefetch(vecAttributes[n + nAhead].strName.data());
            __builtin_prefetch(vecAttributes[n + nAhead].strValue.data());
        }
        if (n + 1 < vecAttributes.size() && vecAttributes[n].strName.size() == vecAttributes[n + 1].strName.size() &&
            SameBytes(vecAttributes[n].strName.data(), vecAttributes[n + 1].strName.data(), vecAttributes[n].strName.size()))
            continue;  // the next one has the same name and counts instead
        std::unique_ptr<CAttribute> pAttribute(new CAttribute);
        if (bShareNames)
            pAttribute->m_strName = vecAttributes[n].strName;
        else
            pAttribute->m_strName.AssignUnshared(vecAttributes[n].strName);
        const std::string_view strValue = vecAttributes[n].strValue;
        if (codepage::FindChar(strValue.data(), strValue.data() + strValue.size(), '&'))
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
                          IChildSink* pChildren, bool bMayShare)
{
    Clear();
    if (!TakeStartTag(strToken, pSink, pFile, nTokenOffset))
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

void CXML::AdoptChildren(CXML& xmlFrom, IChildSink* pChildren)
{
    while (CXML* pChild = xmlFrom.m_listChildren.RemoveHead()) {
        --xmlFrom.m_nChildCount;
        m_listChildren.AddTail(pChild);
        ++m_nChildCount;
        pChild->m_pParent = this;
        if (pChildren)
            pChildren->ChildComplete(pChild);
    }
    xmlFrom.m_posChild = nullptr;
}

void CXML::ParseContent(CXmlFile* pFile, IWarningSink* pSink, IChildSink* pChildren, SReadRun* pRun)
{
    // The elements whose content is being read, innermost last. A named element hangs under its
    // parent from the start; an unnamed one is held here and dropped with its subtree at its end.
    std::vector<CXML*> vecOpen{this};
    auto Close = [&vecOpen, pChildren, pRun, this]() {
        CXML* pDone = vecOpen.back();
        vecOpen.pop_back();
        if (pDone != this || !pRun)
            FinishElementText(pDone->m_strText);  // a run's root gets its text whole, from all runs
        if (pDone != this && !pDone->m_pParent)
            delete pDone;
        else if (pChildren && vecOpen.size() == 1)
            pChildren->ChildComplete(pDone);
    };
    // The next token, read for the element whose content it belongs to: straight from the file's
    // buffer when it lies there whole, or else by ReadToken into strOwn. Tokens are taken from one
    // look at the buffer, token after token, and the file moves past them all only when the buffer
    // runs short (or the parse ends); until then nothing else touches the file.
    std::string strOwn;
    std::string_view strNext;
    uint64_t nNextOffset = 0;  // where the "<" of strNext lies in the file
    struct SInView {
        CXmlFile* pFile;
        std::string_view strAhead;  // the bytes of the last look, from the file's position on
        uint64_t nAheadOffset = 0;  // the file's position at that look
        size_t nTaken = 0;          // how many of them the tokens read so far took
        void Settle()
        {
            if (nTaken)
                pFile->Skip(nTaken);
            strAhead = {};
            nTaken = 0;
        }
        ~SInView() { Settle(); }
    } inView{pFile, {}};
    const bool bInView = !codepage::IsDoubleByte();
    auto Next = [&](CXML* pReader) {
        if (bInView) {
            if (inView.strAhead.empty()) {
                inView.nAheadOffset = pFile->GetPosition();
                inView.strAhead = pFile->Peek();
            }
            const size_t nTaken = pReader->ReadTokenInView(inView.strAhead.substr(inView.nTaken), strNext);
            if (nTaken) {
                inView.nTaken += nTaken;
                nNextOffset = inView.nAheadOffset + static_cast<uint64_t>(strNext.data() - inView.strAhead.data());
                return;
            }
            inView.Settle();
        }
        nNextOffset = pReader->ReadToken(pFile, true, strOwn);
        strNext = strOwn;
    };
    try {
        Next(this);
        while (!vecOpen.empty()) {
            CXML* pTop = vecOpen.back();
            // A run ends at the first token of the root's content that begins where the next run
            // begins; a run given up on ends at once.
            if (pRun) {
                if (pRun->IsGivenUp())
                    throw SReadRun::CGivenUp();
                if (nNextOffset >= pRun->nStopAt && pRun->Reached(nNextOffset, pTop == this))
                    return;
            }
            if (IsEndTagOf(strNext, pTop->m_strName) || pTop->m_bEndOfFile) {
                Close();
                if (!vecOpen.empty())
                    Next(vecOpen.back());
                continue;
            }
            if (IsCDataSection(strNext)) {
                // Its content joins the text where it stands, in the form the text's final decoding
                // gives back as it was.
                pTop->m_strText += EscapeEntities(CDataContent(strNext));
            } else if (!IsMarkupDeclaration(strNext)) {
                CXML* pChild = new CXML;
                std::unique_ptr<CXML> pUnattached(pChild);
                const bool bHasContent = pChild->TakeStartTag(strNext, pSink, pFile, nNextOffset);
                if (!pChild->m_strName.empty())
                    pTop->AddChild(pUnattached.release());
                if (bHasContent) {
                    vecOpen.push_back(pChild);
                    pUnattached.release();
                    Next(pChild);
                    continue;
                }
                if (pChildren && pTop == this && pChild->m_pParent)
                    pChildren->ChildComplete(pChild);
            }
            Next(pTop);
        }
    } catch (...) {
        // What was read stays in the tree; unnamed elements were never part of it. Innermost first:
        // an unnamed element takes the named ones open below it along.
        for (auto it = vecOpen.rbegin(); it != vecOpen.rend(); ++it)
            if (*it != this && !(*it)->m_pParent)
                delete *it;
        throw;
    }
}

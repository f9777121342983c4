#include "model/xml.h"

#include "fileio/xml_file.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/find_bytes.h"

namespace {

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

// A line feed followed by blanks other than line feeds: the line end and indentation before a
// tag, which never reach the text.
bool IsLineIndentation(const char* p, const char* pEnd)
{
    if (*p != '\n')
        return false;
    while (++p < pEnd)
        if (!IsBlank(*p) || *p == '\n')
            return false;
    return true;
}

}  // namespace

// The appenders work on the piece that was appended to m_strText from nStart on, so the reader can
// append character data straight from the file and decide what stays once the piece is complete.

void CXML::FinishText(size_t nStart)
{
    const size_t nLength = m_strText.size() - nStart;
    if (nLength == 0)
        return;
    const char c0 = m_strText[nStart];
    if (nLength <= 2) {
        // A lone line break goes; a short piece that holds content stays whole.
        if (IsLineBreak(c0) && IsAllBlank(std::string_view(m_strText).substr(nStart)))
            m_strText.resize(nStart);
        return;
    }
    const char c1 = m_strText[nStart + 1];
    if ((c0 == '\r' || c1 == '\n') && IsBlank(c0) && IsBlank(c1))  // a line break may go, content never
        m_strText.erase(nStart, 2);
}

void CXML::FinishTextBeforeTag(size_t nStart)
{
    if (m_strText.size() == nStart || !IsBlank(m_strText.back()))
        return;  // content right before the tag: the piece stays as it is
    const char* pPiece = m_strText.data() + nStart;
    const char* pEnd = m_strText.data() + m_strText.size();
    const char* pLineFeed = codepage::FindLastChar(pPiece, pEnd, '\n');
    const char* pTail = pLineFeed ? pLineFeed + 1 : pPiece;
    if (!IsAllBlank(std::string_view(pTail, static_cast<size_t>(pEnd - pTail))))
        return;
    // Only the line end and indentation before the tag follow the last line feed: they go.
    if (!pLineFeed || pLineFeed == pPiece) {
        m_strText.resize(nStart);
        return;
    }
    m_strText.resize(static_cast<size_t>(pLineFeed - m_strText.data()));
    FinishText(nStart);
}

void CXML::FinishTrailingText(size_t nStart)
{
    if (m_strText.size() > nStart && m_strText[nStart] == '\n')
        m_strText.erase(nStart, 1);
    FinishText(nStart);
}

void CXML::AppendText(std::string_view strPiece)
{
    const size_t nStart = m_strText.size();
    m_strText += strPiece;
    FinishText(nStart);
}

void CXML::AppendTextBeforeTag(std::string_view strPiece)
{
    const size_t nStart = m_strText.size();
    m_strText += strPiece;
    FinishTextBeforeTag(nStart);
}

std::string CXML::ReadToken(CXmlFile* pFile)
{
    std::string strToken;
    ReadToken(pFile, true, strToken);
    return strToken;
}

void CXML::ReadToken(CXmlFile* pFile, bool bKeepText, std::string& strToken)
{
    // Under a double-byte code page ask for two bytes, so a lead byte is seen with its trail byte.
    const size_t nMinAhead = codepage::IsDoubleByte() ? 2 : 1;

    // Character data up to the next "<" outside a quoted run. A piece runs from one cut (a quotation
    // mark, or the start of the call) to the next and reaches the text whole.
    bool bQuoted = false;
    size_t nPieceStart = m_strText.size();
    uint64_t nPieceLength = 0;
    char chPieceFirst = 0;
    auto Take = [&](const char* p, const char* pTo) {
        if (pTo == p)
            return;
        if (nPieceLength == 0)
            chPieceFirst = *p;
        if (bKeepText)
            m_strText.append(p, static_cast<size_t>(pTo - p));
        nPieceLength += static_cast<uint64_t>(pTo - p);
        pFile->Skip(static_cast<size_t>(pTo - p));
    };
    for (;;) {
        const std::string_view strAhead = pFile->Peek(nMinAhead);
        if (strAhead.empty()) {
            if (bKeepText) {
                if (bQuoted)
                    FinishText(nPieceStart);
                else
                    FinishTrailingText(nPieceStart);
            }
            m_bEndOfFile = 1;
            strToken.clear();
            return;
        }
        const char* p = strAhead.data();
        const char* pEnd = p + strAhead.size();
        const char* pStop = pEnd;
        const char* pHit = codepage::FindFirstOf(p, pEnd, bQuoted ? "\"" : "<\"", &pStop);
        if (!pHit) {
            Take(p, pStop == p ? pEnd : pStop);
            continue;
        }
        if (*pHit == '"') {
            // A quotation mark ends the piece and opens or closes a quoted run.
            Take(p, pHit + 1);
            if (bKeepText)
                FinishText(nPieceStart);
            nPieceStart = m_strText.size();
            nPieceLength = 0;
            bQuoted = !bQuoted;
            continue;
        }
        const uint64_t nIndex = nPieceLength + static_cast<uint64_t>(pHit - p);
        if (nIndex == 1 && IsBlank(nPieceLength == 0 ? *p : chPieceFirst)) {
            if (bKeepText)
                m_strText.resize(nPieceStart);
            pFile->Skip(static_cast<size_t>(pHit - p));
        } else if (nIndex != 0) {
            if (nPieceLength == 0 && IsLineIndentation(p, pHit)) {
                pFile->Skip(static_cast<size_t>(pHit - p));  // it would only be appended to go again
            } else {
                Take(p, pHit);
                if (bKeepText)
                    FinishTextBeforeTag(nPieceStart);
            }
        }
        pFile->Skip(1);
        break;
    }
    ReadTag(pFile, strToken);
}

void CXML::ReadTag(CXmlFile* pFile, std::string& strToken)
{
    const size_t nMinAhead = codepage::IsDoubleByte() ? 2 : 1;

    // The tag, up to the first ">" outside quoted runs. Each run is delimited by double quotation
    // marks in the token; a quotation mark right at a cut (after "<" or after a run) opens none.
    enum class EQuote { Outside, Double, Single };
    EQuote nState = EQuote::Outside;
    bool bAtCut = true;
    char chIgnored = 0;
    const bool bBytes = !codepage::IsDoubleByte();
    auto IsStop = [&nState, &chIgnored](char c) {
        if (nState == EQuote::Double)
            return c == '"';
        if (nState == EQuote::Single)
            return c != '>';
        return c != chIgnored;
    };
    strToken.clear();
    strToken.push_back('<');
    for (;;) {
        const std::string_view strAhead = pFile->Peek(nMinAhead);
        if (strAhead.empty()) {
            m_bEndOfFile = 1;
            return;
        }
        const char* const pBegin = strAhead.data();
        const char* const pEnd = pBegin + strAhead.size();
        const char* p = pBegin;     // where the scan stands
        const char* pRun = pBegin;  // the first byte not yet in the token
        // Takes the bytes before pTo into the token and leaves out the one at pTo.
        auto TakeBefore = [&](const char* pTo) {
            strToken.append(pRun, static_cast<size_t>(pTo - pRun));
            pRun = pTo + 1;
        };
        const char* pStop = pEnd;
        bool bDone = false;
        while (p < pEnd && !bDone) {
            if (nState == EQuote::Outside && bAtCut) {
                bAtCut = false;
                if (*p == '"' || *p == '\'') {
                    chIgnored = *p;
                    ++p;
                    continue;
                }
            }
            const char* pHit;
            if (bBytes) {
                // One search for every byte that can steer the tag; those that do not steer it in
                // the present state are passed over.
                pHit = FindByte(p, pEnd, '>', '"', '\'');
                if (pHit && !IsStop(*pHit)) {
                    p = pHit + 1;
                    continue;
                }
            } else {
                std::string_view strStops;
                if (nState == EQuote::Double)
                    strStops = "\"";
                else if (nState == EQuote::Single)
                    strStops = "'\"";
                else
                    strStops = chIgnored == '"' ? ">'" : (chIgnored == '\'' ? ">\"" : ">\"'");
                pHit = codepage::FindFirstOf(p, pEnd, strStops, &pStop);
            }
            if (!pHit) {
                // A lead byte that ends the view waits for its trail byte in the next one, unless the
                // view holds nothing else (the file ends there).
                p = pStop == pBegin ? pEnd : pStop;
                break;
            }
            p = pHit + 1;
            if (nState == EQuote::Double) {
                nState = EQuote::Outside;
                bAtCut = true;
                chIgnored = 0;
            } else if (nState == EQuote::Single) {
                TakeBefore(pHit);
                if (*pHit == '"') {
                    strToken += "&quot;";  // the value keeps its quotation mark
                    continue;
                }
                strToken += '"';
                nState = EQuote::Outside;
                bAtCut = true;
                chIgnored = 0;
            } else if (*pHit == '>') {
                bDone = true;
            } else if (*pHit == '\'') {
                TakeBefore(pHit);
                strToken += '"';
                nState = EQuote::Single;
            } else {
                nState = EQuote::Double;
            }
        }
        if (pRun < p)
            strToken.append(pRun, static_cast<size_t>(p - pRun));
        pFile->Skip(static_cast<size_t>(p - pBegin));
        if (bDone)
            return;
    }
}

size_t CXML::ReadTokenInView(std::string_view strAhead, std::string_view& strToken)
{
    const char* const pBegin = strAhead.data();
    const char* const pEnd = pBegin + strAhead.size();
    const char* const pLess = FindByte(pBegin, pEnd, '<', '"', '"');
    if (!pLess || *pLess == '"')
        return 0;  // a quoted run of character data, or no tag in sight

    // The tag as ReadTag reads it: double-quoted runs, and quotation marks that open none, stay as
    // they are; a run in apostrophes would be rewritten, which ReadTag does.
    const char* p = pLess + 1;
    bool bDouble = false;
    bool bAtCut = true;
    char chIgnored = 0;
    for (;;) {
        if (!bDouble && bAtCut) {
            if (p == pEnd)
                return 0;
            bAtCut = false;
            if (*p == '"' || *p == '\'') {
                chIgnored = *p++;
                continue;
            }
        }
        const char* pHit = FindByte(p, pEnd, '>', '"', '\'');
        if (!pHit)
            return 0;
        p = pHit + 1;
        if (bDouble) {
            if (*pHit == '"') {
                bDouble = false;
                bAtCut = true;
                chIgnored = 0;
            }
            continue;
        }
        if (*pHit == chIgnored)
            continue;
        if (*pHit == '>')
            break;
        if (*pHit == '\'')
            return 0;
        bDouble = true;
    }

    // The character data before the tag: a whole piece that ends at a tag, which the appender
    // takes as ReadToken would. A line end with indentation, the most common piece, would only be
    // appended to go again.
    if (pLess > pBegin && !IsLineIndentation(pBegin, pLess))
        AppendTextBeforeTag(std::string_view(pBegin, static_cast<size_t>(pLess - pBegin)));
    strToken = std::string_view(pLess, static_cast<size_t>(p - pLess));
    return static_cast<size_t>(p - pBegin);
}


#include "model/xml.h"

#include "fileio/xml_file.h"
#include "platform/markup_bytes.h"
#include "reader/tag_name.h"
#include "reader/tag_run_scanner.h"
#include "reader/tag_scanner.h"

#include <algorithm>

// The loader's search: the same token boundaries as ReadToken, found by scanning the file's buffer
// in place. Nothing is gathered or copied; only a tag that may be the one sought is read as a token,
// and only the markup at the run scanner's stops is followed by the tag scanner.
uint64_t CXML::SkipToStartTag(CXmlFile* pFile, std::string_view strTag, std::string& strToken,
                              std::string_view* pMapped)
{
    // "<", the name and the byte after it decide whether a tag can be the one sought.
    const size_t nCheck = strTag.size() + 2;
    auto IsCandidate = [&](const char* pAt) {
        if (pAt[1] == '!' || pAt[1] == '?')
            return false;  // markup of its own kind, never an element
        if (strTag.empty())
            return true;  // any element
        for (size_t i = 1; i < nCheck; ++i) {
            const char c = pAt[i];
            if (c == '"' || c == '\'')
                return true;  // quotation marks change the token's bytes: read it whole
            if (i <= strTag.size() ? c != strTag[i - 1] : !(IsNameEnd(c) || c == '>' || c == '/'))
                return false;  // the bytes before it are the token's own, and differ
        }
        return true;
    };

    CTagRunScanner runs(strTag);  // passes over the tags that cannot matter, and the text between
    CTagScanner scanner;
    bool bInTag = false;        // the scan stands inside a tag that is not the one sought
    bool bTagAtStart = false;   // the view begins at a tag's "<", with all of nCheck bytes if the file has them
    for (;;) {
        const std::string_view strAhead = pFile->Peek(bTagAtStart ? nCheck : 1);
        if (strAhead.empty()) {
            m_bEndOfFile = 1;
            strToken.clear();
            return pFile->GetPosition();
        }
        const char* const pBegin = strAhead.data();
        const char* const pEnd = pBegin + strAhead.size();
        const char* p = pBegin;
        CMarkupBytes bytes(pBegin, pEnd);
        while (p < pEnd) {
            if (bInTag) {
                const char* pAt;
                const CTagScanner::EStop nStop = scanner.Scan(bytes, p, pEnd, &pAt);
                if (nStop == CTagScanner::EStop::More) {
                    p = pEnd;
                    break;
                }
                p = nStop == CTagScanner::EStop::End ? pAt : pAt + 1;
                bInTag = nStop != CTagScanner::EStop::End;
                continue;
            }
            const char* pLess = runs.Find(p, pEnd);
            if (!pLess) {
                p = pEnd;
                break;
            }
            if (static_cast<size_t>(pEnd - pLess) < nCheck && !(bTagAtStart && pLess == pBegin)) {
                // Bring "<", the name and the byte after it into one view.
                p = pLess;
                bTagAtStart = true;
                break;
            }
            bTagAtStart = false;
            if (static_cast<size_t>(pEnd - pLess) >= nCheck && IsCandidate(pLess)) {
                const uint64_t nLess = pFile->GetPosition() + static_cast<uint64_t>(pLess - pBegin);
                pFile->HoldPlace(nLess);
                pFile->Skip(static_cast<size_t>(pLess - pBegin) + 1);
                ReadTag(pFile, strToken, pMapped);
                if (m_bEndOfFile || IsStartElement(pMapped && !pMapped->empty() ? *pMapped : strToken, strTag))
                    return nLess;
                p = nullptr;  // the file has moved: look again
                break;
            }
            scanner = CTagScanner();
            bInTag = true;
            p = pLess + 1;
        }
        if (p)
            pFile->Skip(static_cast<size_t>(p - pBegin));
    }
}

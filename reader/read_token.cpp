#include "model/xml.h"

#include "fileio/xml_file.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/find_bytes.h"
#include "platform/on_threads.h"
#include "reader/tag_name.h"
#include "reader/tag_scanner.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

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

// Where the tag from pFrom, just after its "<", ends in [pFrom, pEnd), as the scanner follows
// it; nullptr when it ends beyond, or has a run in apostrophes. Apart from the reading in place
// that calls it, so that the scanner's state takes no room there.
__attribute__((noinline)) const char* ScannedTagEnd(const char* pFrom, const char* pEnd)
{
    CTagScanner scanner;
    const char* pAfter;
    return scanner.Scan(pFrom, pEnd, &pAfter) == CTagScanner::EStop::End ? pAfter : nullptr;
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

uint64_t CXML::ReadToken(CXmlFile* pFile, bool bKeepText, std::string& strToken)
{
    // Under a double-byte code page ask for two bytes, so a lead byte is seen with its trail byte.
    const size_t nMinAhead = codepage::IsDoubleByte() ? 2 : 1;

    // Character data up to the next "<", which reaches the text as one piece however the file hands
    // it out.
    const size_t nPieceStart = m_strText.size();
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
            if (bKeepText)
                FinishTrailingText(nPieceStart);
            m_bEndOfFile = 1;
            strToken.clear();
            return pFile->GetPosition();
        }
        const char* p = strAhead.data();
        const char* pEnd = p + strAhead.size();
        const char* pStop = pEnd;
        const char* pLess = codepage::FindFirstOf(p, pEnd, "<", &pStop);
        if (!pLess) {
            Take(p, pStop == p ? pEnd : pStop);
            continue;
        }
        const uint64_t nLess = pFile->GetPosition() + static_cast<uint64_t>(pLess - p);
        pFile->HoldPlace(nLess);
        const uint64_t nIndex = nPieceLength + static_cast<uint64_t>(pLess - p);
        if (nIndex == 1 && IsBlank(nPieceLength == 0 ? *p : chPieceFirst)) {
            if (bKeepText)
                m_strText.resize(nPieceStart);
            pFile->Skip(static_cast<size_t>(pLess - p));
        } else if (nIndex != 0) {
            if (nPieceLength == 0 && IsLineIndentation(p, pLess)) {
                pFile->Skip(static_cast<size_t>(pLess - p));  // it would only be appended to go again
            } else {
                Take(p, pLess);
                if (bKeepText)
                    FinishTextBeforeTag(nPieceStart);
            }
        }
        pFile->Skip(1);
        ReadTag(pFile, strToken);
        return nLess;
    }
}

namespace {

// A tag that runs on past this many bytes is a long one.
constexpr size_t s_nShortTag = 4096;

// The pages of a long token's room, made on a thread of its own a few mebibytes ahead of the
// token's end, so that the copy into the room finds them made instead of faulting on each page on
// the reading thread, which is what a long tag's read would otherwise spend most of its time on.
// Where the system cannot make pages so, the copy faults as before.
class CRoomAhead {
public:
    // For the room of nRoom bytes from pRoom, which stays where it is while this lives.
    CRoomAhead(char* pRoom, size_t nRoom) : m_pRoom(pRoom), m_nRoom(nRoom)
    {
        m_nMade = PageFloor(m_nPage - 1);
        m_thread = std::thread(&CRoomAhead::Make, this);
    }
    CRoomAhead(const CRoomAhead&) = delete;
    CRoomAhead& operator=(const CRoomAhead&) = delete;
    ~CRoomAhead()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }

    // The token's end stands at nUsed bytes of the room.
    void Reached(size_t nUsed)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_nWanted = std::min(m_nRoom, nUsed + s_nAhead);
        }
        m_cv.notify_one();
    }

private:
    static constexpr size_t s_nAhead = size_t(4) << 20;
    static constexpr size_t s_nStep = size_t(1) << 20;  // short, so that the end waits little for it

    void Make()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_bStop || m_nWanted >= m_nMade + s_nStep; });
            if (m_bStop)
                return;
            const size_t nFrom = m_nMade;
            const size_t nTo = PageFloor(std::min(m_nRoom, nFrom + s_nStep));
            if (nTo <= nFrom)
                return;
            lock.unlock();
#ifdef MADV_POPULATE_WRITE
            const bool bMade = madvise(m_pRoom + nFrom, nTo - nFrom, MADV_POPULATE_WRITE) == 0;
#else
            const bool bMade = false;
#endif
            lock.lock();
            if (!bMade)
                return;
            m_nMade = nTo;
        }
    }

    // The offset in the room of the page boundary at or before offset n.
    size_t PageFloor(size_t n) const
    {
        const uintptr_t nAt = reinterpret_cast<uintptr_t>(m_pRoom) + n;
        return n - static_cast<size_t>(nAt & (m_nPage - 1));
    }

    char* const m_pRoom;
    const size_t m_nRoom;
    const size_t m_nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_nMade;  // the room is made up to here, from a page boundary; under m_mutex
    size_t m_nWanted = 0;
    bool m_bStop = false;
    std::thread m_thread;
};

}  // namespace

void CXML::ReadTag(CXmlFile* pFile, std::string& strToken, std::string_view* pMapped)
{
    const size_t nMinAhead = codepage::IsDoubleByte() ? 2 : 1;

    // The tag as it stands, but that a quoted run in apostrophes is delimited by double quotation
    // marks in the token, and a double quotation mark inside it becomes a reference.
    CTagScanner scanner;
    strToken.clear();
    strToken.push_back('<');
    std::optional<CRoomAhead> roomAhead;
    // With pMapped, a long token that is the file's bytes as they stand is not copied: it is the
    // file's mapped bytes from its "<" at nStart on, the file's first byte being at pMappedBase.
    if (pMapped)
        *pMapped = {};
    const uint64_t nStart = pFile->GetPosition() - 1;
    const char* pMappedBase = nullptr;
    bool bRewritten = false;  // by a run in apostrophes
    auto TokenSize = [&]() {
        return pMappedBase ? static_cast<size_t>(pFile->GetPosition() - nStart) : strToken.size();
    };
    for (;;) {
        const std::string_view strAhead = pFile->Peek(nMinAhead);
        if (strAhead.empty()) {
            m_bEndOfFile = 1;
            if (pMappedBase)
                *pMapped = std::string_view(pMappedBase + nStart, TokenSize());
            return;
        }
        const char* const pBegin = strAhead.data();
        const char* const pEnd = pBegin + strAhead.size();
        const char* p = pBegin;     // where the scan stands
        const char* pRun = pBegin;  // the first byte not yet in the token
        // The markup bytes of a long tag are found 64 at a time, rather than by a search started
        // anew for each quotation mark: past its first few kilobytes, under a single-byte code page.
        std::optional<CMarkupBytes> bytes;
        const char* pShortEnd = pEnd;
        if (!codepage::IsDoubleByte()) {
            const size_t nSize = TokenSize();
            if (nSize >= s_nShortTag)
                bytes.emplace(pBegin, pEnd);
            else if (static_cast<size_t>(pEnd - pBegin) > s_nShortTag - nSize)
                pShortEnd = pBegin + (s_nShortTag - nSize);
        }
        for (;;) {
            const char* pAt;
            CTagScanner::EStop nStop;
            if (bytes) {
                p = scanner.PassQuotedRuns(p, pEnd);
                nStop = scanner.Scan(*bytes, p, pEnd, &pAt);
            } else {
                nStop = scanner.Scan(p, pShortEnd, &pAt);
                if (nStop == CTagScanner::EStop::More && pShortEnd != pEnd) {
                    bytes.emplace(pShortEnd, pEnd);
                    p = pShortEnd;
                    continue;
                }
            }
            if (nStop == CTagScanner::EStop::More || nStop == CTagScanner::EStop::End) {
                // A lead byte that ends the view waits for its trail byte in the next one, unless the
                // view holds nothing else (the file ends there).
                if (pAt == pBegin)
                    pAt = pEnd;
                if (pMapped && !pMappedBase && !bRewritten && strToken.size() >= s_nShortTag) {
                    const std::string_view strRest = pFile->MapRest();  // from pBegin on
                    if (!strRest.empty()) {
                        pMappedBase = strRest.data() - pFile->GetPosition();
                        strToken = std::string();
                    }
                }
                if (pMappedBase) {
                    pFile->Skip(static_cast<size_t>(pAt - pBegin));
                    if (nStop != CTagScanner::EStop::End)
                        break;
                    *pMapped = std::string_view(pMappedBase + nStart, TokenSize());
                    return;
                }
                // A tag that runs on through whole views is a long one, and each growth of its token
                // is a copy into fresh memory, whose pages cost more than their addresses: past a
                // mebibyte it takes room for 64 MiB at once, of which only the pages it fills are
                // ever touched. Should the system not grant the room, the token grows as it would
                // have.
                const size_t nPiece = static_cast<size_t>(pAt - pRun);
                const size_t nCapacity = strToken.capacity();
                constexpr size_t nLongRoom = size_t(64) << 20;
                if (strToken.size() + nPiece > nCapacity) {
                    roomAhead.reset();  // the room moves
                    if (strToken.size() >= (size_t(1) << 20) && nCapacity < nLongRoom) {
                        try {
                            strToken.reserve(std::max(nLongRoom, strToken.size() + nPiece));
                            if (on_threads::UsableCores() > 1)  // on one core the thread would only take turns
                                roomAhead.emplace(strToken.data(), strToken.capacity());
                        } catch (const std::bad_alloc&) {
                        } catch (const std::system_error&) {
                            // Without a thread, the copy makes the pages as it goes.
                        }
                    }
                }
                strToken.append(pRun, nPiece);
                if (roomAhead)
                    roomAhead->Reached(strToken.size());
                pFile->Skip(static_cast<size_t>(pAt - pBegin));
                if (nStop == CTagScanner::EStop::End)
                    return;
                break;
            }
            if (pMappedBase) {
                // The token is rewritten from here on: its bytes so far are copied after all.
                const uint64_t nRunAt = pFile->GetPosition() + static_cast<uint64_t>(pRun - pBegin);
                strToken.assign(pMappedBase + nStart, static_cast<size_t>(nRunAt - nStart));
                pMappedBase = nullptr;
            }
            bRewritten = true;
            strToken.append(pRun, static_cast<size_t>(pAt - pRun));
            strToken += nStop == CTagScanner::EStop::SingleQuote ? "&quot;" : "\"";  // the value keeps its quotation mark
            p = pRun = pAt + 1;
        }
    }
}

size_t CXML::ReadTokenInView(std::string_view strAhead, std::string_view& strToken, EPlainTag& nPlain)
{
    const char* const pBegin = strAhead.data();
    const char* const pEnd = pBegin + strAhead.size();
    // Most tokens follow the one before at once, or after a line end and its indentation.
    const char* pLess = pBegin < pEnd && *pBegin == '<' ? pBegin : TagAfterIndentation(pBegin, pEnd);
    const bool bIndentation = pLess != nullptr;  // or nothing before the tag
    if (!pLess)
        pLess = FindByte(pBegin, pEnd, '<', '<', '<');
    if (!pLess)
        return 0;  // no tag in sight

    // The tag as ReadTag reads it; a run in apostrophes would be rewritten, which ReadTag does.
    // Most tags are start or end tags that open with a name, whose quoted runs are in double
    // quotation marks, each followed by something else than a quotation mark: such a tag ends at
    // its first ">" outside the runs, found here a search at a time. Any other tag is followed
    // by the scanner from its start.
    const char* pAfter = nullptr;
    const char* p = pLess + 1;
    bool bPlain = p < pEnd && *p != '!' && *p != '?' && *p != '"' && *p != '\'';
    nPlain = EPlainTag::Other;
    if (bPlain) {
        const char* q;
        pAfter = PlainTagEnd(pLess, pEnd, nPlain, &q);
        if (q == pEnd)
            return 0;  // no tag end in sight: the name's bytes hold no ">" nor quotation mark
        p = q;  // the bytes before q hold no ">" nor quotation mark
    }
    while (bPlain && !pAfter) {
        const char* pStop = FindByte(p, pEnd, '>', '"', '\'');
        if (!pStop)
            return 0;  // no tag end in sight
        if (*pStop == '>') {
            pAfter = pStop + 1;
            break;
        }
        if (*pStop == '\'')
            return 0;  // a run in apostrophes
        const char* pClose = FindByte(pStop + 1, pEnd, '"', '"', '"');
        if (!pClose || pClose + 1 == pEnd)
            return 0;
        p = pClose + 1;
        bPlain = *p != '"' && *p != '\'';
    }
    if (!pAfter && !(pAfter = ScannedTagEnd(pLess + 1, pEnd)))
        return 0;

    // The character data before the tag: a whole piece that ends at a tag, which the appender
    // takes as ReadToken would. A line end with indentation, the most common piece, would only be
    // appended to go again.
    if (pLess > pBegin && !bIndentation && !IsLineIndentation(pBegin, pLess))
        AppendTextBeforeTag(std::string_view(pBegin, static_cast<size_t>(pLess - pBegin)));
    strToken = std::string_view(pLess, static_cast<size_t>(pAfter - pLess));
    return static_cast<size_t>(pAfter - pBegin);
}

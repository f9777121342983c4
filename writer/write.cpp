#include "model/xml.h"

#include "fileio/xml_file.h"
#include "model/escape_runs.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/find_bytes.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Output gathers in blocks of about this size before it goes to the file, and texts up to this size
// are escaped whole; longer ones piece by piece (where a piece cannot end inside a character).
constexpr size_t g_nBlock = 1024 * 1024;

// The lines being written, handed to the file whenever a block is full: a write per line would cost
// more than the line. Appends are plain copies, so a line of many small parts stays cheap.
class COutput {
public:
    explicit COutput(CXmlFile* pFile) : m_pFile(pFile) {}
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;
    ~COutput() { std::free(m_pBuffer); }

    void Append(const char* p, size_t n) { CopyBytes(Room(n), p, n); }
    void Append(std::string_view str) { Append(str.data(), str.size()); }
    void Append(char c) { *Room(1) = c; }
    void AppendReference(const char* pszReference)
    {
        const size_t n = std::strlen(pszReference);
        std::memcpy(Room(n), pszReference, n);
    }
    void AppendBlanks(size_t n) { std::memset(Room(n), ' ', n); }
    // A stored text or value: a short one that needs no reference is found so at one look.
    void AppendEscaped(const CCompactString& str)
    {
#if defined(__SSE2__)
        if (str.size() <= CCompactString::g_nReadable && !codepage::IsDoubleByte() &&
            str.ShortMatches(EscapableBytes) == 0) {
            Append(str.data(), str.size());
            return;
        }
#endif
        AppendEscaped(std::string_view(str));
    }
    void AppendEscaped(std::string_view str)
    {
        EscapeInRuns(
            str, [this](const char* p, size_t n) { Append(p, n); },
            [this](const char* pszReference) { AppendReference(pszReference); });
    }

    // Hands the gathered bytes to the file once there are at least nAtLeast of them.
    void Flush(size_t nAtLeast)
    {
        if (m_nUsed >= nAtLeast && m_nUsed > 0) {
            m_pFile->Write(m_pBuffer, m_nUsed);
            m_nUsed = 0;
        }
    }

private:
    // Where the next n bytes go, which are then counted as gathered.
    char* Room(size_t n)
    {
        if (n > m_nCapacity - m_nUsed)
            Grow(n);
        char* p = m_pBuffer + m_nUsed;
        m_nUsed += n;
        return p;
    }
    // The buffer grows as needed, so a small document takes a small one.
    void Grow(size_t n)
    {
        size_t nCapacity = m_nCapacity ? 2 * m_nCapacity : 4096;
        while (nCapacity - m_nUsed < n)
            nCapacity *= 2;
        char* p = static_cast<char*>(std::realloc(m_pBuffer, nCapacity));
        if (!p)
            throw std::bad_alloc();
        m_pBuffer = p;
        m_nCapacity = nCapacity;
    }

    CXmlFile* m_pFile;
    char* m_pBuffer = nullptr;
    size_t m_nUsed = 0;
    size_t m_nCapacity = 0;
};

}  // namespace

void CXML::Write(CXmlFile* pFile, int32_t nDepth)
{
    COutput out(pFile);
    auto StartLine = [&out](int32_t nLevel) {
        if (nLevel > 0)
            out.AppendBlanks(2 * static_cast<size_t>(nLevel));
    };

    // Writes the start-tag line and the text of pElement; false when that was all of it.
    auto WriteStart = [&](CXML* pElement, int32_t nLevel) {
        StartLine(nLevel);
        out.Append('<');
        out.Append(pElement->m_strName.View());
        for (CAttribute* pAttribute = pElement->GetFirstAttribute(); pAttribute;
             pAttribute = pElement->GetNextAttribute()) {
            const std::string_view strTrimmed = Trimmed(pAttribute->m_strValue);
            if (strTrimmed.size() != pAttribute->m_strValue.size())
                pAttribute->m_strValue = strTrimmed;  // the stored value stays trimmed
            out.Append(' ');
            out.Append(pAttribute->m_strName.View());
            out.Append("=\"", 2);
            out.AppendEscaped(pAttribute->m_strValue);
            out.Append('"');
        }
        const bool bHasText = !pElement->m_strText.empty();
        if (!bHasText && pElement->GetChildCount() < 1) {
            out.Append("/>\n", 3);
            out.Flush(g_nBlock);
            return false;
        }
        if (!bHasText) {
            out.Append(">\n", 2);
            out.Flush(g_nBlock);
            return true;
        }
        out.Append('>');
        const std::string_view strSource = pElement->m_strText;
        const size_t nPiece = codepage::IsDoubleByte() ? strSource.size() : g_nBlock;
        if (strSource.size() <= nPiece) {
            out.AppendEscaped(pElement->m_strText);
        } else {
            for (size_t nAt = 0; nAt < strSource.size(); nAt += nPiece) {
                out.AppendEscaped(strSource.substr(nAt, nPiece));
                out.Flush(g_nBlock);
            }
        }
        if (strSource.back() != '\n')
            out.Append('\n');
        out.Flush(g_nBlock);
        return true;
    };
    auto WriteEnd = [&](CXML* pElement, int32_t nLevel) {
        StartLine(nLevel);
        out.Append("</", 2);
        out.Append(pElement->m_strName.View());
        out.Append(">\n", 2);
        out.Flush(g_nBlock);
    };

    // Depth first through an explicit stack; each element's own child position keeps its place.
    struct SOpen {
        CXML* pElement;
        int32_t nLevel;
    };
    if (!WriteStart(this, nDepth)) {
        out.Flush(1);
        return;
    }
    std::vector<SOpen> vecOpen{{this, nDepth}};
    CXML* pNext = GetFirstChild();
    while (!vecOpen.empty()) {
        if (pNext) {
            const int32_t nParentLevel = vecOpen.back().nLevel;
            const int32_t nLevel = nParentLevel < 0 ? -1 : nParentLevel + 1;
            if (WriteStart(pNext, nLevel)) {
                vecOpen.push_back({pNext, nLevel});
                pNext = pNext->GetFirstChild();
            } else {
                pNext = vecOpen.back().pElement->GetNextChild();
            }
            continue;
        }
        WriteEnd(vecOpen.back().pElement, vecOpen.back().nLevel);
        vecOpen.pop_back();
        pNext = vecOpen.empty() ? nullptr : vecOpen.back().pElement->GetNextChild();
    }
    out.Flush(1);
}

#include "model/xml.h"

#include "fileio/xml_file.h"
#include "platform/bytes.h"
#include "platform/codepage.h"

#include <vector>

namespace {

// Output gathers in blocks of about this size before it goes to the file, and texts up to this size
// are escaped whole; longer ones piece by piece (where a piece cannot end inside a character).
constexpr size_t g_nBlock = 1024 * 1024;

}  // namespace

void CXML::Write(CXmlFile* pFile, int32_t nDepth)
{
    // The lines go into one buffer that is handed to the file whenever it is full: a write per line
    // would cost more than the line.
    std::string strOut;
    auto Flush = [&strOut, pFile](size_t nAtLeast) {
        if (strOut.size() >= nAtLeast) {
            pFile->Write(strOut);
            strOut.clear();
        }
    };
    auto StartLine = [&strOut](int32_t nLevel) {
        if (nLevel > 0)
            strOut.append(2 * static_cast<size_t>(nLevel), ' ');
    };

    // Writes the start-tag line and the text of pElement; false when that was all of it.
    auto WriteStart = [&](CXML* pElement, int32_t nLevel) {
        StartLine(nLevel);
        strOut += '<';
        strOut += pElement->m_strName;
        for (CAttribute* pAttribute = pElement->GetFirstAttribute(); pAttribute;
             pAttribute = pElement->GetNextAttribute()) {
            const std::string_view strTrimmed = Trimmed(pAttribute->m_strValue);
            if (strTrimmed.size() != pAttribute->m_strValue.size())
                pAttribute->m_strValue = strTrimmed;  // the stored value stays trimmed
            strOut += ' ';
            strOut += pAttribute->m_strName;
            strOut += "=\"";
            AppendEscaped(strOut, pAttribute->m_strValue);
            strOut += '"';
        }
        const bool bHasText = !pElement->m_strText.empty();
        if (!bHasText && pElement->GetChildCount() < 1) {
            strOut += "/>\n";
            Flush(g_nBlock);
            return false;
        }
        strOut += bHasText ? ">" : ">\n";
        if (bHasText) {
            const std::string_view strSource = pElement->m_strText;
            const size_t nPiece = codepage::IsDoubleByte() ? strSource.size() : g_nBlock;
            for (size_t nAt = 0; nAt < strSource.size(); nAt += nPiece) {
                AppendEscaped(strOut, strSource.substr(nAt, nPiece));
                Flush(g_nBlock);
            }
            if (strSource.back() != '\n')
                strOut += '\n';
        }
        Flush(g_nBlock);
        return true;
    };
    auto WriteEnd = [&](CXML* pElement, int32_t nLevel) {
        StartLine(nLevel);
        strOut += "</";
        strOut += pElement->m_strName;
        strOut += ">\n";
        Flush(g_nBlock);
    };

    // Depth first through an explicit stack; each element's own child position keeps its place.
    struct SOpen {
        CXML* pElement;
        int32_t nLevel;
    };
    if (!WriteStart(this, nDepth)) {
        Flush(1);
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
    Flush(1);
}

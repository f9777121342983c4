#include "model/xml.h"

#include "fileio/xml_file.h"
#include "platform/bytes.h"
#include "platform/codepage.h"

#include <vector>

namespace {

// Texts up to this size are escaped whole; longer ones piece by piece (where a piece cannot end
// inside a character).
constexpr size_t g_nDirectText = 64 * 1024;

}  // namespace

void CXML::Write(CXmlFile* pFile, int32_t nDepth)
{
    std::string strLine;
    std::string strText;
    auto StartLine = [&strLine](int32_t nLevel) {
        strLine.clear();
        if (nLevel > 0)
            strLine.append(2 * static_cast<size_t>(nLevel), ' ');
    };

    // Writes the start-tag line and the text of pElement; false when that was all of it.
    auto WriteStart = [&](CXML* pElement, int32_t nLevel) {
        StartLine(nLevel);
        strLine += '<';
        strLine += pElement->m_strName;
        for (CAttribute* pAttribute = pElement->GetFirstAttribute(); pAttribute;
             pAttribute = pElement->GetNextAttribute()) {
            Trim(pAttribute->m_strValue);  // the stored value stays trimmed
            strLine += ' ';
            strLine += pAttribute->m_strName;
            strLine += "=\"";
            AppendEscaped(strLine, pAttribute->m_strValue);
            strLine += '"';
        }
        const bool bHasText = !pElement->m_strText.empty();
        if (!bHasText && pElement->GetChildCount() < 1) {
            strLine += "/>\n";
            pFile->Write(strLine);
            return false;
        }
        strLine += bHasText ? ">" : ">\n";
        pFile->Write(strLine);
        if (bHasText) {
            const std::string_view strSource = pElement->m_strText;
            if (strSource.size() <= g_nDirectText || codepage::IsDoubleByte()) {
                strText.clear();
                AppendEscaped(strText, strSource);
                pFile->Write(strText);
            } else {
                // A long text goes out in escaped pieces, so no escaped copy of all of it is made.
                for (size_t nAt = 0; nAt < strSource.size(); nAt += g_nDirectText) {
                    strText.clear();
                    AppendEscaped(strText, strSource.substr(nAt, g_nDirectText));
                    pFile->Write(strText);
                }
            }
            if (strSource.back() != '\n')
                pFile->Write("\n", 1);
        }
        return true;
    };
    auto WriteEnd = [&](CXML* pElement, int32_t nLevel) {
        StartLine(nLevel);
        strLine += "</";
        strLine += pElement->m_strName;
        strLine += ">\n";
        pFile->Write(strLine);
    };

    // Depth first through an explicit stack; each element's own child position keeps its place.
    struct SOpen {
        CXML* pElement;
        int32_t nLevel;
    };
    if (!WriteStart(this, nDepth))
        return;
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
}

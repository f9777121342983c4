#include "model/xml.h"

#include "platform/codepage.h"
#include "reader/tag_name.h"

int32_t CXML::IsStartElement(std::string_view strToken, std::string_view strTag)
{
    if (strToken.empty() || strToken[0] != '<')
        return 0;
    if (strTag.empty())
        return 1;
    if (FindNameEnd(strToken) == strToken.data() + strToken.size() && strToken.back() != '>')
        return 0;
    return TagName(strToken) == strTag ? 1 : 0;
}

int32_t CXML::Load(CXmlFile* pFile, std::string_view strTag, IWarningSink* pSink, IChildSink* pChildren)
{
    m_strName = strTag;
    // Character data before the start element is never kept, so the search does not gather it;
    // comments, processing instructions, declarations and CDATA sections are passed over.
    std::string strToken;
    // For a sink that keeps no tree, a long start tag is not copied: its attributes are all that
    // is taken from it, while the file is open.
    std::string_view strMapped;
    uint64_t nOffset;
    if (!codepage::IsDoubleByte()) {
        // In single-byte text the element is sought in the file's buffer, which builds nothing.
        nOffset = SkipToStartTag(pFile, strTag, strToken,
                                 pChildren && pChildren->ReleasesChildren() ? &strMapped : nullptr);
    } else {
        do
            nOffset = ReadToken(pFile, false, strToken);
        while (!m_bEndOfFile && (IsMarkupDeclaration(strToken) || !IsStartElement(strToken, strTag)));
    }
    m_strText.clear();
    if (m_bEndOfFile)
        return 0;
    ParseElementAt(std::move(strToken), nOffset, pFile, pSink, pChildren, true, strMapped);
    return 1;
}

#include "model/xml.h"

#include "platform/codepage.h"
#include "reader/tag_name.h"

int32_t CXML::IsStartElement(std::string_view strToken, std::string_view strTag)
{
    if (strToken.empty() || strToken[0] != '<')
        return 0;
    if (strTag.empty())
        return 1;
    if (!codepage::FindChar(strToken.data(), strToken.data() + strToken.size(), ' ') && strToken.back() != '>')
        return 0;
    return TagName(strToken) == strTag ? 1 : 0;
}

int32_t CXML::Load(CXmlFile* pFile, std::string_view strTag, IWarningSink* pSink, IChildSink* pChildren)
{
    m_strName = strTag;
    // Character data before the start element is never kept, so the search does not gather it.
    std::string strToken;
    ReadToken(pFile, false, strToken);
    while (IsMarkupDeclaration(strToken))
        ReadToken(pFile, false, strToken);
    // A named tag in single-byte text is sought in the file's buffer; otherwise token by token.
    if (!strTag.empty() && !codepage::IsDoubleByte() && !m_bEndOfFile && !IsStartElement(strToken, strTag))
        SkipToStartTag(pFile, strTag, strToken);
    while (!m_bEndOfFile && !IsStartElement(strToken, strTag))
        ReadToken(pFile, false, strToken);
    m_strText.clear();
    if (m_bEndOfFile)
        return 0;
    ParseElement(std::move(strToken), pFile, pSink, pChildren);
    return 1;
}

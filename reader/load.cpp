#include "model/xml.h"

#include "platform/codepage.h"

namespace {

bool IsPrologToken(std::string_view strToken)
{
    return strToken.size() >= 2 && (strToken[1] == '?' || strToken[1] == '!');
}

}  // namespace

int32_t CXML::IsStartElement(std::string_view strToken, std::string_view strTag)
{
    if (strToken.empty() || strToken[0] != '<')
        return 0;
    if (strTag.empty())
        return 1;
    const char* pSpace = codepage::FindChar(strToken.data(), strToken.data() + strToken.size(), ' ');
    size_t nNameEnd = 0;
    if (pSpace) {
        nNameEnd = static_cast<size_t>(pSpace - strToken.data());
    } else {
        if (strToken.back() != '>')
            return 0;
        nNameEnd = strToken.size() - 1;
        if (nNameEnd >= 2 && strToken[nNameEnd - 1] == '/')
            --nNameEnd;
    }
    const std::string_view strName = strToken.substr(1, nNameEnd > 1 ? nNameEnd - 1 : 0);
    return strName == strTag ? 1 : 0;
}

int32_t CXML::Load(CXmlFile* pFile, std::string_view strTag, IWarningSink* pSink)
{
    m_strName = strTag;
    // Character data before the start element is never kept, so the search does not gather it.
    std::string strToken = ReadToken(pFile, false);
    while (IsPrologToken(strToken))
        strToken = ReadToken(pFile, false);
    while (!m_bEndOfFile && !IsStartElement(strToken, strTag))
        strToken = ReadToken(pFile, false);
    m_strText.clear();
    if (m_bEndOfFile)
        return 0;
    ParseElement(std::move(strToken), pFile, pSink);
    return 1;
}

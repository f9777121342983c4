/*
 * Converts between stored bytes and QString under one of two code pages, the active one or the
 * document's. The four public functions differ just in the page they pass to ToQString and
 * FromQString. UTF-8 goes straight through Qt, and any other page is taken to be the locale's
 * character set and goes through Convert, with UTF-8 as the step between.
 */
#include "text_codec.h"

#include "platform/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>

namespace {

// One conversion through iconv between the locale's character set and UTF-8; bytes it cannot
// convert are passed over one at a time, so nothing stops the display.
std::string Convert(const char* pszTo, const char* pszFrom, std::string_view strIn)
{
    iconv_t cd = iconv_open(pszTo, pszFrom);
    // With no converter for the pair, the bytes come back as they were.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(strIn);
    std::string strOut(strIn.size() * 4 + 16, '\0');
    char* pIn = const_cast<char*>(strIn.data());
    size_t nInLeft = strIn.size();
    char* pOut = strOut.data();
    size_t nOutLeft = strOut.size();
    while (nInLeft > 0) {
        // iconv moves the pointers and counts past what it has done, so each new round goes on
        // from there.
        if (iconv(cd, &pIn, &nInLeft, &pOut, &nOutLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            const size_t nDone = static_cast<size_t>(pOut - strOut.data());
            strOut.resize(strOut.size() * 2);
            // resize may move the buffer, so the write position is rebuilt from its offset.
            pOut = strOut.data() + nDone;
            nOutLeft = strOut.size() - nDone;
            continue;
        }
        // For UTF-8 input ending in E2 82, an unfinished character, E2 is passed over first and
        // then 82.
        ++pIn;  // an unconvertible or incomplete byte
        --nInLeft;
    }
    strOut.resize(static_cast<size_t>(pOut - strOut.data()));
    iconv_close(cd);
    return strOut;
}

// While this is false, DocumentCodePage follows the active page, even if that changes.
bool g_bDocumentCodePage = false;
codepage::ECodePage g_nDocumentCodePage = codepage::ECodePage::Utf8;

QString ToQString(std::string_view strBytes, codepage::ECodePage nCodePage)
{
    if (nCodePage == codepage::ECodePage::Utf8)
        return QString::fromUtf8(strBytes.data(), static_cast<qsizetype>(strBytes.size()));
    const std::string strUtf8 = Convert("UTF-8", nl_langinfo(CODESET), strBytes);
    return QString::fromUtf8(strUtf8.data(), static_cast<qsizetype>(strUtf8.size()));
}

std::string FromQString(const QString& str, codepage::ECodePage nCodePage)
{
    const QByteArray utf8 = str.toUtf8();
    if (nCodePage == codepage::ECodePage::Utf8)
        return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
    return Convert(nl_langinfo(CODESET), "UTF-8", std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

codepage::ECodePage DocumentCodePage()
{
    return g_bDocumentCodePage ? g_nDocumentCodePage : codepage::GetActive();
}

}  // namespace

QString BytesToQString(std::string_view strBytes)
{
    return ToQString(strBytes, codepage::GetActive());
}

std::string QStringToBytes(const QString& str)
{
    return FromQString(str, codepage::GetActive());
}

void SetDocumentCodePage(codepage::ECodePage nCodePage)
{
    // Nothing here clears the flag again, so from the first call on the document's page stays
    // apart from the active one.
    g_nDocumentCodePage = nCodePage;
    g_bDocumentCodePage = true;
}

QString DocumentToQString(std::string_view strBytes)
{
    return ToQString(strBytes, DocumentCodePage());
}

std::string QStringToDocument(const QString& str)
{
    return FromQString(str, DocumentCodePage());
}

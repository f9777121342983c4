/*
 * Turns text into its escaped form and back. Escaping copies runs of plain bytes and puts a named
 * reference in place of each markup byte. Unescaping finds each "&" through codepage::FindChar,
 * has the reference there resolved straight into the output, and goes on behind it. A reference
 * that cannot be resolved stays in the text as written, so malformed input is not reported as an
 * error.
 */
#include "model/xml.h"

#include "model/escape_runs.h"
#include "platform/codepage.h"

#include <cstring>

namespace {

// The number of bytes follows from the size of nCode: 0x20AC takes the three-byte branch and gives
// E2 82 AC. Surrogates and codes above 0x10FFFF are not checked here; ResolveReference turns them
// away first.
void AppendUtf8(std::string& str, uint32_t nCode)
{
    if (nCode < 0x80) {
        str += static_cast<char>(nCode);
    } else if (nCode < 0x800) {
        str += static_cast<char>(0xC0 | (nCode >> 6));
        str += static_cast<char>(0x80 | (nCode & 0x3F));
    } else if (nCode < 0x10000) {
        str += static_cast<char>(0xE0 | (nCode >> 12));
        str += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (nCode & 0x3F));
    } else {
        str += static_cast<char>(0xF0 | (nCode >> 18));
        str += static_cast<char>(0x80 | ((nCode >> 12) & 0x3F));
        str += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

int DigitValue(char c, bool bHex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (bHex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (bHex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Resolves the reference that starts with the "&" at p, appending its character to strOut. The
// length of the reference, or 0 when it stays as written.
size_t ResolveReference(const char* p, const char* pEnd, std::string& strOut)
{
    static const struct {
        const char* pszName;
        char c;
    } s_aNamed[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&amp;", '&'}};
    const size_t nRest = static_cast<size_t>(pEnd - p);
    for (const auto& named : s_aNamed) {
        const size_t nLength = std::strlen(named.pszName);
        if (nRest >= nLength && std::memcmp(p, named.pszName, nLength) == 0) {
            strOut += named.c;
            return nLength;
        }
    }
    // The shortest numeric reference, such as "&#9;", has four bytes, so this test also keeps p[1]
    // and p[2] within the input.
    if (nRest < 4 || p[1] != '#')
        return 0;
    // Only a lower-case x marks hexadecimal: in "&#X41;" the X is no decimal digit, so the
    // reference stays as written.
    const bool bHex = p[2] == 'x';
    const char* q = p + (bHex ? 3 : 2);
    const char* pDigits = q;
    uint32_t nCode = 0;
    for (int nDigit; q < pEnd && (nDigit = DigitValue(*q, bHex)) >= 0; ++q) {
        nCode = nCode * (bHex ? 16 : 10) + static_cast<uint32_t>(nDigit);
        if (nCode > 0x10FFFF)
            return 0;  // too large however many digits follow; stopping here also keeps nCode from overflowing
    }
    if (q == pDigits || q == pEnd || *q != ';')
        return 0;
    // Zero and the surrogate halves stand for no character that may be appended, so "&#0;" stays
    // as written.
    if (nCode == 0 || (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 0;
    if (nCode >= 0x80 && codepage::GetActive() != codepage::ECodePage::Utf8)
        return 0;  // the code page has no known byte form for it
    AppendUtf8(strOut, nCode);
    return static_cast<size_t>(q + 1 - p);
}

}  // namespace

void CXML::AppendEscaped(std::string& strOut, std::string_view strSource)
{
    EscapeInRuns(
        strSource, [&strOut](const char* p, size_t n) { strOut.append(p, n); },
        [&strOut](const char* pszReference) { strOut += pszReference; });
}

std::string CXML::EscapeEntities(std::string_view strSource)
{
    std::string strOut;
    strOut.reserve(strSource.size());
    AppendEscaped(strOut, strSource);
    return strOut;
}

std::string CXML::UnescapeEntities(std::string_view strSource)
{
    const char* p = strSource.data();
    const char* pEnd = p + strSource.size();
    const char* pAmp = codepage::FindChar(p, pEnd, '&');
    if (!pAmp)
        return std::string(strSource);
    std::string strOut;
    strOut.reserve(strSource.size());
    while (pAmp) {
        strOut.append(p, static_cast<size_t>(pAmp - p));
        const size_t nLength = ResolveReference(pAmp, pEnd, strOut);
        if (nLength == 0) {
            // Only the "&" itself is passed over, so a reference right behind it is still found:
            // "&&lt;" gives "&<".
            strOut += '&';
            p = pAmp + 1;
        } else {
            // The search goes on in the source, not in the resolved character, so "&amp;lt;" gives
            // "&lt;" and not "<".
            p = pAmp + nLength;
        }
        pAmp = codepage::FindChar(p, pEnd, '&');
    }
    strOut.append(p, static_cast<size_t>(pEnd - p));
    return strOut;
}

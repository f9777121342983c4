/*
 * Holds the process-wide code page and the searches that walk whole characters under it. SetActive
 * turns a code page into a lead-byte table and a flag; the inline helpers read both, so a change
 * affects every later search. The initial values already describe UTF-8, so searches work before
 * SetFromLocale has run.
 */
#include "platform/codepage.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <string>

namespace codepage {

bool g_abLeadByte[256] = {};
bool g_bDoubleByte = false;

namespace {

ECodePage g_nActive = ECodePage::Utf8;

// Both ends are included, so nLast must stay below 256, the size of the table.
void SetLeadRange(unsigned nFirst, unsigned nLast)
{
    for (unsigned n = nFirst; n <= nLast; ++n)
        g_abLeadByte[n] = true;
}

// Letters are raised by ASCII arithmetic, so the result does not depend on the locale: "Shift_JIS"
// becomes "SHIFTJIS".
std::string Normalised(const char* psz)
{
    std::string str;
    for (; *psz; ++psz) {
        const char c = *psz;
        if (c == '-' || c == '_')
            continue;
        str += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return str;
}

}  // namespace

void SetActive(ECodePage nCodePage)
{
    g_nActive = nCodePage;
    g_bDoubleByte = nCodePage != ECodePage::Utf8 && nCodePage != ECodePage::SingleByte;
    // Without this, going from Gbk to ShiftJis would leave 0xA0 to 0xDF marked as lead bytes.
    std::memset(g_abLeadByte, 0, sizeof g_abLeadByte);
    switch (nCodePage) {
    case ECodePage::ShiftJis:
        SetLeadRange(0x81, 0x9F);
        SetLeadRange(0xE0, 0xFC);
        break;
    case ECodePage::Gbk:
    case ECodePage::Uhc:
    case ECodePage::Big5:
        SetLeadRange(0x81, 0xFE);
        break;
    case ECodePage::Utf8:
    case ECodePage::SingleByte:
        break;
    }
}

ECodePage GetActive()
{
    return g_nActive;
}

ECodePage FromCodeset(const char* pszCodeset)
{
    const std::string str = Normalised(pszCodeset ? pszCodeset : "");
    // A null name arrives here as an empty one. "ANSI_X3.4-1968" has lost its underscore and
    // hyphen by now.
    if (str.empty() || str == "UTF8" || str == "ANSIX3.41968" || str == "ASCII" || str == "USASCII")
        return ECodePage::Utf8;
    if (str == "SHIFTJIS" || str == "SJIS" || str == "CP932" || str == "WINDOWS31J" || str == "MSKANJI")
        return ECodePage::ShiftJis;
    if (str == "GBK" || str == "CP936")
        return ECodePage::Gbk;
    if (str == "UHC" || str == "CP949")
        return ECodePage::Uhc;
    if (str == "BIG5" || str == "CP950" || str == "BIG5HKSCS")
        return ECodePage::Big5;
    return ECodePage::SingleByte;
}

void SetFromLocale()
{
    // This must come before nl_langinfo, which reports on the locale currently set; null means the
    // environment's locale could not be set.
    const char* pszLocale = std::setlocale(LC_CTYPE, "");
    SetActive(pszLocale ? FromCodeset(nl_langinfo(CODESET)) : ECodePage::Utf8);
}

const char* FindCharByChars(const char* p, const char* pEnd, char c)
{
    for (; p < pEnd; p = NextChar(p, pEnd))
        if (*p == c)
            return p;
    return nullptr;
}

const char* FindFirstOfChars(const char* p, const char* pEnd, std::string_view chSet, const char** ppStop)
{
    while (p < pEnd) {
        if (IsLeadByte(static_cast<unsigned char>(*p))) {
            // Stopping on the lone lead byte makes *ppStop pEnd - 1, so a resumed scan sees it
            // together with its trail byte.
            if (p + 1 == pEnd)
                break;
            p += 2;
            continue;
        }
        if (chSet.find(*p) != std::string_view::npos) {
            *ppStop = pEnd;
            return p;
        }
        ++p;
    }
    *ppStop = p;
    return nullptr;
}

const char* FindLastChar(const char* p, const char* pEnd, char c)
{
    if (!IsDoubleByte())
        return static_cast<const char*>(memrchr(p, c, static_cast<size_t>(pEnd - p)));
    // A backward byte search could hit a trail byte: in ShiftJis 0x83 0x5C, the 0x5C is no
    // backslash.
    const char* pLast = nullptr;
    for (; p < pEnd; p = NextChar(p, pEnd))
        if (*p == c)
            pLast = p;
    return pLast;
}

int CompareChars(std::string_view strA, std::string_view strB)
{
    const char* pA = strA.data();
    const char* pAEnd = pA + strA.size();
    const char* pB = strB.data();
    const char* pBEnd = pB + strB.size();
    while (pA < pAEnd && pB < pBEnd) {
        const char* pANext = NextChar(pA, pAEnd);
        const char* pBNext = NextChar(pB, pBEnd);
        // The bytes 0x83 0x41 give 0x8341, which sorts after the single byte 0xB1.
        unsigned nA = 0;
        for (const char* q = pA; q < pANext; ++q)
            nA = (nA << 8) | static_cast<unsigned char>(*q);
        unsigned nB = 0;
        for (const char* q = pB; q < pBNext; ++q)
            nB = (nB << 8) | static_cast<unsigned char>(*q);
        if (nA != nB)
            return nA < nB ? -1 : 1;
        pA = pANext;
        pB = pBNext;
    }
    if (pA < pAEnd)
        return 1;
    return pB < pBEnd ? -1 : 0;
}

}  // namespace codepage

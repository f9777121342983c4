#pragma once

#include "platform/find_bytes.h"

#include <cstddef>
#include <cstring>
#include <string_view>

// Byte-wise multibyte helpers. One process-wide code page decides what a character is: under a
// double-byte code page a lead byte and the byte after it are one character, so a trail byte never
// matches a markup character. Every search starts at a character boundary.
namespace codepage {

enum class ECodePage {
    Utf8,        // also the C and POSIX locales; every markup byte stands for itself
    SingleByte,  // any other single-byte character set
    ShiftJis,    // CP932
    Gbk,         // CP936
    Uhc,         // CP949
    Big5,        // CP950
};

// Makes nCodePage the active code page for the whole process.
void SetActive(ECodePage nCodePage);
ECodePage GetActive();

// Makes a code page active for as long as it lives, and the one active before it again when it goes.
class CScope {
public:
    explicit CScope(ECodePage nCodePage) : m_nPrevious(GetActive()) { SetActive(nCodePage); }
    CScope(const CScope&) = delete;
    CScope& operator=(const CScope&) = delete;
    ~CScope() { SetActive(m_nPrevious); }

private:
    ECodePage m_nPrevious;
};

// Chooses the code page from the character set of the LC_CTYPE locale; call once at start.
void SetFromLocale();
// The code page that the character set name pszCodeset (as nl_langinfo(CODESET) gives it) maps to.
ECodePage FromCodeset(const char* pszCodeset);

extern bool g_abLeadByte[256];
extern bool g_bDoubleByte;

// True when the active code page has lead bytes, so searches must walk characters.
inline bool IsDoubleByte()
{
    return g_bDoubleByte;
}

// True when c starts a two-byte character under the active code page.
inline bool IsLeadByte(unsigned char c)
{
    return g_abLeadByte[c];
}

// The position after the character at p (p < pEnd); a lead byte at pEnd - 1 is a character alone.
inline const char* NextChar(const char* p, const char* pEnd)
{
    return (IsLeadByte(static_cast<unsigned char>(*p)) && p + 1 < pEnd) ? p + 2 : p + 1;
}

// FindChar by whole characters: what it does under a double-byte code page.
const char* FindCharByChars(const char* p, const char* pEnd, char c);

// The first character c (a single-byte character) in [p, pEnd), or nullptr. Mostly asked of a few
// bytes of markup, where a call to the library search costs more than the search.
inline const char* FindChar(const char* p, const char* pEnd, char c)
{
    if (IsDoubleByte())
        return FindCharByChars(p, pEnd, c);
    // The first bytes sixteen at a time inline, as the character is mostly near; the library search
    // for the rest of a long range.
    const char* pNear = pEnd - p > 64 ? p + 64 : pEnd;
    if (const char* pHit = FindByte(p, pNear, c, c, c))
        return pHit;
    return pNear < pEnd ? static_cast<const char*>(std::memchr(pNear, c, static_cast<size_t>(pEnd - pNear))) : nullptr;
}
// FindFirstOf by whole characters, for any set: what it does under a double-byte code page.
const char* FindFirstOfChars(const char* p, const char* pEnd, std::string_view chSet, const char** ppStop);

// The first of the characters in chSet (at most three) in [p, pEnd), or nullptr. *ppStop receives
// where the scan stopped: pEnd, or pEnd - 1 when the range ends on a lead byte whose trail byte is
// still to come. A scan resumed from *ppStop sees the same characters. The reader calls this for
// every piece of markup, so the byte search of single-byte code pages is inline.
inline const char* FindFirstOf(const char* p, const char* pEnd, std::string_view chSet, const char** ppStop)
{
    if (IsDoubleByte() || chSet.empty() || chSet.size() > 3)
        return FindFirstOfChars(p, pEnd, chSet, ppStop);
    *ppStop = pEnd;
    const char c1 = chSet.size() > 1 ? chSet[1] : chSet[0];
    return FindByte(p, pEnd, chSet[0], c1, chSet.size() > 2 ? chSet[2] : c1);
}

// The last character c in [p, pEnd), or nullptr.
const char* FindLastChar(const char* p, const char* pEnd, char c);

// Compare by whole characters: what it does under a double-byte code page.
int CompareChars(std::string_view strA, std::string_view strB);

// Orders two strings character by character, each character an unsigned value (lead byte high);
// a prefix sorts first. Negative, zero or positive. Names mostly differ in their first bytes.
inline int Compare(std::string_view strA, std::string_view strB)
{
    if (IsDoubleByte())
        return CompareChars(strA, strB);
    const size_t nCommon = strA.size() < strB.size() ? strA.size() : strB.size();
    const size_t nFirst = nCommon < 8 ? nCommon : 8;
    for (size_t i = 0; i < nFirst; ++i)
        if (strA[i] != strB[i])
            return static_cast<unsigned char>(strA[i]) < static_cast<unsigned char>(strB[i]) ? -1 : 1;
    if (nCommon > nFirst) {
        const int n = std::memcmp(strA.data() + nFirst, strB.data() + nFirst, nCommon - nFirst);
        if (n != 0)
            return n;
    }
    return strA.size() < strB.size() ? -1 : (strA.size() > strB.size() ? 1 : 0);
}

// Space, tab, line feed, vertical tab, form feed and carriage return; no byte at or above 0x80.
inline bool IsWhiteSpace(unsigned char c)
{
    return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

}  // namespace codepage

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-16 to UTF-8 without iconv, for the common wide input: iconv takes a call per character's worth
// of table lookups, where text mostly in the ASCII range goes sixteen code units at a time here.
namespace utf16 {

// Why a conversion stopped.
enum class EStop {
    Done,        // all the input was converted
    Invalid,     // *ppIn stands at a surrogate that has no partner (iconv's EILSEQ)
    Incomplete,  // *ppIn stands at a code unit or surrogate pair that the input's end cuts short (EINVAL)
    Full,        // no room at *ppOut for the next character (E2BIG)
};

// Converts the UTF-16 code units at *ppIn (*pnIn bytes, big-endian when bBigEndian) to UTF-8 at
// *ppOut (room for *pnOut bytes), moving all four on past what it converted, exactly as iconv from
// "UTF-16LE" or "UTF-16BE" to "UTF-8" does: every unit but a surrogate is one character (a
// byte-order mark included), a high surrogate and the low one after it are one, and where it
// stops is where iconv stops, for the same reason.
EStop ToUtf8(bool bBigEndian, const char** ppIn, size_t* pnIn, char** ppOut, size_t* pnOut);

// A place in the conversion of a whole UTF-16 input, as a converted file converts it: the offset of
// a source byte and of the converted byte made from it.
struct SPosition {
    uint64_t nSource = 0;
    uint64_t nConverted = 0;
};

// Moves at on through strWide, the whole of an input's UTF-16 units from where its conversion began
// (big-endian when bBigEndian), converting as a converted file does (a unit that cannot be converted
// gives U+FFFD for each of its bytes, one cut short by the end of the input U+FFFD for its first
// byte, after which the rest is converted again), until the source reaches nSourceTo or the
// converted bytes reach nConvertedTo. nSourceTo is the end of the input or a unit that is no low
// surrogate; nConvertedTo lies between two characters. The converted bytes are appended to
// pstrOut when it is given.
void Advance(bool bBigEndian, std::string_view strWide, SPosition& at, uint64_t nSourceTo, uint64_t nConvertedTo,
             std::string* pstrOut = nullptr);

// The first byte of the UTF-8 form of the character at p (one code unit, or two for a surrogate
// pair; pEnd - p >= 2), as the conversion makes it.
unsigned char FirstUtf8Byte(bool bBigEndian, const char* p, const char* pEnd);

}  // namespace utf16

#pragma once

#include <cstddef>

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

}  // namespace utf16

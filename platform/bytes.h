#pragma once

#include "platform/codepage.h"

#include <string>
#include <string_view>

// Byte-string helpers on top of the active code page.

// A byte of value 0x20 or below; bytes 0x80 to 0xFF are never blank.
inline bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// True when every byte of str is blank (also for an empty str).
bool IsAllBlank(std::string_view str);

// Trimmed for a str that may hold white space at either end.
std::string_view TrimmedEnds(std::string_view str);

// The part of str without trailing, then leading, white space, walked by whole characters.
inline std::string_view Trimmed(std::string_view str)
{
    // Most names and values begin and end with something else; a trail byte is never white space,
    // so a last byte that is none settles the end under every code page.
    if (str.empty() || (!codepage::IsWhiteSpace(static_cast<unsigned char>(str.front())) &&
                        !codepage::IsWhiteSpace(static_cast<unsigned char>(str.back()))))
        return str;
    return TrimmedEnds(str);
}


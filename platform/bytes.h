#pragma once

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

// The part of str without trailing, then leading, white space, walked by whole characters.
std::string_view Trimmed(std::string_view str);

// Removes trailing, then leading, white space from str in place.
void Trim(std::string& str);

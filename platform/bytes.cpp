/*
 * Tests and trims byte strings in place: the view returned points into the caller's buffer, so it
 * is valid no longer than that buffer.
 */
#include "platform/bytes.h"

#include "platform/codepage.h"

bool IsAllBlank(std::string_view str)
{
    for (const char c : str)
        if (!IsBlank(c))
            return false;
    return true;
}

std::string_view TrimmedEnds(std::string_view str)
{
    const char* p = str.data();
    const char* pEnd = p + str.size();
    if (!codepage::IsDoubleByte()) {
        while (pEnd > p && codepage::IsWhiteSpace(static_cast<unsigned char>(pEnd[-1])))
            --pEnd;
        while (p < pEnd && codepage::IsWhiteSpace(static_cast<unsigned char>(*p)))
            ++p;
        return std::string_view(p, static_cast<size_t>(pEnd - p));
    }
    // A trail byte is never white space, so only a forward walk finds where the last character ends.
    const char* pContentEnd = p;
    for (const char* q = p; q < pEnd;) {
        const char* pNext = codepage::NextChar(q, pEnd);
        // A lead byte alone at the end also steps by one, yet counts as content. For 0x83 0x41
        // 0x20 under ShiftJis, pContentEnd stops after 0x41.
        if (pNext - q > 1 || !codepage::IsWhiteSpace(static_cast<unsigned char>(*q)))
            pContentEnd = pNext;
        q = pNext;
    }
    // If all is white space, pContentEnd is still p, giving an empty view.
    while (p < pContentEnd && codepage::IsWhiteSpace(static_cast<unsigned char>(*p)))
        ++p;
    return std::string_view(p, static_cast<size_t>(pContentEnd - p));
}

#pragma once

#include "platform/codepage.h"

#include <string_view>

// How the reader's parts read a tag token.

// Where the name of the tag strToken (beginning with "<") ends: at its first space, or else before
// its last byte and a "/" in front of it.
inline size_t TagNameEnd(std::string_view strToken)
{
    const char* pSpace = codepage::FindChar(strToken.data(), strToken.data() + strToken.size(), ' ');
    if (pSpace)
        return static_cast<size_t>(pSpace - strToken.data());
    size_t nEnd = strToken.size() - 1;
    if (nEnd >= 2 && strToken[nEnd - 1] == '/')
        --nEnd;
    return nEnd;
}

// The name of the tag strToken; empty when nothing stands between "<" and its end.
inline std::string_view TagName(std::string_view strToken)
{
    const size_t nEnd = TagNameEnd(strToken);
    return strToken.substr(1, nEnd > 1 ? nEnd - 1 : 0);
}

// Comments, declarations, processing instructions and CDATA sections: "<!" or "<?".
inline bool IsMarkupDeclaration(std::string_view strToken)
{
    return strToken.size() >= 2 && (strToken[1] == '!' || strToken[1] == '?');
}

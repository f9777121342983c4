/*
 * Builds the exception text for failed file operations and gives files a default Read made of
 * their own Peek and Skip.
 */
#include "fileio/xml_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

CFileError::CFileError(std::string strPath, std::string strReason)
    : std::runtime_error(strPath + ": " + strReason), m_strPath(std::move(strPath)), m_strReason(std::move(strReason))
{
}

size_t CXmlFile::Read(void* pBuffer, size_t nCount)
{
    size_t nDone = 0;
    while (nDone < nCount) {
        // Asking for one byte takes whatever is at hand; an empty view means end of file, hence a
        // short count.
        const std::string_view strAhead = Peek(1);
        if (strAhead.empty())
            break;
        const size_t nTake = std::min(strAhead.size(), nCount - nDone);
        std::memcpy(static_cast<char*>(pBuffer) + nDone, strAhead.data(), nTake);
        Skip(nTake);
        nDone += nTake;
    }
    return nDone;
}

/*
 * Keeps a whole file in one string, with a single position shared by reading and writing. Peek
 * shows the bytes ahead without consuming them, Skip moves past them, and Read does both. A fail
 * offset makes reads and writes throw as a failing disk would.
 */
#include "fileio/xml_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

CMemoryFile::CMemoryFile(std::string strContent, std::string strName)
    : m_strContent(std::move(strContent)), m_strName(std::move(strName))
{
}

void CMemoryFile::CheckOpen() const
{
    if (m_bClosed)
        throw CFileError(m_strName, std::strerror(EBADF));
}

std::string_view CMemoryFile::Peek(size_t nMin)
{
    CheckOpen();
    const size_t nEnd = m_strContent.size();
    const size_t nLimit = static_cast<size_t>(std::min<uint64_t>(nEnd, m_nFailAfter));
    // Throws only where the fail offset cuts content short: with 10 bytes, offset 4 and position
    // 3, Peek(1) succeeds and Peek(2) throws. At the real end the view is just shorter, or empty.
    if (m_nPos + nMin > nLimit && nLimit < nEnd)
        throw CFileError(m_strName, std::strerror(EIO));
    // The bytes before the position count as let go of, as a disk file's buffer lets go of them.
    m_places.CountTo(m_strContent.data(), 0, m_nPos);
    size_t nAvail = nLimit - m_nPos;
    if (m_nPieceSize != 0)
        nAvail = std::min(nAvail, std::max(nMin, m_nPieceSize));
    return std::string_view(m_strContent).substr(m_nPos, nAvail);
}

void CMemoryFile::Skip(size_t nCount)
{
    m_nPos += nCount;
}

size_t CMemoryFile::Read(void* pBuffer, size_t nCount)
{
    const std::string_view strAhead = Peek(1);
    const size_t nTake = std::min(strAhead.size(), nCount);
    std::memcpy(pBuffer, strAhead.data(), nTake);
    Skip(nTake);
    return nTake;
}

void CMemoryFile::Write(const void* pData, size_t nCount)
{
    CheckOpen();
    // The inner minimum keeps the subtraction from wrapping once the position is past the fail
    // offset. At position 6 with offset 8, writing 5 bytes stores 2, then throws.
    const size_t nAllowed = static_cast<size_t>(std::min<uint64_t>(nCount, m_nFailAfter - std::min<uint64_t>(m_nFailAfter, m_nPos)));
    if (m_nPos + nAllowed > m_strContent.size())
        m_strContent.resize(m_nPos + nAllowed);
    m_strContent.replace(m_nPos, nAllowed, static_cast<const char*>(pData), nAllowed);
    m_nPos += nAllowed;
    if (nAllowed < nCount)
        throw CFileError(m_strName, std::strerror(ENOSPC));
}

uint64_t CMemoryFile::GetPosition() const
{
    CheckOpen();
    return m_nPos;
}

void CMemoryFile::Seek(uint64_t nOffset)
{
    CheckOpen();
    m_nPos = static_cast<size_t>(std::min<uint64_t>(nOffset, m_strContent.size()));
    m_places.Restart(m_nPos);
}

void CMemoryFile::Truncate()
{
    CheckOpen();
    m_strContent.resize(m_nPos);
}

std::string_view CMemoryFile::MapRest()
{
    CheckOpen();
    // An empty view leaves the reading to Peek, which can raise the failure.
    if (m_nFailAfter != UINT64_MAX)
        return {};
    return std::string_view(m_strContent).substr(std::min(m_nPos, m_strContent.size()));
}

SPlace CMemoryFile::GetPlace(uint64_t nOffset)
{
    return m_places.PlaceOf(m_strContent.data(), 0, nOffset);
}

void CMemoryFile::Close()
{
    m_bClosed = true;
}

#include "fileio/xml_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads and writes go to the system in blocks of this size.
constexpr size_t g_nBlockSize = 128 * g_nReadChunkSize;

}  // namespace

CFileError::CFileError(std::string strPath, std::string strReason)
    : std::runtime_error(strPath + ": " + strReason), m_strPath(std::move(strPath)), m_strReason(std::move(strReason))
{
}

CDiskFile::~CDiskFile()
{
    if (m_nFd >= 0)
        Release();
}

void CDiskFile::Fail(int nError) const
{
    throw CFileError(m_strPath, std::strerror(nError));
}

void CDiskFile::CheckOpen() const
{
    if (m_nFd < 0)
        Fail(EBADF);
}

void CDiskFile::Open(const std::string& strPath, unsigned nOpenFlags, const std::string& strName)
{
    if (m_nFd >= 0)
        Close();
    m_strPath = strName.empty() ? strPath : strName;
    m_bWriting = (nOpenFlags & modeWrite) != 0;
    int nFlags = m_bWriting ? O_WRONLY : O_RDONLY;
    if (nOpenFlags & modeCreate)
        nFlags |= (nOpenFlags & modeExclusive) ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
    const int nFd = ::open(strPath.c_str(), nFlags | O_CLOEXEC, 0666);
    if (nFd < 0)
        Fail(errno);
    struct stat st {};
    if (!m_bWriting && ::fstat(nFd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(nFd);
        Fail(EISDIR);
    }
    Attach(nFd, true);
}

void CDiskFile::OpenStandardOutput(const std::string& strName)
{
    if (m_nFd >= 0)
        Close();
    m_strPath = strName;
    m_bWriting = true;
    Attach(STDOUT_FILENO, false);
}

void CDiskFile::Attach(int nFd, bool bOwnFd)
{
    m_nFd = nFd;
    m_bOwnFd = bOwnFd;
    m_bAtEnd = false;
    m_strBuffer.clear();
    m_nBufferLen = 0;
    m_nBufferPos = 0;
    m_nBufferStart = 0;
}

std::string_view CDiskFile::Peek(size_t nMin)
{
    CheckOpen();
    if (m_bWriting)
        Fail(EBADF);
    if (m_nBufferLen - m_nBufferPos >= nMin || m_bAtEnd)
        return std::string_view(m_strBuffer.data() + m_nBufferPos, m_nBufferLen - m_nBufferPos);
    // Keep the bytes not yet taken at the front and fill up behind them. The buffer keeps its size,
    // so it is cleared once rather than at every refill.
    std::memmove(m_strBuffer.data(), m_strBuffer.data() + m_nBufferPos, m_nBufferLen - m_nBufferPos);
    m_nBufferLen -= m_nBufferPos;
    m_nBufferStart += m_nBufferPos;
    m_nBufferPos = 0;
    if (m_fnProgress)
        m_fnProgress(m_nBufferStart);
    if (m_strBuffer.size() < std::max(g_nBlockSize, nMin))
        m_strBuffer.resize(std::max(g_nBlockSize, nMin));
    while (m_nBufferLen < nMin && !m_bAtEnd) {
        const ssize_t nRead = ::read(m_nFd, m_strBuffer.data() + m_nBufferLen, m_strBuffer.size() - m_nBufferLen);
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        m_nBufferLen += static_cast<size_t>(nRead);
        m_bAtEnd = nRead == 0;
    }
    return std::string_view(m_strBuffer.data(), m_nBufferLen);
}

void CDiskFile::Skip(size_t nCount)
{
    m_nBufferPos += nCount;
}

size_t CDiskFile::Read(void* pBuffer, size_t nCount)
{
    size_t nDone = 0;
    while (nDone < nCount) {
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

void CDiskFile::WriteThrough(const char* pData, size_t nCount)
{
    if (m_fnProgress && nCount > 0)
        m_fnProgress(m_nBufferStart);
    size_t nDone = 0;
    while (nDone < nCount) {
        const ssize_t nWritten = ::write(m_nFd, pData + nDone, nCount - nDone);
        if (nWritten < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        nDone += static_cast<size_t>(nWritten);
        m_nBufferStart += static_cast<uint64_t>(nWritten);
    }
}

void CDiskFile::Flush()
{
    const uint64_t nStart = m_nBufferStart;
    try {
        WriteThrough(m_strBuffer.data(), m_strBuffer.size());
    } catch (const CFileError&) {
        m_strBuffer.erase(0, static_cast<size_t>(m_nBufferStart - nStart));
        throw;
    }
    m_strBuffer.clear();
}

void CDiskFile::Write(const void* pData, size_t nCount)
{
    CheckOpen();
    if (!m_bWriting)
        Fail(EBADF);
    if (nCount >= g_nBlockSize) {
        // A block of its own goes to the system as it is, after what waits before it.
        Flush();
        WriteThrough(static_cast<const char*>(pData), nCount);
        return;
    }
    m_strBuffer.append(static_cast<const char*>(pData), nCount);
    if (m_strBuffer.size() >= g_nBlockSize)
        Flush();
}

uint64_t CDiskFile::GetPosition() const
{
    CheckOpen();
    return m_bWriting ? m_nBufferStart + m_strBuffer.size() : m_nBufferStart + m_nBufferPos;
}

void CDiskFile::Seek(uint64_t nOffset)
{
    CheckOpen();
    if (!m_bWriting && nOffset >= m_nBufferStart && nOffset <= m_nBufferStart + m_nBufferLen) {
        m_nBufferPos = static_cast<size_t>(nOffset - m_nBufferStart);
        return;
    }
    if (m_bWriting)
        Flush();
    if (::lseek(m_nFd, static_cast<off_t>(nOffset), SEEK_SET) < 0)
        Fail(errno);
    m_nBufferLen = 0;
    m_nBufferPos = 0;
    m_nBufferStart = nOffset;
    m_bAtEnd = false;
}

int CDiskFile::Release()
{
    const int nResult = m_bOwnFd ? ::close(m_nFd) : 0;
    m_nFd = -1;
    m_strBuffer.clear();
    m_nBufferLen = 0;
    m_nBufferPos = 0;
    return nResult;
}

void CDiskFile::Close()
{
    if (m_nFd < 0)
        return;
    if (m_bWriting) {
        try {
            Flush();
        } catch (const CFileError&) {
            Release();
            throw;
        }
    }
    if (Release() != 0 && m_bWriting)
        Fail(errno);
}

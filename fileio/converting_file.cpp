#include "fileio/converting_file.h"

#include "fileio/utf16.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// The converted bytes are held a block at a time, as a disk file holds its bytes.
constexpr size_t g_nBufferSize = 128 * g_nReadChunkSize;
// The buffer's size at the first fill.
constexpr size_t g_nFirstBufferSize = 8 * g_nReadChunkSize;
// A conversion step starts only with this much room: enough for a few characters, or the
// replacements of a code unit.
constexpr size_t g_nRoom = 64;
// The first bytes in which an XML declaration is looked for.
constexpr size_t g_nDeclarationLimit = 1024;

const iconv_t g_cdNone = reinterpret_cast<iconv_t>(-1);
// What stands for the descriptor of a conversion made without iconv.
const iconv_t g_cdOwn = nullptr;

bool StartsWith(std::string_view str, std::string_view strStart)
{
    return str.substr(0, strStart.size()) == strStart;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of the encoding pseudo-attribute in strDeclaration (from "<?xml" to before "?>"), or
// nothing when it has none; bFound says which.
std::string_view DeclaredName(std::string_view strDeclaration, bool& bFound)
{
    bFound = false;
    for (size_t nAt = strDeclaration.find("encoding"); nAt != std::string_view::npos;
         nAt = strDeclaration.find("encoding", nAt + 1)) {
        if (!IsSpace(strDeclaration[nAt - 1]))
            continue;
        size_t n = nAt + 8;
        while (n < strDeclaration.size() && IsSpace(strDeclaration[n]))
            ++n;
        if (n >= strDeclaration.size() || strDeclaration[n] != '=')
            continue;
        ++n;
        while (n < strDeclaration.size() && IsSpace(strDeclaration[n]))
            ++n;
        if (n >= strDeclaration.size() || (strDeclaration[n] != '"' && strDeclaration[n] != '\''))
            return {};
        const size_t nEnd = strDeclaration.find(strDeclaration[n], n + 1);
        if (nEnd == std::string_view::npos)
            return {};
        bFound = true;
        return strDeclaration.substr(n + 1, nEnd - n - 1);
    }
    return {};
}

std::string Upper(std::string_view str)
{
    std::string strUpper(str);
    for (char& c : strUpper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return strUpper;
}

// An encoding name as XML writes one: a letter, then letters, digits, ".", "_" and "-". Anything
// else would reach iconv's own syntax ("//" suffixes, the locale's empty name).
bool IsEncodingName(std::string_view str)
{
    if (str.empty() || !std::isalpha(static_cast<unsigned char>(str[0])))
        return false;
    return std::all_of(str.begin(), str.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

}  // namespace

SEncoding SniffEncoding(CXmlFile* pFile)
{
    SEncoding encoding;
    const std::string_view str = pFile->Peek(4);
    auto Found = [&](SEncoding::EForm nForm, const char* pszName, size_t nUnitSize, size_t nMark) {
        encoding.nForm = nForm;
        encoding.strName = pszName;
        encoding.nUnitSize = nUnitSize;
        pFile->Skip(nMark);
        return encoding;
    };
    using EForm = SEncoding::EForm;
    // A byte-order mark, longest first: a UTF-32 LE mark begins as a UTF-16 LE one.
    if (StartsWith(str, "\xEF\xBB\xBF"))
        return Found(EForm::Utf8, "UTF-8", 1, 3);
    if (StartsWith(str, std::string_view("\xFF\xFE\0\0", 4)))
        return Found(EForm::Converted, "UTF-32LE", 4, 4);
    if (StartsWith(str, std::string_view("\0\0\xFE\xFF", 4)))
        return Found(EForm::Converted, "UTF-32BE", 4, 4);
    if (StartsWith(str, "\xFF\xFE"))
        return Found(EForm::Converted, "UTF-16LE", 2, 2);
    if (StartsWith(str, "\xFE\xFF"))
        return Found(EForm::Converted, "UTF-16BE", 2, 2);
    // "<" as the first character of a file in a wider form.
    if (StartsWith(str, std::string_view("<\0\0\0", 4)))
        return Found(EForm::Converted, "UTF-32LE", 4, 0);
    if (StartsWith(str, std::string_view("\0\0\0<", 4)))
        return Found(EForm::Converted, "UTF-32BE", 4, 0);
    if (StartsWith(str, std::string_view("<\0", 2)))
        return Found(EForm::Converted, "UTF-16LE", 2, 0);
    if (StartsWith(str, std::string_view("\0<", 2)))
        return Found(EForm::Converted, "UTF-16BE", 2, 0);
    if (!StartsWith(str, "<?xm"))
        return encoding;
    const std::string_view strHead = pFile->Peek(g_nDeclarationLimit).substr(0, g_nDeclarationLimit);
    const size_t nEnd = strHead.find("?>");
    if (!StartsWith(strHead, "<?xml") || nEnd == std::string_view::npos || !IsSpace(strHead[5]))
        return encoding;
    bool bFound = false;
    const std::string_view strName = DeclaredName(strHead.substr(0, nEnd), bFound);
    if (!bFound)
        return encoding;
    const std::string strUpper = Upper(strName);
    if (strUpper == "UTF-8" || strUpper == "UTF8")
        return Found(EForm::Utf8, "UTF-8", 1, 0);
    // A file whose declaration can be read byte by byte is in no wide form, whatever it says.
    for (const char* pszWide : {"UTF-16", "UTF16", "UTF-32", "UTF32", "UCS-2", "UCS2", "UCS-4", "UCS4"})
        if (StartsWith(strUpper, pszWide))
            return encoding;
    const std::string strDeclared(strName);
    return Found(IsEncodingName(strDeclared) && CConvertingFile::Knows(strDeclared) ? EForm::Converted : EForm::Unknown,
                 strDeclared.c_str(), 1, 0);
}

bool CConvertingFile::Knows(const std::string& strEncoding)
{
    const iconv_t cd = iconv_open("UTF-8", strEncoding.c_str());
    if (cd == g_cdNone)
        return false;
    iconv_close(cd);
    return true;
}

CConvertingFile::CConvertingFile(CXmlFile* pSource, const SEncoding& encoding, std::string strName, size_t nBufferSize)
    : m_pSource(pSource),
      m_strName(std::move(strName)),
      m_cd(g_cdNone),
      m_nUnitSize(std::max<size_t>(1, encoding.nUnitSize)),
      m_nSourceStart(pSource->GetPosition()),
      m_nBufferGoal(nBufferSize ? std::max(nBufferSize, 2 * g_nRoom) : g_nBufferSize),
      m_nBufferAim(std::min(m_nBufferGoal, g_nFirstBufferSize))
{
    const std::string strUpper = Upper(encoding.strName);
    if (strUpper == "UTF-16LE")
        m_nWide = EWide::Utf16Le;
    else if (strUpper == "UTF-16BE")
        m_nWide = EWide::Utf16Be;
    // UTF-16 is converted here, without the memory an iconv descriptor holds, which counts when a
    // read in runs makes a conversion for each run.
    m_cd = m_nWide != EWide::None ? g_cdOwn : iconv_open("UTF-8", encoding.strName.c_str());
    if (m_cd == g_cdNone)
        Fail(errno);
}

CConvertingFile::~CConvertingFile()
{
    if (m_cd != g_cdNone && m_cd != g_cdOwn)
        iconv_close(static_cast<iconv_t>(m_cd));
}

void CConvertingFile::Fail(int nError) const
{
    throw CFileError(m_strName, std::strerror(nError));
}

void CConvertingFile::AddReplacements(size_t nCount)
{
    for (size_t i = 0; i < nCount; ++i) {
        std::memcpy(m_pBuffer.get() + m_nBufferLen, "\xEF\xBF\xBD", 3);
        m_nBufferLen += 3;
    }
}

void CConvertingFile::Grow(size_t nSize)
{
    // Left as it comes: every byte is written before it is read.
    std::unique_ptr<char[]> pBuffer(new char[nSize]);
    if (m_nBufferLen > 0)
        std::memcpy(pBuffer.get(), m_pBuffer.get(), m_nBufferLen);
    m_pBuffer = std::move(pBuffer);
    m_nBufferSize = nSize;
}

bool CConvertingFile::Convert(const char** ppIn, size_t* pnIn, char** ppOut, size_t* pnOut, int& nError)
{
    if (m_nWide != EWide::None) {
        switch (utf16::ToUtf8(m_nWide == EWide::Utf16Be, ppIn, pnIn, ppOut, pnOut)) {
        case utf16::EStop::Done:
            return true;
        case utf16::EStop::Invalid:
            nError = EILSEQ;
            return false;
        case utf16::EStop::Incomplete:
            nError = EINVAL;
            return false;
        case utf16::EStop::Full:
            nError = E2BIG;
            return false;
        }
    }
    char* pIn = const_cast<char*>(*ppIn);
    const size_t nResult = iconv(static_cast<iconv_t>(m_cd), &pIn, pnIn, ppOut, pnOut);
    nError = errno;
    *ppIn = pIn;
    return nResult != static_cast<size_t>(-1);
}

void CConvertingFile::Fill()
{
    const iconv_t cd = static_cast<iconv_t>(m_cd);
    while (!m_bAtEnd && m_nBufferSize - m_nBufferLen >= g_nRoom) {
        const std::string_view strIn = m_pSource->Peek(m_nNeed);
        char* pOut = m_pBuffer.get() + m_nBufferLen;
        size_t nOut = m_nBufferSize - m_nBufferLen;
        if (strIn.empty()) {
            // A stateful encoding goes back to its first state, which may take a few bytes.
            if (cd != g_cdOwn)
                iconv(cd, nullptr, nullptr, &pOut, &nOut);
            m_nBufferLen = static_cast<size_t>(pOut - m_pBuffer.get());
            m_bAtEnd = true;
            return;
        }
        if (strIn.size() < m_nNeed) {
            // The file ends within a sequence: its first byte is passed over, and the rest tried again.
            m_pSource->Skip(1);
            AddReplacements(1);
            m_nNeed = 1;
            continue;
        }
        const char* pIn = strIn.data();
        size_t nIn = strIn.size();
        int nError = 0;
        const bool bWhole = Convert(&pIn, &nIn, &pOut, &nOut, nError);
        const size_t nTaken = strIn.size() - nIn;
        m_pSource->Skip(nTaken);
        const size_t nMade = static_cast<size_t>(pOut - m_pBuffer.get()) - m_nBufferLen;
        m_nBufferLen += nMade;
        m_nNeed = 1;
        if (bWhole)
            continue;
        if (nError == EILSEQ) {
            const size_t nOver = std::min(m_nUnitSize, nIn);
            if (m_nBufferSize - m_nBufferLen < 3 * nOver)
                return;  // the replacements go in at the next fill, which makes room first
            m_pSource->Skip(nOver);
            AddReplacements(nOver);
        } else if (nError == EINVAL) {
            m_nNeed = nIn + 1;  // a sequence begun at the end of the bytes at hand
        } else if (nError == E2BIG) {
            if (nTaken == 0 && nMade == 0)
                Grow(m_nBufferSize * 2);  // a character longer than the room
            return;
        } else {
            Fail(nError);
        }
    }
}

std::string_view CConvertingFile::Peek(size_t nMin)
{
    if (m_cd == g_cdNone)
        Fail(EBADF);
    if (m_nBufferLen - m_nBufferPos >= nMin || m_bAtEnd)
        return std::string_view(m_pBuffer.get() + m_nBufferPos, m_nBufferLen - m_nBufferPos);
    m_places.CountTo(m_pBuffer.get(), m_nBufferStart, m_nBufferStart + m_nBufferPos);
    if (m_nBufferPos > 0)
        std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nBufferPos, m_nBufferLen - m_nBufferPos);
    m_nBufferLen -= m_nBufferPos;
    m_nBufferStart += m_nBufferPos;
    m_nBufferPos = 0;
    if (m_nBufferSize < std::max(m_nBufferAim, nMin + g_nRoom))
        Grow(std::max(m_nBufferAim, nMin + g_nRoom));
    // The buffer starts small and grows with each refill: a read that takes only the first bytes
    // (as when the rest is read in runs that convert their own) has no more converted, and no more
    // read from the source, than it needs.
    m_nBufferAim = std::min(m_nBufferGoal, 2 * m_nBufferAim);
    while (m_nBufferLen < nMin && !m_bAtEnd)
        Fill();
    return std::string_view(m_pBuffer.get(), m_nBufferLen);
}

void CConvertingFile::Skip(size_t nCount)
{
    m_nBufferPos += nCount;
}

void CConvertingFile::Write(const void*, size_t)
{
    Fail(EBADF);
}

uint64_t CConvertingFile::GetPosition() const
{
    if (m_cd == g_cdNone)
        Fail(EBADF);
    return m_nBufferStart + m_nBufferPos;
}

void CConvertingFile::Truncate()
{
    Fail(EBADF);
}

bool CConvertingFile::SeekInBuffer(uint64_t nOffset)
{
    if (m_cd == g_cdNone)
        Fail(EBADF);
    m_places.Restart(nOffset);
    if (nOffset < m_nBufferStart || nOffset > m_nBufferStart + m_nBufferLen)
        return false;
    m_nBufferPos = static_cast<size_t>(nOffset - m_nBufferStart);
    return true;
}

void CConvertingFile::RestartAt(uint64_t nSourceOffset, uint64_t nOffset)
{
    m_pSource->Seek(m_nSourceStart + nSourceOffset);
    if (m_cd != g_cdOwn)
        iconv(static_cast<iconv_t>(m_cd), nullptr, nullptr, nullptr, nullptr);
    m_nNeed = 1;
    m_bAtEnd = false;
    m_nBufferLen = 0;
    m_nBufferPos = 0;
    m_nBufferStart = nOffset;
}

void CConvertingFile::Seek(uint64_t nOffset)
{
    if (SeekInBuffer(nOffset))
        return;
    RestartAt(0, 0);
    while (GetPosition() < nOffset) {
        const std::string_view strAhead = Peek(1);
        if (strAhead.empty())
            break;
        Skip(static_cast<size_t>(std::min<uint64_t>(strAhead.size(), nOffset - GetPosition())));
    }
    m_places.Restart(GetPosition());
}

std::string_view CConvertingFile::MapWide(bool* pbBigEndian)
{
    if (m_cd == g_cdNone)
        Fail(EBADF);
    if (m_nWide == EWide::None || m_pSource->HearsProgress())
        return {};
    // A source that cannot be mapped (a pipe, which cannot seek either) is converted as a stream.
    if (!m_pSource->CanMap())
        return {};
    *pbBigEndian = m_nWide == EWide::Utf16Be;
    // The source is mapped from where the conversion began, and goes on from where it was.
    const uint64_t nAt = m_pSource->GetPosition();
    m_pSource->Seek(m_nSourceStart);
    const std::string_view strWide = m_pSource->MapRest();
    m_pSource->Seek(nAt);
    return strWide;
}

void CConvertingFile::SeekWide(uint64_t nOffset, uint64_t nSourceOffset)
{
    if (!SeekInBuffer(nOffset))
        RestartAt(nSourceOffset, nOffset);
}

void CConvertingFile::Close()
{
    if (m_cd != g_cdNone && m_cd != g_cdOwn)
        iconv_close(static_cast<iconv_t>(m_cd));
    m_cd = g_cdNone;
    m_pBuffer.reset();
    m_nBufferSize = 0;
    m_nBufferLen = 0;
    m_nBufferPos = 0;
}

SPlace CConvertingFile::GetPlace(uint64_t nOffset)
{
    return m_places.PlaceOf(m_pBuffer.get(), m_nBufferStart, nOffset);
}

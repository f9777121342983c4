#pragma once

#include "fileio/xml_file.h"

#include <memory>
#include <string>
#include <string_view>

// How a file's bytes are to be read, as its first bytes tell.
struct SEncoding {
    enum class EForm {
        Undeclared,  // nothing said: the bytes as they stand, in the locale's code page
        Utf8,        // UTF-8 already, by its byte-order mark or its declaration
        Converted,   // another encoding that iconv knows, named in strName
        Unknown,     // a declared encoding that iconv does not know, as the file writes it in strName
    };
    EForm nForm = EForm::Undeclared;
    std::string strName;
    // The bytes of one code unit: a unit that cannot be converted is passed over whole.
    size_t nUnitSize = 1;
};

// The encoding of pFile, at the beginning of the file, from a byte-order mark, the UTF-16 or UTF-32
// form of "<", or the encoding of an XML declaration at its first byte. Moves past a byte-order mark
// and nothing else.
SEncoding SniffEncoding(CXmlFile* pFile);

// A file read converted to UTF-8 from the encoding of another, through iconv, a buffer at a time.
// Bytes that cannot be converted, an incomplete sequence at the end among them, become U+FFFD, one
// for each byte passed over. Offsets and places are those of the converted bytes. Read only.
class CConvertingFile : public CXmlFile {
public:
    // Reads pSource (not owned, and left open) from its position, whose bytes are in encoding.strName;
    // errors name strName. nBufferSize, when given, is what the converted bytes are held in at a
    // time, unless a longer look at them is asked for.
    CConvertingFile(CXmlFile* pSource, const SEncoding& encoding, std::string strName, size_t nBufferSize = 0);
    CConvertingFile(const CConvertingFile&) = delete;
    CConvertingFile& operator=(const CConvertingFile&) = delete;
    ~CConvertingFile() override;

    // True when iconv can convert from strEncoding to UTF-8.
    static bool Knows(const std::string& strEncoding);

    std::string_view Peek(size_t nMin = 1) override;
    void Skip(size_t nCount) override;
    // Fails: the file is read only.
    void Write(const void* pData, size_t nCount) override;
    using CXmlFile::Write;
    uint64_t GetPosition() const override;
    // Within the bytes at hand, or by converting again from the beginning. Places then count from
    // where it went, as from a beginning.
    void Seek(uint64_t nOffset) override;
    void Truncate() override;
    // Lets go of the conversion; the source stays open.
    void Close() override;
    SPlace GetPlace(uint64_t nOffset) override;
    // UTF-16 from a source that maps and does not report its progress (which comes from the
    // source's own fills): the source's bytes.
    std::string_view MapWide(bool* pbBigEndian) override;
    void SeekWide(uint64_t nOffset, uint64_t nSourceOffset) override;
    void ReleaseMapped(const char* pFrom, const char* pTo) override { m_pSource->ReleaseMapped(pFrom, pTo); }
    bool CopyMapped(const char* pFrom, size_t nCount, char* pOut) override
    {
        return m_pSource->CopyMapped(pFrom, nCount, pOut);
    }
    void HoldPlace(uint64_t nOffset) override { m_places.Hold(nOffset); }

private:
    // Moves the position to nOffset when the buffer holds it (true), restarting the count of places there.
    bool SeekInBuffer(uint64_t nOffset);
    // Starts the conversion again from nSourceOffset of the source, its output counted from nOffset.
    void RestartAt(uint64_t nSourceOffset, uint64_t nOffset);
    [[noreturn]] void Fail(int nError) const;
    // Converts from the source into the free room of the buffer until it is nearly full or the source ends.
    void Fill();
    // Makes the buffer nSize bytes, keeping the bytes at hand.
    void Grow(size_t nSize);
    // One step of the conversion, as iconv takes it: from *ppIn (*pnIn bytes) to *ppOut (room for
    // *pnOut), all four moved on past what it converted; false where it stopped short, with iconv's
    // reason in nError.
    bool Convert(const char** ppIn, size_t* pnIn, char** ppOut, size_t* pnOut, int& nError);
    // Adds U+FFFD for each of nCount bytes passed over.
    void AddReplacements(size_t nCount);

    CXmlFile* m_pSource;
    std::string m_strName;
    void* m_cd;  // the iconv descriptor; null for UTF-16, which needs none
    size_t m_nUnitSize;
    // UTF-16 is converted here, not through iconv.
    enum class EWide { None, Utf16Le, Utf16Be } m_nWide = EWide::None;
    uint64_t m_nSourceStart;  // where the converted bytes begin in the source
    size_t m_nNeed = 1;       // the source bytes the next conversion needs: more than 1 after an incomplete sequence
    bool m_bAtEnd = false;
    std::unique_ptr<char[]> m_pBuffer;  // converted bytes; room at the end for more
    size_t m_nBufferSize = 0;
    size_t m_nBufferGoal;  // the size it grows to
    size_t m_nBufferAim;   // the size it is made at the next fill
    size_t m_nBufferLen = 0;
    size_t m_nBufferPos = 0;
    uint64_t m_nBufferStart = 0;  // the converted offset of m_pBuffer's first byte
    CPlaceCounter m_places;
};

#pragma once

#include "fileio/place_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// The unit that the files' buffers are sized in: each holds a whole number of them.
constexpr size_t g_nReadChunkSize = 8192;

// A failed file operation: which file, and the system's reason.
class CFileError : public std::runtime_error {
public:
    CFileError(std::string strPath, std::string strReason);
    // The path of the file the operation was on.
    const std::string& GetPath() const { return m_strPath; }
    // The system's words for what went wrong.
    const std::string& GetReason() const { return m_strReason; }

private:
    std::string m_strPath;
    std::string m_strReason;
};

// A place in the input as read: lines count line feeds, columns count characters (under UTF-8 every
// byte that is not 0x80-0xBF starts one; under a double-byte code page a lead byte and its trail
// byte count once), both from 1. Zero where the place is not known.
struct SPlace {
    uint64_t nLine = 0;
    uint64_t nColumn = 0;
};

// The file object through which the reader, the writer and the Read command do all input and
// output. Bytes go through unchanged; positions are 64 bits. Every failure throws CFileError.
class CXmlFile {
public:
    virtual ~CXmlFile() = default;

    // Copies up to nCount bytes from the position into pBuffer and moves on; 0 at end of file. By
    // default through Peek and Skip.
    virtual size_t Read(void* pBuffer, size_t nCount);
    // The bytes from the position on that are at hand: at least nMin of them unless the file ends
    // first, and empty only at the end of the file. Valid until the next call on the file.
    virtual std::string_view Peek(size_t nMin = 1) = 0;
    // Moves the position on by nCount bytes of the last Peek.
    virtual void Skip(size_t nCount) = 0;
    // Writes all nCount bytes at the position.
    virtual void Write(const void* pData, size_t nCount) = 0;
    // The byte offset of the position from the beginning of the file.
    virtual uint64_t GetPosition() const = 0;
    // Moves the position to nOffset from the beginning of the file.
    virtual void Seek(uint64_t nOffset) = 0;
    // Ends the file at the position: whatever lay beyond it goes.
    virtual void Truncate() = 0;
    // Finishes and releases the file; pending output reaches the system or throws.
    virtual void Close() = 0;

    // The place of the byte at nOffset: one of the bytes of the last Peek, or the offset last held.
    // Places are asked for in the order of their offsets.
    virtual SPlace GetPlace(uint64_t nOffset) { (void)nOffset; return {}; }
    // Keeps the place of nOffset, one of the bytes of the last Peek, for GetPlace, even once the
    // file has moved past it (a tag longer than the buffer).
    virtual void HoldPlace(uint64_t nOffset) { (void)nOffset; }

    // The bytes from the position to the end of the file, all in memory at once, for a reader that
    // goes through them by itself (the position stays); empty when the file cannot show them so.
    // Valid until the file closes; may be read from several threads.
    virtual std::string_view MapRest() { return {}; }
    // Whether MapRest can show the file's bytes, wherever its position is: false for a pipe, which
    // cannot go back either.
    virtual bool CanMap() { return false; }
    // Lets the system take back the memory behind [pFrom, pTo), bytes of MapRest, which are read
    // again from the file if they are looked at. May be called from several threads.
    virtual void ReleaseMapped(const char* pFrom, const char* pTo)
    {
        (void)pFrom;
        (void)pTo;
    }
    // Copies the nCount bytes of MapRest at pFrom to pOut without touching the mapping, for a reader
    // that goes through the bytes once and would rather not have them mapped in (true), or does
    // nothing (false: read the mapping). May be called from several threads.
    virtual bool CopyMapped(const char* pFrom, size_t nCount, char* pOut)
    {
        (void)pFrom;
        (void)nCount;
        (void)pOut;
        return false;
    }

    // For a file converted from UTF-16 (big-endian when *pbBigEndian): its source's bytes from where
    // the conversion began (converted offset 0), all in memory at once, for a reader that converts
    // them itself as the file would (the position stays); empty when the file cannot show them so.
    // Valid until the file closes; may be read from several threads; ReleaseMapped takes them too.
    virtual std::string_view MapWide(bool* pbBigEndian)
    {
        (void)pbBigEndian;
        return {};
    }
    // Moves the position to nOffset, converted from the byte at nSourceOffset of MapWide's bytes,
    // with no conversion from the beginning. Places count from there, as after a Seek.
    virtual void SeekWide(uint64_t nOffset, uint64_t nSourceOffset)
    {
        (void)nSourceOffset;
        Seek(nOffset);
    }

    // Whether the file reports how far its reading has got, so that a reader of MapRest's bytes
    // should tell it through MappedProgress.
    virtual bool HearsProgress() const { return false; }
    // A reader of MapRest's bytes has got through them up to about nOffset (from the beginning of
    // the file): a file that reports its progress reports it. Called from the thread that reads
    // from the file; may throw to stop the work, as the file's own reports may.
    virtual void MappedProgress(uint64_t nOffset) { (void)nOffset; }

    void Write(std::string_view str) { Write(str.data(), str.size()); }
};

// A file on disk, read and written through a buffer of its own.
class CDiskFile : public CXmlFile {
public:
    enum : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeCreate = 0x1000,
        modeExclusive = 0x2000,  // with modeCreate: fails when the file exists already
    };

    CDiskFile();
    CDiskFile(const CDiskFile&) = delete;
    CDiskFile& operator=(const CDiskFile&) = delete;
    ~CDiskFile() override;

    // Opens strPath: modeRead reads an existing file; modeCreate | modeWrite creates or empties it.
    // Errors name strName when it is given, strPath otherwise.
    void Open(const std::string& strPath, unsigned nOpenFlags, const std::string& strName = {});
    // Writes to nFd, open for writing, as it stands (an appending descriptor keeps appending), named
    // strName in errors; with bOwnFd, Close closes it.
    void OpenDescriptor(int nFd, bool bOwnFd, const std::string& strName);
    bool IsOpen() const { return m_nFd >= 0; }
    // Hears the position now and then.
    using FProgress = std::function<void(uint64_t nPosition)>;
    // Has fnProgress (empty: none) called with the position each time bytes go between the file and
    // its buffer: each fill of the read buffer, each write to the system (about every megabyte, and
    // once at the start), and at each MappedProgress of a reader of the mapped bytes. It may throw
    // to stop the work; the exception passes through unchanged.
    void SetProgress(FProgress fnProgress) { m_fnProgress = std::move(fnProgress); }

    std::string_view Peek(size_t nMin = 1) override;
    void Skip(size_t nCount) override;
    void Write(const void* pData, size_t nCount) override;
    using CXmlFile::Write;
    uint64_t GetPosition() const override;
    // After a Seek, places count from where it went, as from a beginning.
    void Seek(uint64_t nOffset) override;
    void Truncate() override;
    void Close() override;
    SPlace GetPlace(uint64_t nOffset) override;
    void HoldPlace(uint64_t nOffset) override { m_places.Hold(nOffset); }
    // A regular file read is mapped whole; its reader reports its progress through MappedProgress.
    std::string_view MapRest() override;
    bool CanMap() override;
    void ReleaseMapped(const char* pFrom, const char* pTo) override;
    // Reads the bytes from the file, with the mapping's own rule for a file that shrank: what is
    // gone reads as zeros, and the file is reported as changed. What the system fails to read reads
    // as zeros too, and its error is reported.
    bool CopyMapped(const char* pFrom, size_t nCount, char* pOut) override;
    bool HearsProgress() const override { return static_cast<bool>(m_fnProgress); }
    // Reports nOffset, and from then on no less at the buffer's fills, so that the positions heard
    // never go back.
    void MappedProgress(uint64_t nOffset) override;
    // Hands what is pending to the system and waits until it has all of it.
    void Drain();
    // Drain, and waits until the system has the file's bytes on the disk.
    void Sync();

private:
    class CWriteBehind;
    class CReadAhead;

    [[noreturn]] void Fail(int nError) const;
    void CheckOpen() const;
    // Throws when the file shrank under its mapping while the mapping was read, or a copy of its
    // bytes failed: what was read of the missing part was zeros.
    void CheckMapped() const;
    // Hands the gathered output to the system (or to the thread that writes it behind).
    void Flush();
    // Writes nCount bytes straight to the descriptor.
    void WriteThrough(const char* pData, size_t nCount);
    // Starts on nFd with empty buffers.
    void Attach(int nFd, bool bOwnFd);
    // Closes the descriptor without flushing; the close() result.
    int Release();
    // Refills from the system, the bytes at hand moved to the front.
    void ReadMore(size_t nMin);
    // Refills with the block read ahead, and has the one after it read.
    void TakeAhead();
    // Ends the reading ahead; the descriptor stands after the bytes at hand again.
    void StopAhead();

    std::string m_strPath;
    int m_nFd = -1;
    bool m_bOwnFd = true;
    bool m_bWriting = false;
    bool m_bAtEnd = false;
    std::string m_strBuffer;   // read: room for the bytes at hand; write: the bytes not yet written
    size_t m_nBufferLen = 0;   // read: how many bytes of m_strBuffer are at hand
    size_t m_nBufferPos = 0;   // read: the position within them
    uint64_t m_nBufferStart = 0;  // the file offset of m_strBuffer's first byte
    size_t m_nBufferValid = 0;    // read: where the file's bytes in m_strBuffer begin
    bool m_bRegular = false;      // read: a regular file, which can be read ahead
    FProgress m_fnProgress;
    uint64_t m_nProgressFloor = 0;  // read: the furthest position reported through MappedProgress
    CPlaceCounter m_places;
    std::unique_ptr<CWriteBehind> m_pBehind;  // for output of more than a block, once it has begun
    char* m_pMapped = nullptr;                 // the whole file, once MapRest has mapped it
    size_t m_nMappedSize = 0;
    int m_nMapWatch = -1;                      // the mapping's watch (fileio/mapped_input.h)
    std::atomic<int> m_nCopyFault{0};  // CopyMapped found bytes of the mapping gone (-1) or failed (errno)
    std::unique_ptr<CReadAhead> m_pAhead;     // for input of more than a block, once it has been read
    // read: the file's bytes [m_nCountedFrom, m_nCountedTo), a block read ahead, counted for places
    // as m_aheadCounted, until the next fill
    bool m_bAheadCounted = false;
    uint64_t m_nCountedFrom = 0;
    uint64_t m_nCountedTo = 0;
    CPlaceCounter::SCounted m_aheadCounted;
};

// A file held in memory: input for tests and the fuzzer, or collected output. It can hand out its
// bytes in small pieces, and fail after a given number of bytes, to show that results depend on
// neither.
class CMemoryFile : public CXmlFile {
public:
    explicit CMemoryFile(std::string strContent = {}, std::string strName = "memory");

    // Peek hands out at most nBytes beyond what is asked for (0: everything).
    void SetPieceSize(size_t nBytes) { m_nPieceSize = nBytes; }
    // Reads and writes throw once they would pass nBytes from the beginning.
    void FailAfter(uint64_t nBytes) { m_nFailAfter = nBytes; }
    // Everything the file holds, written bytes included.
    const std::string& GetContent() const { return m_strContent; }
    bool IsClosed() const { return m_bClosed; }

    size_t Read(void* pBuffer, size_t nCount) override;
    std::string_view Peek(size_t nMin = 1) override;
    void Skip(size_t nCount) override;
    void Write(const void* pData, size_t nCount) override;
    using CXmlFile::Write;
    uint64_t GetPosition() const override;
    // After a Seek, places count from where it went, as from a beginning.
    void Seek(uint64_t nOffset) override;
    void Truncate() override;
    void Close() override;
    SPlace GetPlace(uint64_t nOffset) override;
    void HoldPlace(uint64_t nOffset) override { m_places.Hold(nOffset); }
    // The content from the position on, unless the file is to fail.
    std::string_view MapRest() override;
    bool CanMap() override { return !m_bClosed && m_nFailAfter == UINT64_MAX; }

private:
    void CheckOpen() const;

    std::string m_strContent;
    CPlaceCounter m_places;
    std::string m_strName;
    size_t m_nPos = 0;
    size_t m_nPieceSize = 0;
    uint64_t m_nFailAfter = UINT64_MAX;
    bool m_bClosed = false;
};

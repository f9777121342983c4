#pragma once

#include "fileio/xml_file.h"

#include <functional>

// Reports how far reading or writing through another file object has come: fnProgress receives the
// position each time it has moved on by a step (and once at the start). It may throw to stop the
// work; the exception passes through unchanged.
class CProgressFile : public CXmlFile {
public:
    using FProgress = std::function<void(uint64_t nPosition)>;

    CProgressFile(CXmlFile* pFile, FProgress fnProgress, uint64_t nStep = uint64_t(1) << 20);

    size_t Read(void* pBuffer, size_t nCount) override;
    std::string_view Peek(size_t nMin = 1) override;
    void Skip(size_t nCount) override { m_pFile->Skip(nCount); }
    void Write(const void* pData, size_t nCount) override;
    using CXmlFile::Write;
    uint64_t GetPosition() const override { return m_pFile->GetPosition(); }
    void Seek(uint64_t nOffset) override { m_pFile->Seek(nOffset); }
    void Close() override { m_pFile->Close(); }

private:
    void Check();

    CXmlFile* m_pFile;
    FProgress m_fnProgress;
    uint64_t m_nStep;
    uint64_t m_nNext = 0;
};

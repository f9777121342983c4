/*
 * Reads, peeks and writes check the position before they forward, so a report covers what earlier
 * calls moved, not the call under way.
 */
#include "fileio/progress_file.h"

CProgressFile::CProgressFile(CXmlFile* pFile, FProgress fnProgress, uint64_t nStep)
    : m_pFile(pFile), m_fnProgress(std::move(fnProgress)), m_nStep(nStep ? nStep : 1)
{
}

void CProgressFile::Check()
{
    const uint64_t nPosition = m_pFile->GetPosition();
    if (nPosition < m_nNext)
        return;
    // Counted from here, not from the old mark: with a step of 100, a jump to 250 reports once and
    // next at 350.
    m_nNext = nPosition + m_nStep;
    m_fnProgress(nPosition);
}

size_t CProgressFile::Read(void* pBuffer, size_t nCount)
{
    Check();
    return m_pFile->Read(pBuffer, nCount);
}

std::string_view CProgressFile::Peek(size_t nMin)
{
    Check();
    return m_pFile->Peek(nMin);
}

void CProgressFile::Write(const void* pData, size_t nCount)
{
    Check();
    m_pFile->Write(pData, nCount);
}

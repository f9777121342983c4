/*
 * Carries one output from read to commit. The reader feeds a write-along lent by GetChildSink;
 * Finish keeps that result or writes the whole tree with WriteDocument. Sync and Commit then act
 * only on a replacement file this object owns.
 */
#include "writer/document_output.h"

#include "writer/write_document.h"

CDocumentOutput::CDocumentOutput(CXML& xmlRoot, const std::string& strPath, bool bDurable)
    : m_xmlRoot(xmlRoot), m_pReplacement(std::make_unique<CReplacementFile>(strPath, bDurable)),
      m_pFile(m_pReplacement->GetFile()), m_bRewritable(m_pReplacement->IsReplacing())
{
}

// m_pReplacement stays null here, so Sync and Commit do nothing.
CDocumentOutput::CDocumentOutput(CXML& xmlRoot, CXmlFile* pFile, bool bRewritable)
    : m_xmlRoot(xmlRoot), m_pFile(pFile), m_bRewritable(bRewritable)
{
}

CDocumentOutput::~CDocumentOutput() = default;

IChildSink* CDocumentOutput::GetChildSink()
{
    if (!m_bRewritable)
        return nullptr;
    // Built on the first call with the settings of that moment, so later changes to them do not
    // reach it.
    if (!m_along)
        m_along.emplace(m_xmlRoot, m_pFile, m_bRelease, m_eWriter);
    return &*m_along;
}

size_t CDocumentOutput::Finish(const CDiskFile::FProgress& fnProgress)
{
    m_bNeedsWholeTree = false;
    if (m_along) {
        const bool bWritten = m_along->Finish(fnProgress);
        const size_t nElements = bWritten ? m_along->GetElementCount() : 0;
        const bool bTreeWhole = m_along->IsTreeWhole();
        // Dropped after its results are read, so a second Finish goes straight to the whole-tree
        // write.
        m_along.reset();
        if (bWritten)
            return nElements;
        if (!bTreeWhole) {
            m_bNeedsWholeTree = true;
            return 0;
        }
        // The output stands at its start: what went out is written over, and what is left of it
        // beyond the document goes.
    }
    CDiskFile* pDisk = m_pReplacement ? m_pReplacement->GetFile() : nullptr;
    if (pDisk)
        pDisk->SetProgress(fnProgress);
    WriteDocument(m_xmlRoot, m_pFile);
    // If 500 bytes went out earlier and the document takes 300, this drops the stale 200.
    if (m_bRewritable)
        m_pFile->Truncate();
    if (pDisk)
        pDisk->SetProgress({});  // the rest goes out with Commit, past the progress
    return 0;
}

void CDocumentOutput::Sync()
{
    if (m_pReplacement)
        m_pReplacement->Sync();
}

void CDocumentOutput::Commit()
{
    if (m_pReplacement)
        m_pReplacement->Commit();
}

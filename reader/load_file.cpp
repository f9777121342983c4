/*
 * Opens a file, settles how its bytes are to be read, and loads an element from it. Open sniffs
 * the encoding, puts a converting file over the disk file where one is needed, and enters the
 * matching code page; GetFile then gives the loader whichever of the two it should read.
 */
#include "reader/load_file.h"

#include "fileio/xml_file.h"

void CInputFile::Open(const std::string& strPath, IWarningSink* pSink, const CDiskFile::FProgress& fnProgress,
                      const std::string& strName)
{
    Close();
    // An earlier Open's code page must go before GetActive is asked below, or a file read as its
    // bytes stand could take over the last file's UTF-8.
    m_scope.reset();
    m_file.Open(strPath, CDiskFile::modeRead, strName);
    // Progress comes from the file's own buffer fills, so the reader's many small steps through the
    // file cost nothing more; a conversion reports where it is in the file on disk.
    m_file.SetProgress(fnProgress);
    const SEncoding encoding = SniffEncoding(&m_file);
    if (encoding.nForm == SEncoding::EForm::Converted)
        m_pConverted = std::make_unique<CConvertingFile>(&m_file, encoding, strName.empty() ? strPath : strName);
    // Without a sink the unknown encoding passes silently; either way the file is read
    // unconverted.
    if (encoding.nForm == SEncoding::EForm::Unknown && pSink)
        pSink->Warn("Warning Unknown Encoding " + encoding.strName, SPlace{1, 1});
    const bool bUtf8 = encoding.nForm == SEncoding::EForm::Converted || encoding.nForm == SEncoding::EForm::Utf8;
    m_nCodePage = bUtf8 ? codepage::ECodePage::Utf8 : codepage::GetActive();
    m_scope.emplace(m_nCodePage);
}

CXmlFile* CInputFile::GetFile()
{
    if (m_pConverted)
        return m_pConverted.get();
    return &m_file;
}

void CInputFile::Close()
{
    // The converter was built on m_file, so it is closed and freed first.
    if (m_pConverted)
        m_pConverted->Close();
    m_pConverted.reset();
    m_file.Close();
}

int32_t LoadFile(CXML& xmlRoot, CInputFile& input, const std::string& strPath, std::string_view strTag,
                 IWarningSink* pSink, const CDiskFile::FProgress& fnProgress, IChildSink* pChildren)
{
    input.Open(strPath, pSink, fnProgress);
    const int32_t nFound = xmlRoot.Load(input.GetFile(), strTag, pSink, pChildren);
    input.Close();
    return nFound;
}

int32_t LoadFile(CXML& xmlRoot, const std::string& strPath, std::string_view strTag, IWarningSink* pSink,
                 const CDiskFile::FProgress& fnProgress, IChildSink* pChildren)
{
    CInputFile input;
    return LoadFile(xmlRoot, input, strPath, strTag, pSink, fnProgress, pChildren);
}

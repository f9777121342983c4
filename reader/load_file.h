#pragma once

#include "fileio/converting_file.h"
#include "fileio/xml_file.h"
#include "model/xml.h"
#include "platform/codepage.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A file opened for reading in its own encoding. One that is in another encoding than UTF-8, by its
// byte-order mark, the form of its first "<" or its declaration, is read converted to UTF-8; that
// one and one in UTF-8 already are read under the UTF-8 code page; any other as its bytes stand,
// under the active code page. The code page it is read under is active from Open until the input
// goes, so that what is done with the document read from it (writing it, above all) runs under it.
class CInputFile {
public:
    CInputFile() = default;
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    // Opens strPath (named strName in errors, when given) and finds its encoding; a declared one that
    // cannot be read goes to pSink as a warning at line 1, column 1. fnProgress, when given, hears the
    // position in the file on disk now and then; it may throw to stop the work. Throws CFileError.
    void Open(const std::string& strPath, IWarningSink* pSink, const CDiskFile::FProgress& fnProgress = {},
              const std::string& strName = {});
    // What to read from: the file, or its conversion. Valid until Close.
    CXmlFile* GetFile();
    // The code page the bytes of GetFile are read under.
    codepage::ECodePage GetCodePage() const { return m_nCodePage; }
    // Closes the file; the code page stays until the input goes.
    void Close();

private:
    CDiskFile m_file;
    std::unique_ptr<CConvertingFile> m_pConverted;
    std::optional<codepage::CScope> m_scope;
    codepage::ECodePage m_nCodePage = codepage::ECodePage::Utf8;
};

// Opens the file strPath into input, loads xmlRoot (cleared) from its first element named strTag, and
// closes it; the code page it was read under stays active until input goes. 1 when the element was
// found, 0 when the file ended first. Throws CFileError. fnProgress, when given, hears how many bytes
// have been read, now and then; it may throw to stop the load. pChildren, when given, hears of each
// of xmlRoot's children once it is complete.
int32_t LoadFile(CXML& xmlRoot, CInputFile& input, const std::string& strPath, std::string_view strTag,
                 IWarningSink* pSink, const CDiskFile::FProgress& fnProgress = {}, IChildSink* pChildren = nullptr);
// The same with an input of its own: the code page comes back when it returns.
int32_t LoadFile(CXML& xmlRoot, const std::string& strPath, std::string_view strTag, IWarningSink* pSink,
                 const CDiskFile::FProgress& fnProgress = {}, IChildSink* pChildren = nullptr);

#include "reader/load_file.h"

#include "fileio/xml_file.h"

int32_t LoadFile(CXML& xmlRoot, const std::string& strPath, std::string_view strTag, IWarningSink* pSink,
                 const CDiskFile::FProgress& fnProgress, IChildSink* pChildren)
{
    CDiskFile file;
    file.Open(strPath, CDiskFile::modeRead);
    // Progress comes from the file's own buffer fills, so the reader's many small steps through the
    // file cost nothing more.
    file.SetProgress(fnProgress);
    const int32_t nFound = xmlRoot.Load(&file, strTag, pSink, pChildren);
    file.Close();
    return nFound;
}

#include "reader/load_file.h"

#include "fileio/xml_file.h"

int32_t LoadFile(CXML& xmlRoot, const std::string& strPath, std::string_view strTag, IWarningSink* pSink,
                 const CProgressFile::FProgress& fnProgress)
{
    CDiskFile file;
    file.Open(strPath, CDiskFile::modeRead);
    int32_t nFound = 0;
    if (fnProgress) {
        CProgressFile progress(&file, fnProgress);
        nFound = xmlRoot.Load(&progress, strTag, pSink);
    } else {
        nFound = xmlRoot.Load(&file, strTag, pSink);
    }
    file.Close();
    return nFound;
}

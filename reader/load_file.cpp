#include "reader/load_file.h"

#include "fileio/xml_file.h"

int32_t LoadFile(CXML& xmlRoot, const std::string& strPath, std::string_view strTag, IWarningSink* pSink)
{
    CDiskFile file;
    file.Open(strPath, CDiskFile::modeRead);
    const int32_t nFound = xmlRoot.Load(&file, strTag, pSink);
    file.Close();
    return nFound;
}

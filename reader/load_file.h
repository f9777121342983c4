#pragma once

#include "fileio/xml_file.h"
#include "model/xml.h"

#include <string>
#include <string_view>

// Opens the file strPath, loads xmlRoot (cleared) from its first element named strTag, and closes
// it. 1 when the element was found, 0 when the file ended first. Throws CFileError. fnProgress, when
// given, hears how many bytes have been read, now and then; it may throw to stop the load. pChildren,
// when given, hears of each of xmlRoot's children once it is complete.
int32_t LoadFile(CXML& xmlRoot, const std::string& strPath, std::string_view strTag, IWarningSink* pSink,
                 const CDiskFile::FProgress& fnProgress = {}, IChildSink* pChildren = nullptr);

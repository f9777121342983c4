#pragma once

#include "model/xml.h"

#include <string>
#include <string_view>

// Opens the file strPath, loads xmlRoot (cleared) from its first element named strTag, and closes
// it. 1 when the element was found, 0 when the file ended first. Throws CFileError.
int32_t LoadFile(CXML& xmlRoot, const std::string& strPath, std::string_view strTag, IWarningSink* pSink);

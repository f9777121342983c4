#pragma once

#include "fileio/xml_file.h"
#include "model/xml.h"

#include <string>
#include <string_view>

// The line every written document begins with.
constexpr std::string_view g_strDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

// Writes the declaration line and xmlRoot's tree, unindented, to pFile.
void WriteDocument(CXML& xmlRoot, CXmlFile* pFile);
// Writes the document to the file strPath, "-" meaning standard output. A file is replaced whole
// once the document is complete; after a failure, or when fnProgress (which hears how many bytes
// have been written, now and then) throws, it is as it was. Throws CFileError.
void WriteFile(CXML& xmlRoot, const std::string& strPath, const CDiskFile::FProgress& fnProgress = {});

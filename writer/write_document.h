#pragma once

#include "fileio/xml_file.h"
#include "model/xml.h"

#include <string_view>

// The line every written document begins with.
constexpr std::string_view g_strDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

// Writes the declaration line and xmlRoot's tree, unindented, to pFile.
void WriteDocument(CXML& xmlRoot, CXmlFile* pFile);

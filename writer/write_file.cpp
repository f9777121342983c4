#include "writer/write_file.h"

#include "fileio/xml_file.h"

void WriteDocument(CXML& xmlRoot, CXmlFile* pFile)
{
    pFile->Write(g_strDeclaration);
    xmlRoot.Write(pFile, -1);
}

void WriteFile(CXML& xmlRoot, const std::string& strPath)
{
    CDiskFile file;
    if (strPath == "-")
        file.OpenStandardOutput("standard output");
    else
        file.Open(strPath, CDiskFile::modeCreate | CDiskFile::modeWrite);
    WriteDocument(xmlRoot, &file);
    file.Close();
}

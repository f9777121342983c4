#include "writer/write_file.h"

#include "fileio/replace_file.h"

void WriteDocument(CXML& xmlRoot, CXmlFile* pFile)
{
    pFile->Write(g_strDeclaration);
    xmlRoot.Write(pFile, -1);
}

void WriteFile(CXML& xmlRoot, const std::string& strPath, const CProgressFile::FProgress& fnProgress)
{
    CReplacementFile file(strPath);
    if (fnProgress) {
        CProgressFile progress(file.GetFile(), fnProgress);
        WriteDocument(xmlRoot, &progress);
    } else {
        WriteDocument(xmlRoot, file.GetFile());
    }
    file.Commit();
}

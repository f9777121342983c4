#include "writer/write_file.h"

#include "fileio/replace_file.h"

void WriteDocument(CXML& xmlRoot, CXmlFile* pFile)
{
    pFile->Write(g_strDeclaration);
    xmlRoot.Write(pFile, -1);
}

void WriteFile(CXML& xmlRoot, const std::string& strPath, const CDiskFile::FProgress& fnProgress)
{
    CReplacementFile file(strPath);
    file.GetFile()->SetProgress(fnProgress);
    WriteDocument(xmlRoot, file.GetFile());
    file.GetFile()->SetProgress({});  // the rest goes out with Commit, past the progress
    file.Commit();
}

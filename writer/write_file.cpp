#include "writer/write_file.h"

#include "fileio/replace_file.h"

#include <optional>

void WriteDocument(CXML& xmlRoot, CXmlFile* pFile)
{
    pFile->Write(g_strDeclaration);
    xmlRoot.Write(pFile, -1);
}

void WriteFile(CXML& xmlRoot, const std::string& strPath, const CDiskFile::FProgress& fnProgress,
               const FReadDocument& fnRead, bool bDurable)
{
    CReplacementFile file(strPath, bDurable);
    std::optional<CWriteAlong> along;  // after file, so that it ends first
    if (fnRead) {
        if (file.IsReplacing())
            along.emplace(xmlRoot, file.GetFile());
        fnRead(along ? &*along : nullptr);
    }
    if (!along || !along->Finish()) {
        file.GetFile()->SetProgress(fnProgress);
        WriteDocument(xmlRoot, file.GetFile());
        file.GetFile()->SetProgress({});  // the rest goes out with Commit, past the progress
    }
    file.Commit();
}

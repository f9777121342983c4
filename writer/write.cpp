/*
 * Writes an element's tree to a file, for a document after its declaration.
 */
#include "model/xml.h"

#include "writer/line_writer.h"
#include "writer/write_document.h"

void CXML::Write(CXmlFile* pFile, int32_t nDepth)
{
    CLineWriter writer(pFile);
    writer.WriteTree(this, nDepth);
    writer.Flush();
}

void WriteDocument(CXML& xmlRoot, CXmlFile* pFile)
{
    pFile->Write(g_strDeclaration);
    // CWriteAlong gives the root this same depth.
    xmlRoot.Write(pFile, -1);
}

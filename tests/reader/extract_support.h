#pragma once

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "reader_support.h"
#include "writer/document_output.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// All that one load-and-write job gives: what was found, the bytes written, the warnings with their
// lines and columns, and where the input was left.
struct SExtractRun {
    int32_t nFound = 0;
    std::string strOutput;
    std::vector<std::string> vecWarnings;
    std::vector<std::pair<uint64_t, uint64_t>> vecPlaces;
    uint64_t nPosition = 0;
    bool bEndOfFile = false;
    std::string strTree;  // the tree as read (Dump), when asked for and kept whole
};

// Loads the element strTag from in and writes it to memory, the writer working beside the reader
// when bWriteAlong is set. With bRelease, as the tool writes: the children written go from the
// tree (those of runs read on other threads, there), and a root that turns out to hold text is
// read again. With bDumpTree, the tree kept whole is dumped too (a walk as deep as the tree).
inline SExtractRun ExtractFrom(CMemoryFile& in, std::string_view strTag, bool bWriteAlong, bool bRelease = false,
                               bool bDumpTree = false)
{
    CCollectingSink sink;
    CXML xmlRoot;
    CMemoryFile out;
    SExtractRun run;
    {
        CDocumentOutput output(xmlRoot, &out, bWriteAlong);
        if (bRelease)
            output.ReleaseWrittenChildren();
        run.nFound = xmlRoot.Load(&in, strTag, &sink, output.GetChildSink());
        run.nPosition = in.GetPosition();
        output.Finish();
        if (output.NeedsWholeTree()) {
            xmlRoot.Clear();
            CMemoryFile again(in.GetContent());
            xmlRoot.Load(&again, strTag);
            output.Finish();
        }
    }
    run.strOutput = out.GetContent();
    run.vecWarnings = std::move(sink.vecWarnings);
    for (const SPlace& place : sink.vecPlaces)
        run.vecPlaces.emplace_back(place.nLine, place.nColumn);
    run.bEndOfFile = xmlRoot.IsEndOfFile();
    if (bDumpTree && !bRelease)
        run.strTree = Dump(xmlRoot);
    return run;
}

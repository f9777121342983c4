#pragma once

#include "fileio/converting_file.h"
#include "fileio/xml_file.h"
#include "platform/codepage.h"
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
    bool bReadAgain = false;  // the output needed the document read again, whole
};

// Loads the element strTag from in and writes it to memory, the writer working beside the reader
// when bWriteAlong is set. With bRelease, as the tool writes: the children written go from the
// tree (those of runs read on other threads, there), and a root that turns out to hold text is
// read again. With bDumpTree, the tree kept whole is dumped too (a walk as deep as the tree).
// fnLoad(xmlRoot, pSink, pChildren, pnPosition) loads xmlRoot from a fresh input and tells where the
// input was left.
template <class FLoad>
SExtractRun ExtractWith(const FLoad& fnLoad, bool bWriteAlong, bool bRelease, bool bDumpTree)
{
    CCollectingSink sink;
    CXML xmlRoot;
    CMemoryFile out;
    SExtractRun run;
    {
        CDocumentOutput output(xmlRoot, &out, bWriteAlong);
        if (bRelease)
            output.ReleaseWrittenChildren();
        run.nFound = fnLoad(xmlRoot, &sink, output.GetChildSink(), &run.nPosition);
        output.Finish();
        if (output.NeedsWholeTree()) {
            run.bReadAgain = true;
            xmlRoot.Clear();
            uint64_t nPosition = 0;
            fnLoad(xmlRoot, nullptr, nullptr, &nPosition);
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

inline SExtractRun ExtractFrom(CMemoryFile& in, std::string_view strTag, bool bWriteAlong, bool bRelease = false,
                               bool bDumpTree = false)
{
    bool bFirst = true;
    return ExtractWith(
        [&](CXML& xmlRoot, IWarningSink* pSink, IChildSink* pChildren, uint64_t* pnPosition) {
            if (!bFirst) {
                CMemoryFile again(in.GetContent());
                return xmlRoot.Load(&again, strTag, pSink, pChildren);
            }
            bFirst = false;
            const int32_t nFound = xmlRoot.Load(&in, strTag, pSink, pChildren);
            *pnPosition = in.GetPosition();
            return nFound;
        },
        bWriteAlong, bRelease, bDumpTree);
}

// The same for a document read as a file is opened for reading: in its own encoding, converted to
// UTF-8 (under the UTF-8 code page) when its first bytes tell another, as UTF-16 does.
inline SExtractRun ExtractDocument(const std::string& strDocument, std::string_view strTag, bool bWriteAlong,
                                   bool bRelease = false, bool bDumpTree = false)
{
    {
        CMemoryFile probe(strDocument);
        if (SniffEncoding(&probe).nForm != SEncoding::EForm::Converted) {
            CMemoryFile in(strDocument);
            SniffEncoding(&in);
            return ExtractFrom(in, strTag, bWriteAlong, bRelease, bDumpTree);
        }
    }
    const codepage::CScope scope(codepage::ECodePage::Utf8);
    return ExtractWith(
        [&](CXML& xmlRoot, IWarningSink* pSink, IChildSink* pChildren, uint64_t* pnPosition) {
            CMemoryFile source(strDocument);
            const SEncoding encoding = SniffEncoding(&source);
            CConvertingFile in(&source, encoding, "converted");
            const int32_t nFound = xmlRoot.Load(&in, strTag, pSink, pChildren);
            *pnPosition = in.GetPosition();
            return nFound;
        },
        bWriteAlong, bRelease, bDumpTree);
}

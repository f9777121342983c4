// The whole job read on one thread and read in runs on several: the settings byte (the code page;
// bits 2-3 the window the runs read through), a byte for the runs (bits 0-5 their size, bit 6 a
// window of a megabyte instead, bit 7 written children let go as the tool lets them go, which
// bounds how far the runs are read ahead), then the document.
// Both reads must write the same bytes, give the same warnings at the same places, find the same
// element and leave the input at the same place.

#include "fuzz_support.h"

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "reader/parallel_read.h"
#include "reader/reader_support.h"
#include "writer/document_output.h"

#include <string>
#include <vector>

namespace {

struct SRun {
    int32_t nFound;
    std::string strOutput;
    std::vector<std::string> vecWarnings;
    std::vector<std::pair<uint64_t, uint64_t>> vecPlaces;
    uint64_t nPosition;
};

SRun Extract(const std::string& strDocument, const SParallelSettings& settings, bool bRelease = false)
{
    CParallelRead::SetSettings(settings);
    CMemoryFile in(strDocument);
    CCollectingSink sink;
    CXML xmlRoot;
    SRun run;
    CMemoryFile out;
    CDocumentOutput output(xmlRoot, &out, true);
    if (bRelease)
        output.ReleaseWrittenChildren();
    run.nFound = xmlRoot.Load(&in, "", &sink, output.GetChildSink());
    run.nPosition = in.GetPosition();
    output.Finish();
    if (output.NeedsWholeTree()) {
        // A root with text, once children had gone: read again, whole, as the tool does.
        CMemoryFile again(strDocument);
        xmlRoot.Clear();
        xmlRoot.Load(&again, "", nullptr, nullptr);
        output.Finish();
    }
    run.strOutput = out.GetContent();
    run.vecWarnings = std::move(sink.vecWarnings);
    for (const SPlace& place : sink.vecPlaces)
        run.vecPlaces.emplace_back(place.nLine, place.nColumn);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const fuzz::SSettings settings = fuzz::TakeSettings(pData, nSize);
    codepage::SetActive(settings.nCodePage);
    const uint8_t nRuns = nSize ? *pData : 0;
    const uint64_t nRunBytes = 1 + (nRuns & 63);
    const size_t nWindow = (nRuns & 64) ? size_t(1) << 20 : settings.nPieceSize;
    pData += nSize ? 1 : 0;
    nSize -= nSize ? 1 : 0;
    const std::string strDocument(reinterpret_cast<const char*>(pData), nSize);

    SParallelSettings one;
    one.nThreads = 1;
    const SRun sequential = Extract(strDocument, one);
    SParallelSettings shared;
    shared.nThreads = 3;
    shared.nMinBytes = 0;
    shared.nRunBytes = nRunBytes;
    shared.nWindow = nWindow;
    const SRun parallel = Extract(strDocument, shared, (nRuns & 128) != 0);
    if (sequential.nFound != parallel.nFound || sequential.strOutput != parallel.strOutput ||
        sequential.vecWarnings != parallel.vecWarnings || sequential.vecPlaces != parallel.vecPlaces ||
        sequential.nPosition != parallel.nPosition) {
        std::fprintf(stderr, "runs of %llu bytes through windows of %zu change the result\n",
                     static_cast<unsigned long long>(nRunBytes), nWindow);
        std::abort();
    }
    return 0;
}

// The whole job read on one thread and read in runs on several: the settings byte (the code page;
// bits 2-3 the window the runs read through), a byte for the runs (bits 0-5 their size, bit 6 a
// window of a megabyte instead, bit 7 written children let go as the tool lets them go, which
// bounds how far the runs are read ahead), then the document.
// Both reads must write the same bytes, give the same warnings at the same places, find the same
// element and leave the input at the same place. A document in UTF-16 (by its byte-order mark or
// its first "<") is read converted, as from a file.

#include "fuzz_support.h"

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "reader/parallel_read.h"
#include "reader/extract_support.h"

#include <string>
#include <vector>

namespace {

// Read as a file is opened: a document whose first bytes tell UTF-16 is read converted, and its runs
// convert their own parts.
SExtractRun Extract(const std::string& strDocument, const SParallelSettings& settings, bool bRelease = false)
{
    CParallelRead::SetSettings(settings);
    return ExtractDocument(strDocument, "", true, bRelease);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const fuzz::SSettings settings = fuzz::TakeSettings(pData, nSize);
    codepage::SetActive(settings.nCodePage);
    const uint8_t nRuns = fuzz::TakeByte(pData, nSize);
    const uint64_t nRunBytes = 1 + (nRuns & 63);
    const size_t nWindow = (nRuns & 64) ? size_t(1) << 20 : settings.nPieceSize;
    const std::string strDocument(reinterpret_cast<const char*>(pData), nSize);

    SParallelSettings one;
    one.nThreads = 1;
    const SExtractRun sequential = Extract(strDocument, one);
    SParallelSettings shared;
    shared.nThreads = 3;
    shared.nMinBytes = 0;
    shared.nRunBytes = nRunBytes;
    shared.nWindow = nWindow;
    const SExtractRun parallel = Extract(strDocument, shared, (nRuns & 128) != 0);
    if (sequential.nFound != parallel.nFound || sequential.strOutput != parallel.strOutput ||
        sequential.vecWarnings != parallel.vecWarnings || sequential.vecPlaces != parallel.vecPlaces ||
        sequential.nPosition != parallel.nPosition) {
        std::fprintf(stderr, "runs of %llu bytes through windows of %zu change the result\n",
                     static_cast<unsigned long long>(nRunBytes), nWindow);
        std::abort();
    }
    return 0;
}

// The tool's job with the root's open child handed on piece by piece from a small depth, against the
// job that keeps the whole tree: the settings byte (the code page, the piece size the input is handed
// out in), a byte for the stream (bits 0-3: the depth it starts at, less one; bits 4-5, when not
// zero: runs of that many times 7 bytes on three threads), then the document.
// Both jobs must write the same bytes, give the same warnings at the same places, find the same
// element and leave the input at the same place.

#include "fuzz_support.h"

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "reader/deep_stream.h"
#include "reader/extract_support.h"
#include "reader/parallel_read.h"

#include <string>

namespace {

SExtractRun Extract(const std::string& strDocument, size_t nPieceSize, bool bRelease)
{
    CMemoryFile in(strDocument);
    in.SetPieceSize(nPieceSize);
    return ExtractFrom(in, "", bRelease, bRelease);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const fuzz::SSettings settings = fuzz::TakeSettings(pData, nSize);
    codepage::SetActive(settings.nCodePage);
    const uint8_t nStream = fuzz::TakeByte(pData, nSize);
    const std::string strDocument(reinterpret_cast<const char*>(pData), nSize);

    SParallelSettings one;
    one.nThreads = 1;
    CParallelRead::SetSettings(one);
    const SExtractRun whole = Extract(strDocument, settings.nPieceSize, false);
    deep_stream::g_nDepth = 1 + (nStream & 15);
    if (nStream & 48) {
        SParallelSettings shared;
        shared.nThreads = 3;
        shared.nMinBytes = 0;
        shared.nRunBytes = 7 * ((nStream >> 4) & 3);
        CParallelRead::SetSettings(shared);
    }
    const SExtractRun streamed = Extract(strDocument, settings.nPieceSize, true);
    if (whole.nFound != streamed.nFound || whole.strOutput != streamed.strOutput ||
        whole.vecWarnings != streamed.vecWarnings || whole.vecPlaces != streamed.vecPlaces ||
        whole.nPosition != streamed.nPosition) {
        std::fprintf(stderr, "handed on from a depth of %zu, the open child changes the result\n",
                     deep_stream::g_nDepth.load());
        std::abort();
    }
    return 0;
}

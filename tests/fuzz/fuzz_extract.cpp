// The Read command's whole job on an in-memory file: the settings byte, the wanted tag (a length
// byte and that many bytes), then the document. The document is loaded and written twice, handed
// out whole and in small pieces (and written while it is read), and both runs must write the same
// bytes and give the same warnings.
// The loader's search must also find what a search token by token through the public reader finds.

#include "fuzz_support.h"

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "reader/extract_support.h"
#include "writer/write_document.h"

#include <string>
#include <vector>

namespace {

SExtractRun Extract(const std::string& strDocument, std::string_view strTag, size_t nPieceSize, bool bWriteAlong)
{
    CMemoryFile in(strDocument);
    in.SetPieceSize(nPieceSize);
    return ExtractFrom(in, strTag, bWriteAlong);
}

// The same job with the search done token by token.
SExtractRun ExtractByTokens(const std::string& strDocument, std::string_view strTag)
{
    CMemoryFile in(strDocument);
    std::string strToken;
    SExtractRun run;
    run.nFound = SearchByTokens(&in, strTag, strToken) ? 1 : 0;
    if (run.nFound) {
        CCollectingSink sink;
        CXML xmlRoot;
        xmlRoot.ParseElement(strToken, &in, &sink);
        CMemoryFile out;
        WriteDocument(xmlRoot, &out);
        run.strOutput = out.GetContent();
        run.vecWarnings = std::move(sink.vecWarnings);
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const fuzz::SSettings settings = fuzz::TakeSettings(pData, nSize);
    codepage::SetActive(settings.nCodePage);
    size_t nTag = nSize ? *pData++ % 16 : 0;
    nSize -= nSize ? 1 : 0;
    nTag = std::min(nTag, nSize);
    const std::string strTag(reinterpret_cast<const char*>(pData), nTag);
    const std::string strDocument(reinterpret_cast<const char*>(pData) + nTag, nSize - nTag);

    fuzz::ResetPeak();
    const size_t nBaseline = fuzz::g_nLive;
    const SExtractRun whole = Extract(strDocument, strTag, 0, false);
    // The tree, the tokens and the output: bounded by a few hundred bytes for each input byte. On
    // top, what a thread keeps from one document to the next may grow during any of them: the
    // shared names (at most 4 MiB, and a rehash of their table) and the attribute list.
    fuzz::CheckPeak(nBaseline, 256 * strDocument.size() + (6 << 20), strDocument.size());
    const SExtractRun pieces = Extract(strDocument, strTag, settings.nPieceSize, true);
    if (whole.nFound != pieces.nFound || whole.strOutput != pieces.strOutput ||
        whole.vecWarnings != pieces.vecWarnings || whole.vecPlaces != pieces.vecPlaces) {
        std::fprintf(stderr, "pieces of %zu, written while read, change the result\n", settings.nPieceSize);
        std::abort();
    }
    const SExtractRun byTokens = ExtractByTokens(strDocument, strTag);
    if (whole.nFound != byTokens.nFound ||
        (whole.nFound && (whole.strOutput != byTokens.strOutput || whole.vecWarnings != byTokens.vecWarnings))) {
        std::fprintf(stderr, "the search finds another element than the token reader\n");
        std::abort();
    }
    return 0;
}

// The token reader alone: the settings byte, then the input. Every token and the gathered text must
// be the same whether the input comes whole or in small pieces, and the reader must reach the end.

#include "fuzz_support.h"

#include "fileio/xml_file.h"
#include "model/xml.h"

#include <string>
#include <vector>

namespace {

struct SResult {
    std::vector<std::string> vecTokens;
    std::string strText;
};

SResult ReadAll(const std::string& strInput, size_t nPieceSize)
{
    CMemoryFile file(strInput);
    file.SetPieceSize(nPieceSize);
    CXML xml;
    SResult result;
    // Every token but the last takes at least one byte, so this ends.
    while (!xml.IsEndOfFile()) {
        result.vecTokens.push_back(xml.ReadToken(&file));
        if (result.vecTokens.size() > strInput.size() + 1) {
            std::fprintf(stderr, "more tokens than bytes\n");
            std::abort();
        }
    }
    result.strText = xml.GetTextView();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const fuzz::SSettings settings = fuzz::TakeSettings(pData, nSize);
    codepage::SetActive(settings.nCodePage);
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    const SResult whole = ReadAll(strInput, 0);
    const SResult pieces = ReadAll(strInput, settings.nPieceSize);
    if (whole.vecTokens != pieces.vecTokens || whole.strText != pieces.strText) {
        std::fprintf(stderr, "pieces of %zu change the tokens\n", settings.nPieceSize);
        std::abort();
    }
    return 0;
}

// The conversion of a file in another encoding: the settings byte, then the input. What the
// converted file hands out must be the same whether its source comes whole or in pieces of any size
// and whether it is taken in large or small steps, and it must reach the end.

#include "fuzz_support.h"

#include "fileio/converting_file.h"
#include "fileio/xml_file.h"

#include <string>

namespace {

// Stateful and stateless, wide and narrow, with and without multibyte sequences.
const char* const g_apszEncodings[] = {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE",
                                       "ISO-8859-1", "SHIFT_JIS", "EUC-JP", "ISO-2022-JP"};
const size_t g_anPieces[] = {1, 2, 3, 5, 7, 64, 4093, 0};

std::string Convert(const std::string& strInput, const SEncoding& encoding, size_t nPieceSize, size_t nStep)
{
    CMemoryFile source(strInput);
    source.SetPieceSize(nPieceSize);
    CConvertingFile file(&source, encoding, "fuzz");
    std::string strOut;
    for (std::string_view str = file.Peek(nStep); !str.empty(); str = file.Peek(nStep)) {
        const size_t nTake = std::min(str.size(), nStep);
        strOut += str.substr(0, nTake);
        file.Skip(nTake);
        // Each input byte becomes at most one character of four bytes.
        if (strOut.size() > 4 * strInput.size() + 16) {
            std::fprintf(stderr, "more output than the input can give\n");
            std::abort();
        }
    }
    return strOut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0)
        return 0;
    const uint8_t nSettings = *pData++;
    --nSize;
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    SEncoding encoding;
    encoding.nForm = SEncoding::EForm::Converted;
    encoding.strName = g_apszEncodings[nSettings & 7];
    encoding.nUnitSize = (nSettings & 7) < 2 ? 2 : ((nSettings & 7) < 4 ? 4 : 1);
    const size_t nPieceSize = g_anPieces[(nSettings >> 3) & 7];
    const size_t nStep = (nSettings & 0x40) ? 1 : 3;
    const std::string strWhole = Convert(strInput, encoding, 0, size_t(1) << 20);
    if (Convert(strInput, encoding, nPieceSize, nStep) != strWhole) {
        std::fprintf(stderr, "pieces of %zu, steps of %zu change the conversion\n", nPieceSize, nStep);
        std::abort();
    }
    // The input's own encoding, when its first bytes give one, the same through pieces.
    CMemoryFile whole(strInput);
    CMemoryFile pieces(strInput);
    pieces.SetPieceSize(1);
    const SEncoding sniffed = SniffEncoding(&whole);
    const SEncoding sniffedInPieces = SniffEncoding(&pieces);
    if (sniffed.nForm != sniffedInPieces.nForm || sniffed.strName != sniffedInPieces.strName ||
        whole.GetPosition() != pieces.GetPosition()) {
        std::fprintf(stderr, "pieces change the encoding found\n");
        std::abort();
    }
    return 0;
}

#include "reader/tag_run_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using EForm = CTagRunScanner::EForm;

// The stops in strInput, handed over in ranges of at most nPiece bytes (0: all at once); after each
// stop the scan goes on after its "<", as after markup passed over.
std::vector<size_t> Stops(const std::string& strInput, std::string_view strTag, EForm nForm, size_t nPiece)
{
    CTagRunScanner scanner(strTag, nForm);
    std::vector<size_t> vecStops;
    const char* const pBegin = strInput.data();
    const char* p = pBegin;
    const char* const pEnd = pBegin + strInput.size();
    while (p < pEnd) {
        const char* const pTo = nPiece && static_cast<size_t>(pEnd - p) > nPiece ? p + nPiece : pEnd;
        const char* pStop = scanner.Find(p, pTo);
        if (!pStop) {
            p = pTo;
            continue;
        }
        vecStops.push_back(static_cast<size_t>(pStop - pBegin));
        p = pStop + 1;
    }
    return vecStops;
}

// Every form of reading blocks stops where the byte-by-byte form does: on documents of tags with runs
// of both kinds, quotation marks right after runs, other markup, and long stretches of plain tags,
// in ranges of many sizes.
TEST(TagRunScanner, EveryFormStopsWhereTheBytesDo)
{
    const std::string_view aPieces[] = {
        "<r>", "</r>", "<x a=\"1\">", "<x a='1'>", "text ", "\n", "<x a=\"'\" b='\"'>", "<x a=\"1\"\"\">",
        "<x a='1''>", "<a>", "<ab/>", "<\"a\">", "<!-- -->", "<?p?>", "\"", "'", ">", "<",
        "a long text without markup, longer than one block of sixty-four bytes, \"quoted\" and it's"};
    std::mt19937 rng(31415);
    for (int nRound = 0; nRound < 2000; ++nRound) {
        std::string strInput;
        const size_t nCount = rng() % 200;
        for (size_t i = 0; i < nCount; ++i)
            strInput += aPieces[rng() % 3 ? rng() % 6 : rng() % std::size(aPieces)];
        const size_t nPiece = rng() % 3 ? 0 : 1 + rng() % 100;
        for (const std::string_view strTag : {"a", ""}) {
            const std::vector<size_t> vecBytes = Stops(strInput, strTag, EForm::Bytes, nPiece);
            for (const EForm nForm : {EForm::Plain, EForm::Avx2, EForm::Avx512}) {
                if (!CTagRunScanner::Runs(nForm))
                    continue;
                ASSERT_EQ(Stops(strInput, strTag, nForm, nPiece), vecBytes)
                    << strInput << " / " << strTag << " / form " << static_cast<int>(nForm) << " / piece " << nPiece;
            }
        }
    }
}

}  // namespace

#include "extract_support.h"
#include "reader/wide_tag.h"
#include "wide_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What follows the root's attributes: the end of the file, the tag closed at once, an end tag, children,
// and text, which has the root read again whole.
const char* const g_apszAfter[] = {"", "/>", "></t>", "><c/></t>", ">\n  <c a=\"1\"/>\n  <c>x</c>\n</t>\n",
                                   "> text <c/></t>", ">text</t>"};

class WideRootTagTest : public testing::TestWithParam<SWideCase> {
protected:
    void SetUp() override { m_saved = CWideTag::GetSettings(); }
    void TearDown() override { CWideTag::SetSettings(m_saved); }

private:
    SWideTagSettings m_saved;
};

// A root of a great many attributes, written as the tool writes it (its attributes from the tag,
// in stretches of few names, on several threads), gives what the tree gives: the same bytes, the
// same warnings at the same places, the same result.
TEST_P(WideRootTagTest, WritesWhatTheTreeWrites)
{
    std::string strAttributes;
    for (int n = 0; n < 2400; ++n)
        strAttributes += GetParam().fnAttribute(n);
    size_t nPutInOrder = 0;
    int nFound = 0;  // a tag that runs to the end of the file is no element
    for (const char* pszAfter : g_apszAfter) {
        const std::string strDocument = "<?xml version=\"1.0\"?>\n<t" + strAttributes + pszAfter;
        SWideTagSettings one;
        one.nThreads = 1;
        CWideTag::SetSettings(one);
        const size_t nBefore = CWideTag::GetReport().nPutInOrder;
        CMemoryFile in(strDocument);
        const SExtractRun expected = ExtractFrom(in, "", true);
        ASSERT_EQ(CWideTag::GetReport().nPutInOrder, nBefore) << "a tree that is kept has its attributes";
        nFound += expected.nFound;
        for (const unsigned nThreads : {1u, 3u, 16u}) {
            for (const size_t nStretchCount : {size_t(1), size_t(97), SIZE_MAX}) {
                SWideTagSettings shared;
                shared.nThreads = nThreads;
                shared.nMinBytes = 0;
                shared.nMinPieceBytes = 1;
                shared.nStretchCount = nStretchCount;
                CWideTag::SetSettings(shared);
                const size_t nBeforeShared = CWideTag::GetReport().nPutInOrder;
                CMemoryFile again(strDocument);
                const SExtractRun run = ExtractFrom(again, "", true, true);
                nPutInOrder += CWideTag::GetReport().nPutInOrder - nBeforeShared;
                const std::string strWhere =
                    std::to_string(nThreads) + " threads, stretches of " + std::to_string(nStretchCount) + ", after: " + pszAfter;
                EXPECT_EQ(run.strOutput, expected.strOutput) << strWhere;
                EXPECT_EQ(run.vecWarnings, expected.vecWarnings) << strWhere;
                EXPECT_EQ(run.vecPlaces, expected.vecPlaces) << strWhere;
                EXPECT_EQ(run.nFound, expected.nFound) << strWhere;
            }
        }
    }
    EXPECT_TRUE(nFound == 0 || nPutInOrder > 0);
}

INSTANTIATE_TEST_SUITE_P(Writer, WideRootTagTest, testing::ValuesIn(g_aWide),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

}  // namespace

/*
 * Checks that a start tag with thousands of attributes gives the same result whether one thread
 * reads it or several share it. Each test builds the input, parses it with one thread for the
 * expected result, then parses it again under settings that invite sharing. The settings and the
 * report counters are static to CWideTag, so the fixture restores the settings and the tests
 * compare counters before and after a read.
 */
#include "reader_support.h"

#include "case_names.h"
#include "platform/codepage.h"
#include "reader/wide_tag.h"
#include "wide_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Warnings = std::vector<std::string>;

class WideTagTest : public testing::TestWithParam<SWideCase> {
protected:
    void SetUp() override { m_saved = CWideTag::GetSettings(); }
    void TearDown() override { CWideTag::SetSettings(m_saved); }

private:
    SWideTagSettings m_saved;
};

struct SParsed {
    std::string strTree;
    Warnings vecWarnings;
    int nChildren = 0;
};

SParsed Parse(const std::string& strInput)
{
    // The first token is read through a separate CXML, because ParseElement takes it ready-made
    // and goes on from where the file then stands.
    CMemoryFile file(strInput);
    CXML scratch;
    const std::string strToken = scratch.ReadToken(&file);
    CCollectingSink sink;
    CXML xml;
    xml.ParseElement(strToken, &file, &sink);
    return {Dump(xml), sink.vecWarnings, xml.GetChildCount()};
}

TEST_P(WideTagTest, TakesTheAttributesAsOneThreadDoes)
{
    const SWideCase& wide = GetParam();
    std::string strInput = "<t";
    for (int n = 0; n < 2400; ++n)
        strInput += wide.fnAttribute(n);
    // The child behind the tag shows whether reading resumes at the same place after a shared tag.
    strInput += std::string(wide.pszEnd) + "<c/></t>";

    SWideTagSettings one;
    one.nThreads = 1;
    CWideTag::SetSettings(one);
    const SParsed expected = Parse(strInput);
    // How many of the reads shared the tag out (one that finds no cut reads it alone), and how
    // many of them merged in ranges.
    size_t nTaken = 0;
    size_t nRanged = 0;
    for (const unsigned nThreads : {2u, 3u, 7u, 16u}) {
        // 1 lets the 2400 attributes reach the ranged merge; 1 << 20 (1048576) is far above their
        // number, so nRanged must stand still.
        for (const size_t nMinRangedCount : {size_t(1), size_t(1) << 20}) {
            SWideTagSettings shared;
            shared.nThreads = nThreads;
            shared.nMinBytes = 0;
            shared.nMinPieceBytes = 1;
            shared.nMinRangedCount = nMinRangedCount;
            CWideTag::SetSettings(shared);
            const CWideTag::SReport before = CWideTag::GetReport();
            const SParsed parsed = Parse(strInput);
            EXPECT_LE(CWideTag::GetReport().nTaken, before.nTaken + 1);
            nTaken += CWideTag::GetReport().nTaken - before.nTaken;
            if (nMinRangedCount > 1)
                EXPECT_EQ(CWideTag::GetReport().nRanged, before.nRanged);
            else
                nRanged += CWideTag::GetReport().nRanged - before.nRanged;
            EXPECT_EQ(parsed.strTree, expected.strTree) << nThreads << " threads";
            EXPECT_EQ(parsed.vecWarnings, expected.vecWarnings);
            EXPECT_EQ(parsed.nChildren, expected.nChildren);
        }
    }
    // Four thread counts times two limits make eight reads, so at most two may go unshared.
    EXPECT_GE(nTaken, 6u);
    EXPECT_GT(nRanged, 0u);
}

INSTANTIATE_TEST_SUITE_P(Reader, WideTagTest, testing::ValuesIn(g_aWide),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

TEST_F(WideTagTest, NotTakenUnderADoubleByteCodePage)
{
    std::string strInput = "<t";
    for (int n = 0; n < 3000; ++n)
        strInput += " \x82\xa0" + Number(n % 1700) + "=\"" + Number(n) + "\"";
    strInput += "/>";
    SWideTagSettings one;
    one.nThreads = 1;
    CWideTag::SetSettings(one);
    // Set before the expected parse and held to the end of the test, so both parses run under the
    // same code page.
    const codepage::CScope scope(codepage::ECodePage::ShiftJis);
    const SParsed expected = Parse(strInput);
    SWideTagSettings shared;
    shared.nThreads = 4;
    shared.nMinBytes = 0;
    shared.nMinPieceBytes = 1;
    CWideTag::SetSettings(shared);
    const CWideTag::SReport before = CWideTag::GetReport();
    EXPECT_EQ(Parse(strInput).strTree, expected.strTree);
    // The thresholds are as low as in the test above, yet the counter must not move.
    EXPECT_EQ(CWideTag::GetReport().nTaken, before.nTaken);
}

}  // namespace

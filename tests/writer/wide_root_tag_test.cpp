#include "extract_support.h"
#include "reader/wide_tag.h"
#include "wide_cases.h"

#include <gtest/gtest.h>

#include "reader/load_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Long tags taken on nThreads threads, in small pieces and stretches, so that a tag of 24,000
// attributes is cut everywhere.
void ShareTags(unsigned nThreads)
{
    SWideTagSettings shared;
    shared.nThreads = nThreads;
    shared.nMinBytes = 0;
    shared.nMinPieceBytes = 1;
    shared.nStretchCount = 5000;
    CWideTag::SetSettings(shared);
}

// The tool's job on strDocument as a file on disk, whose mapped bytes a long root tag is read
// from and given back behind each look.
SExtractRun ExtractFromDisk(const std::string& strDocument)
{
    const std::string strPath = (std::filesystem::temp_directory_path() /
                                 ("wide_root_tag_" + std::to_string(::getpid()) + ".xml")).string();
    std::ofstream(strPath, std::ios::binary) << strDocument;
    SExtractRun run = ExtractWith(
        [&](CXML& xmlRoot, IWarningSink* pSink, IChildSink* pChildren, uint64_t* pnPosition) {
            CInputFile input;
            input.Open(strPath, pSink);
            const int32_t nFound = xmlRoot.Load(input.GetFile(), "", pSink, pChildren);
            *pnPosition = input.GetFile()->GetPosition();
            input.Close();
            return nFound;
        },
        true, true, false);
    std::remove(strPath.c_str());
    return run;
}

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
                shared.nLeastRunCount = 50;  // two rounds of merged ranges, where the stretch is long
                CWideTag::SetSettings(shared);
                const size_t nBeforeShared = CWideTag::GetReport().nPutInOrder;
                // Handed out in small pieces too, so that the tag is read from the file's bytes
                // before a run in apostrophes, if any, has it copied after all.
                CMemoryFile again(strDocument);
                again.SetPieceSize(nThreads == 3 ? 1000 : 0);
                const SExtractRun run = ExtractFrom(again, "", true, true);
                nPutInOrder += CWideTag::GetReport().nPutInOrder - nBeforeShared;
                const std::string strWhere = std::to_string(nThreads) + " threads, stretches of " +
                                             std::to_string(nStretchCount) + ", after: " + pszAfter;
                EXPECT_EQ(run.strOutput, expected.strOutput) << strWhere;
                EXPECT_EQ(run.vecWarnings, expected.vecWarnings) << strWhere;
                EXPECT_EQ(run.vecPlaces, expected.vecPlaces) << strWhere;
                EXPECT_EQ(run.nFound, expected.nFound) << strWhere;
            }
        }
    }
    EXPECT_TRUE(nFound == 0 || nPutInOrder > 0);
}

// The same from a file on disk, with a tag long enough that its bytes are given back to the system
// in steps while they are looked at, and read again.
TEST_P(WideRootTagTest, WritesWhatTheTreeWritesFromAFile)
{
    std::string strAttributes;
    for (int n = 0; n < 24000; ++n)
        strAttributes += GetParam().fnAttribute(n);
    for (const char* pszAfter : {"/>", "><c/>\n<c/></t>", "> text</t>"}) {
        const std::string strDocument = "<t" + strAttributes + pszAfter;
        SWideTagSettings one;
        one.nThreads = 1;
        CWideTag::SetSettings(one);
        CMemoryFile in(strDocument);
        const SExtractRun expected = ExtractFrom(in, "", true);
        for (const unsigned nThreads : {1u, 5u}) {
            ShareTags(nThreads);
            const SExtractRun run = ExtractFromDisk(strDocument);
            EXPECT_EQ(run.strOutput, expected.strOutput) << nThreads << " threads, after: " << pszAfter;
            EXPECT_EQ(run.vecWarnings, expected.vecWarnings);
            EXPECT_EQ(run.vecPlaces, expected.vecPlaces);
            EXPECT_EQ(run.nFound, expected.nFound);
        }
    }
}

// A file whose bytes, once given back, read again as zeros: what a mapped file shows where it was
// cut short while it was read (the file then reports the change when it is closed).
class CCutShortFile : public CMemoryFile {
public:
    using CMemoryFile::CMemoryFile;
    void ReleaseMapped(const char* pFrom, const char* pTo) override
    {
        std::fill(const_cast<char*>(pFrom), const_cast<char*>(pTo), '\0');
    }
};

// A root's long start tag, read from a file that is cut short while its attributes are looked at:
// the looks after the first may find zeros where names were. What they write is no document, but
// they must stay within the tag (as the sanitizers check).
TEST(WideRootTagCutShortTest, StaysWithinTheTag)
{
    const SWideTagSettings saved = CWideTag::GetSettings();
    std::string strDocument = "<t";
    for (int n = 0; n < 24000; ++n)
        strDocument += " a" + std::to_string((n * 7919) % 24000) + "=\"" + std::to_string(n) + "\"";
    strDocument += "><c/></t>";
    for (const unsigned nThreads : {1u, 5u}) {
        ShareTags(nThreads);
        CCutShortFile in(strDocument);
        in.SetPieceSize(1000);  // the tag runs through several looks, so that it is read from the file's bytes
        ExtractFrom(in, "", true, true);
    }
    CWideTag::SetSettings(saved);
}

INSTANTIATE_TEST_SUITE_P(Writer, WideRootTagTest, testing::ValuesIn(g_aWide),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

}  // namespace

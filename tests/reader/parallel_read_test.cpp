// The read shared out over several threads against the read on one: every document, cut into runs
// of many sizes and read through windows of many sizes, must give the same output bytes, warnings,
// places, result and file position. Documents whose shape defeats the cuts must still do so, by the
// fallback; documents of the common shapes must actually be read in runs.

#include "reader/parallel_read.h"

#include "platform/block_pool.h"

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "reader_support.h"
#include "temp_folder.h"
#include "expect_same_read.h"
#include "extract_support.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Records as the generator writes them, each on lines of its own under the root; fnInsert adds
// what a case puts after record n.
std::string Records(int nCount, const std::function<std::string(int)>& fnInsert = {}, const char* pszEol = "\n")
{
    const std::string strEol = pszEol;
    std::string str = "<?xml version=\"1.0\"?>" + strEol + "<catalog>" + strEol;
    for (int n = 0; n < nCount; ++n) {
        str += "  <record id=\"" + std::to_string(n) + "\" type=\"t" + std::to_string(n % 7) + "\">" + strEol;
        str += "    <title>title " + std::to_string(n) + " &amp; more</title>" + strEol;
        str += "    <price>" + std::to_string(n * 3) + ".50</price>" + strEol;
        str += "  </record>" + strEol;
        if (fnInsert)
            str += fnInsert(n);
    }
    return str + "</catalog>" + strEol;
}

std::string Every(int nEvery, int n, const std::string& str)
{
    return n % nEvery == nEvery - 1 ? str : std::string();
}

struct SParallelCase {
    const char* pszName;
    std::function<std::string()> fnDocument;
    const char* pszTag;
    bool bAllRunsTaken;  // the common shapes: no run may be given up on
};

const SParallelCase g_aParallel[] = {
    {"Records", [] { return Records(60); }, "", true},
    {"CarriageReturns", [] { return Records(60, {}, "\r\n"); }, "", true},
    {"OneLine", [] { return Records(60, {}, ""); }, "", true},
    {"TextInTheRoot",
     [] {
         return Records(
             60, [](int n) { return Every(5, n, "  root text &am<!-- a cut -->p; " + std::to_string(n) + "\n"); });
     },
     "", true},
    {"RootCDataSections", [] { return Records(60, [](int n) { return Every(9, n, "  <![CDATA[a < b]]>\n"); }); }, "",
     true},
    {"Apostrophes",
     [] { return Records(60, [](int n) { return Every(4, n, "  <note by='a \"quoted\" name'>x</note>\n"); }); }, "",
     true},
    {"WarningsAfterCuts",
     [] { return Records(60, [](int n) { return Every(6, n, "  \xC3\xA9\xE2\x82\xAC text</stray/>\n  </gone/>"); }); },
     "", true},
    {"CommentsOverCuts",
     [] {
         return Records(60, [](int n) { return Every(8, n, "  <!--\n  <record id=\"no\">\n  </record>\n  -->\n"); });
     },
     "", false},
    {"CDataOverCuts", [] { return Records(60, [](int n) { return Every(8, n, "  <![CDATA[\n  <record>\n  ]]>\n"); }); },
     "", false},
    {"InstructionsOverCuts", [] { return Records(60, [](int n) { return Every(8, n, "  <?pi\n  <record> ?>\n"); }); },
     "", false},
    {"ChildLikeLinesInAChild",
     [] {
         return Records(40,
                        [](int n) { return Every(7, n, "  <deep>\n  <record>\n  <a><b>\n  </b></a>\n  </deep>\n"); });
     },
     "", false},
    {"ChildLikeLinesInAttributes",
     [] { return Records(60, [](int n) { return Every(2, n, "  <a v=\"\n  <record id='q'>\n  \"/>\n"); }); }, "",
     false},
    // Children written as they are read stop being taken so once a run's children grow large; those
    // after stay in the tree, and must still come out in their place.
    {"LargeChildrenAmongSmall",
     [] {
         return Records(60, [](int n) { return Every(9, n, "  <large>" + std::string(20000, 'x') + "</large>\n"); });
     },
     "", true},
    {"StrayEndTag", [] { return Records(60, [](int n) { return Every(30, n, "  </record>\n"); }); }, "", false},
    {"UnclosedQuotedRun", [] { return Records(60, [](int n) { return n == 20 ? "  <record id=\"open>\n" : ""; }); }, "",
     false},
    {"UnclosedApostropheRun", [] { return Records(60, [](int n) { return n == 20 ? "  <record id='open>\n" : ""; }); },
     "", false},
    {"MarkupThatNeverEnds", [] { return Records(60) + "<tail"; }, "", false},
    {"UnclosedRoot",
     [] {
         std::string str = Records(60);
         return str.substr(0, str.rfind("</catalog>"));
     },
     "", false},
    {"UnclosedChildAtTheEnd",
     [] {
         std::string str = Records(60);
         return str.substr(0, str.rfind("  </record>"));
     },
     "", false},
    {"AfterTheRoot", [] { return Records(60) + "<other>\n  <record id=\"x\"/>\n</other>\n  <record/>\n"; }, "", false},
    {"NestedRoot", [] { return "<wrap>\n" + Records(30) + "</wrap>\n"; }, "catalog", false},
    {"WantedChild", [] { return Records(60); }, "title", false},
    {"EmptyRoot", [] { return std::string("<catalog>\n</catalog>\n"); }, "", false},
    {"SelfClosingRoot", [] { return std::string("<catalog/>\n  <record/>\n"); }, "", false},
    {"NoChildren", [] { return std::string("<catalog>\n  text only &lt;\n</catalog>"); }, "", false},
};

SExtractRun Extract(const std::string& strDocument, std::string_view strTag, const SParallelSettings& settings,
                        bool bRelease = false)
{
    CParallelRead::SetSettings(settings);
    CMemoryFile in(strDocument);
    return ExtractFrom(in, strTag, true, bRelease, true);
}

class ParallelReadTest : public testing::TestWithParam<SParallelCase> {
protected:
    void SetUp() override { m_saved = CParallelRead::GetSettings(); }
    void TearDown() override { CParallelRead::SetSettings(m_saved); }

private:
    SParallelSettings m_saved;
};

TEST_P(ParallelReadTest, ReadsAsOneThreadDoes)
{
    const std::string strDocument = GetParam().fnDocument();
    SParallelSettings one;
    one.nThreads = 1;
    const SExtractRun expected = Extract(strDocument, GetParam().pszTag, one);
    for (const uint64_t nRunBytes : {1, 5, 64, 333, 4096}) {
        for (const size_t nWindow : {1, 3, 100, 1 << 20}) {
            SCOPED_TRACE("runs of " + std::to_string(nRunBytes) + ", windows of " + std::to_string(nWindow));
            SParallelSettings shared;
            shared.nThreads = 4;
            shared.nMinBytes = 0;
            shared.nRunBytes = nRunBytes;
            shared.nWindow = nWindow;
            for (const bool bRelease : {false, true}) {
                SCOPED_TRACE(bRelease ? "released" : "kept");
                const SExtractRun result = Extract(strDocument, GetParam().pszTag, shared, bRelease);
                ExpectSameRead(result, expected, bRelease);
                if (GetParam().bAllRunsTaken && nRunBytes >= 64) {
                    const CParallelRead::SReport report = CParallelRead::GetLastReport();
                    EXPECT_GT(report.nRuns, 1u);
                    EXPECT_EQ(report.nTaken, report.nRuns);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, ParallelReadTest, testing::ValuesIn(g_aParallel),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.pszName); });

// strUtf8 in UTF-16, big-endian when bBigEndian.
std::string Utf16(const std::string& strUtf8, bool bBigEndian)
{
    const iconv_t cd = iconv_open(bBigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8");
    std::string strOut(2 * strUtf8.size() + 4, '\0');
    char* pIn = const_cast<char*>(strUtf8.data());
    size_t nIn = strUtf8.size();
    char* pOut = strOut.data();
    size_t nOut = strOut.size();
    iconv(cd, &pIn, &nIn, &pOut, &nOut);
    iconv_close(cd);
    strOut.resize(strOut.size() - nOut);
    return strOut;
}

// The same document in UTF-16 forms, each read converted on one thread and in runs that convert
// their own part of it: with and without a byte-order mark, in either byte order, with a
// declaration that names another encoding, and with what the conversion replaces (surrogates with
// no partner, next to markup and in text, and an odd byte at the end) and a surrogate pair.
TEST_P(ParallelReadTest, ReadsUtf16AsOneThreadDoes)
{
    const std::string strDocument = GetParam().fnDocument();
    struct SForm {
        const char* pszName;
        bool bBigEndian;
        bool bMark;
        bool bDamaged;
    };
    for (const SForm& form : {SForm{"LE with a mark", false, true, false}, SForm{"LE", false, false, false},
                              SForm{"BE with a mark", true, true, false}, SForm{"LE damaged", false, true, true},
                              SForm{"BE damaged", true, false, true}}) {
        SCOPED_TRACE(form.pszName);
        std::string strUtf8 = strDocument;
        if (form.bDamaged && strUtf8.compare(0, 5, "<?xml") == 0)
            strUtf8.insert(strUtf8.find("?>"), " encoding=\"ISO-8859-1\"");
        std::string strWide = Utf16(strUtf8, form.bBigEndian);
        auto Unit = [&form](unsigned u) {
            const char ach[2] = {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
            return form.bBigEndian ? std::string(ach, 2) : std::string{ach[1], ach[0]};
        };
        if (form.bDamaged) {
            const std::string strTitle = Utf16("<title>", form.bBigEndian);
            int nTitle = 0;
            for (size_t n = strWide.find(strTitle); n != std::string::npos; n = strWide.find(strTitle, n + 4)) {
                if (nTitle % 5 == 1)
                    strWide.insert(n, Unit(0xD83D));  // a high surrogate before "<"
                else if (nTitle % 5 == 2)
                    strWide.insert(n + strTitle.size(), Unit(0xDC00) + Unit('x'));
                else if (nTitle % 5 == 3)
                    strWide.insert(n + strTitle.size(), Unit(0xD83D) + Unit(0xDE00));
                ++nTitle;
            }
            // And before a child's start tag, where the content may be cut when its children
            // stand on one line.
            const std::string strRecord = Utf16("<record", form.bBigEndian);
            int nRecord = 0;
            for (size_t n = strWide.find(strRecord); n != std::string::npos; n = strWide.find(strRecord, n + 4))
                if (nRecord++ % 7 == 3)
                    strWide.insert(n, Unit(0xDBFF));
            strWide += 'z';
        }
        if (form.bMark)
            strWide = Unit(0xFEFF) + strWide;
        SParallelSettings one;
        one.nThreads = 1;
        CParallelRead::SetSettings(one);
        const SExtractRun expected = ExtractDocument(strWide, GetParam().pszTag, true, false, true);
        for (const uint64_t nRunBytes : {1, 5, 64, 333, 4096}) {
            SCOPED_TRACE("runs of " + std::to_string(nRunBytes));
            SParallelSettings shared;
            shared.nThreads = 4;
            shared.nMinBytes = 0;
            shared.nRunBytes = nRunBytes;
            for (const bool bRelease : {false, true}) {
                SCOPED_TRACE(bRelease ? "released" : "kept");
                CParallelRead::SetSettings(shared);
                const CParallelRead::SReport before = CParallelRead::GetLastReport();
                const SExtractRun result = ExtractDocument(strWide, GetParam().pszTag, true, bRelease, true);
                ExpectSameRead(result, expected, bRelease);
                if (GetParam().bAllRunsTaken && nRunBytes >= 64) {
                    const CParallelRead::SReport report = CParallelRead::GetLastReport();
                    EXPECT_GT(report.nReads, before.nReads);  // shared out, not read on one thread
                    EXPECT_GT(report.nRuns, 1u);
                    EXPECT_EQ(report.nTaken, report.nRuns);  // the cuts' offsets are those of the conversion
                }
            }
        }
    }
}

TEST(ParallelRead, StrayEndTagFallsBackFromItsRunOn)
{
    const CParallelRead::SReport report = [] {
        const SParallelSettings saved = CParallelRead::GetSettings();
        SParallelSettings shared;
        shared.nThreads = 4;
        shared.nMinBytes = 0;
        shared.nRunBytes = 500;
        Extract(Records(60, [](int n) { return n == 30 ? "  </record>\n" : ""; }), "", shared);
        CParallelRead::SetSettings(saved);
        return CParallelRead::GetLastReport();
    }();
    // The runs before the stray end tag are taken; from its run on, that run's reader read the rest.
    EXPECT_GT(report.nTaken, 1u);
    EXPECT_LT(report.nTaken, report.nRuns);
}

TEST(ParallelRead, ARunBackFromWithinAChildReadsTheRestAlone)
{
    // The first run reads past the next cut within a child, which gives up on every later run and
    // drops the cuts after it; it then comes back between two children, and must read the rest
    // alone as one thread does.
    std::string strDocument = Records(80);
    strDocument.insert(strDocument.find("    <price>0.50"), "  <record id=\"inner\">\n  </record>\n");
    const SParallelSettings saved = CParallelRead::GetSettings();
    SParallelSettings one;
    one.nThreads = 1;
    const SExtractRun expected = Extract(strDocument, "", one);
    for (const unsigned nThreads : {2u, 3u}) {
        SParallelSettings shared;
        shared.nThreads = nThreads;
        shared.nMinBytes = 0;
        shared.nRunBytes = 40;
        const SExtractRun result = Extract(strDocument, "", shared);
        EXPECT_EQ(result.strOutput, expected.strOutput);
        EXPECT_EQ(result.vecWarnings, expected.vecWarnings);
    }
    CParallelRead::SetSettings(saved);
}

TEST(ParallelRead, RunsNotKnownValidStopPastTheirEnd)
{
    // A run may begin inside a comment or a quoted value, and then stays within a child to the
    // input's end: read on, it would hold up the join and a thread. One read aside by the caller's
    // thread stops at any cut it passes; any other at one it passes within a child.
    CReadCuts cuts({0, 100, 200, 300});
    struct SStop {
        bool bAside;
        bool bAtRoot;
        bool bStops;
    };
    for (const SStop& stop : {SStop{true, false, true}, SStop{true, true, true}, SStop{false, false, true},
                              SStop{false, true, false}}) {
        SCOPED_TRACE(std::string(stop.bAside ? "aside" : "in turn") + (stop.bAtRoot ? ", at the root" : ", deep"));
        SReadRun run;
        run.pCuts = &cuts;
        run.nNextCut = 2;
        run.nStopAt = 200;
        run.bAside = stop.bAside;
        EXPECT_FALSE(run.Reached(150, stop.bAtRoot));  // before its end: reads on
        if (stop.bStops)
            EXPECT_THROW(run.Reached(250, stop.bAtRoot), SReadRun::CGivenUp);
        else
            EXPECT_FALSE(run.Reached(250, stop.bAtRoot));
    }
    // Once known to be valid it reads on past its end, as the run every later one waits for.
    SReadRun run;
    run.pCuts = &cuts;
    run.Restart(2);
    run.bAside = true;
    EXPECT_FALSE(run.Reached(250, false));
    EXPECT_EQ(run.nNextCut, 3u);
}

// A memory file that tells how far it was looked at through its own buffer, and how far into its
// mapped bytes it was given back (which is as far as the cuts were searched for, or read).
class CWatchedFile final : public CMemoryFile {
public:
    using CMemoryFile::CMemoryFile;
    std::string_view Peek(size_t nMin) override
    {
        m_nFurthestPeek = std::max(m_nFurthestPeek, GetPosition());
        return CMemoryFile::Peek(nMin);
    }
    void ReleaseMapped(const char* pFrom, const char* pTo) override  // on any thread
    {
        (void)pFrom;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nFurthestGivenBack = std::max(m_nFurthestGivenBack, static_cast<uint64_t>(pTo - GetContent().data()));
    }
    uint64_t m_nFurthestPeek = 0;
    uint64_t m_nFurthestGivenBack = 0;  // read once the read is done

private:
    std::mutex m_mutex;
};

TEST(ParallelRead, ASharedReadLooksNoFurtherThanItNeeds)
{
    // An element that ends before any cut costs no search through the rest of the input; a read
    // that falls back early reads the rest through the file's own buffer, as one thread does;
    // one that does not never reads through it.
    struct SLook {
        const char* pszName;
        std::string strDocument;
        const char* pszTag;
        bool bEndsEarly;  // before the first cut
        bool bFallsBack;
    };
    const SLook aLooks[] = {
        {"FirstRecord", Records(4000), "record", true, false},
        {"WholeDocument", Records(4000), "", false, false},
        {"EarlyStrayEndTag", Records(4000, [](int n) { return n == 2 ? "  </stray>\n" : ""; }), "", false, true},
    };
    const SParallelSettings saved = CParallelRead::GetSettings();
    SParallelSettings shared;
    shared.nThreads = 4;
    shared.nMinBytes = 0;
    shared.nRunBytes = 4096;
    SParallelSettings one;
    one.nThreads = 1;
    for (const SLook& look : aLooks) {
        SCOPED_TRACE(look.pszName);
        const SExtractRun expected = Extract(look.strDocument, look.pszTag, one);
        CParallelRead::SetSettings(shared);
        CWatchedFile in(look.strDocument);
        CMemoryFile out;
        CXML xmlRoot;
        {
            CDocumentOutput output(xmlRoot, &out, true);
            xmlRoot.Load(&in, look.pszTag, nullptr, output.GetChildSink());
            output.Finish();
        }
        EXPECT_EQ(out.GetContent(), expected.strOutput);
        EXPECT_EQ(in.GetPosition(), expected.nPosition);
        if (look.bEndsEarly) {
            EXPECT_LE(in.m_nFurthestGivenBack, in.GetPosition());
        }
        if (look.bFallsBack) {
            EXPECT_GT(in.m_nFurthestPeek, look.strDocument.size() / 2);
        } else {
            EXPECT_LT(in.m_nFurthestPeek, look.strDocument.find("<record") + shared.nRunBytes);
        }
    }
    CParallelRead::SetSettings(saved);
}

TEST(ParallelRead, SmallInputsAndOneThreadAreReadAsEver)
{
    const SParallelSettings saved = CParallelRead::GetSettings();
    SParallelSettings settings;
    settings.nThreads = 4;
    settings.nMinBytes = 1 << 20;
    CParallelRead::SetSettings(settings);
    const CParallelRead::SReport before = CParallelRead::GetLastReport();
    Extract(Records(60), "", settings);
    settings.nThreads = 1;
    settings.nMinBytes = 0;
    Extract(Records(60), "", settings);
    const CParallelRead::SReport after = CParallelRead::GetLastReport();
    CParallelRead::SetSettings(saved);
    EXPECT_EQ(after.nReads, before.nReads);
}

// Once a document read on many threads is gone, the threads kept for reading, the writer's and
// this one have nothing in use, so the pools start afresh, and the next read, whose blocks come
// from the region's start again while the kept threads held parts of slabs and free blocks, gives
// the same bytes, warnings and tree each time. Texts, names and values of every pooled size.
TEST(ParallelRead, ReadsTheSameIntoPoolsStartedAfresh)
{
#ifdef CXML_HEAP_BLOCKS
    GTEST_SKIP() << "blocks come from the heap";
#endif
    const std::string strDocument = Records(3000, [](int n) {
        return "  <item k" + std::to_string(n % 40) + "=\"" + std::string(static_cast<size_t>(n % 90), 'v') + "\">" +
               std::string(static_cast<size_t>(n % 130), 't') + "</item>\n" + Every(50, n, "  </stray>\n");
    });
    SParallelSettings one;
    one.nThreads = 1;
    const SExtractRun expected = Extract(strDocument, "", one);
    if (!block_pool::StartAfresh())
        GTEST_SKIP() << "blocks made by other tests of this process are in use";
    const SParallelSettings saved = CParallelRead::GetSettings();
    SParallelSettings shared;
    shared.nThreads = 6;
    shared.nMinBytes = 0;
    shared.nRunBytes = 8192;
    for (int nRound = 0; nRound < 3; ++nRound) {
        for (const bool bRelease : {false, true}) {
            SCOPED_TRACE(std::to_string(nRound) + (bRelease ? " released" : " kept"));
            const SExtractRun result = Extract(strDocument, "", shared, bRelease);
            ExpectSameRead(result, expected, bRelease);
            EXPECT_GT(CParallelRead::GetLastReport().nRuns, 1u);
            EXPECT_TRUE(block_pool::StartAfresh());
        }
    }
    CParallelRead::SetSettings(saved);
}

// A document on disk read as the viewer reads it: through a file that reports its progress to
// fnHeard (which may throw to stop the read), its children written along as they come.
struct SHeardRead {
    std::vector<uint64_t> vecHeard;
    bool bHeardElsewhere = false;  // a report came from another thread than the reader's
    bool bStopped = false;
    std::string strOutput;
    std::vector<std::string> vecWarnings;
    std::vector<std::pair<uint64_t, uint64_t>> vecPlaces;
    std::vector<std::string> vecIds;  // of the root's children left after the read, stopped or not
};

class CStopRead {};

SHeardRead ReadHearing(const std::string& strPath, const std::function<void(size_t nReport)>& fnHeard = {})
{
    SHeardRead heard;
    CDiskFile file;
    file.Open(strPath, CDiskFile::modeRead);
    const std::thread::id idReader = std::this_thread::get_id();
    file.SetProgress([&](uint64_t nPosition) {
        heard.bHeardElsewhere |= std::this_thread::get_id() != idReader;
        heard.vecHeard.push_back(nPosition);
        if (fnHeard)
            fnHeard(heard.vecHeard.size());
    });
    CCollectingSink sink;
    CXML xmlRoot;
    CMemoryFile out;
    {
        CDocumentOutput output(xmlRoot, &out, true);
        try {
            xmlRoot.Load(&file, "", &sink, output.GetChildSink());
            output.Finish();
        } catch (const CStopRead&) {
            heard.bStopped = true;
        }
    }
    heard.strOutput = out.GetContent();
    heard.vecWarnings = sink.vecWarnings;
    for (const SPlace& place : sink.vecPlaces)
        heard.vecPlaces.emplace_back(place.nLine, place.nColumn);
    for (const CXML* pChild = xmlRoot.FirstChild(); pChild; pChild = pChild->NextSibling())
        heard.vecIds.push_back(pChild->FirstAttribute() ? pChild->FirstAttribute()->GetValue() : std::string());
    return heard;
}

class ParallelProgress : public testing::Test {
protected:
    void SetUp() override
    {
        m_saved = CParallelRead::GetSettings();
        // Some megabytes of records, with warnings along the way, in runs small enough for many of
        // them to be in flight at any time.
        m_strDocument = Records(40000, [](int n) { return Every(5000, n, "  </stray>\n"); });
        m_strPath = (m_folder.GetPath() / "records.xml").string();
        std::ofstream(m_strPath, std::ios::binary) << m_strDocument;
        m_shared.nThreads = 4;
        m_shared.nMinBytes = 0;
        m_shared.nRunBytes = 64 * 1024;
        m_shared.nWindow = 16 * 1024;
    }
    void TearDown() override { CParallelRead::SetSettings(m_saved); }

    SHeardRead ReadOnOne()
    {
        SParallelSettings one;
        one.nThreads = 1;
        CParallelRead::SetSettings(one);
        return ReadHearing(m_strPath);
    }
    // Read on several threads: the read must have been shared out.
    SHeardRead ReadShared(const std::function<void(size_t nReport)>& fnHeard = {})
    {
        CParallelRead::SetSettings(m_shared);
        const size_t nReads = CParallelRead::GetLastReport().nReads;
        SHeardRead heard = ReadHearing(m_strPath, fnHeard);
        EXPECT_EQ(CParallelRead::GetLastReport().nReads, nReads + (heard.bStopped ? 0 : 1));
        return heard;
    }

    CTempFolder m_folder{"quillmark-parallel"};
    std::string m_strDocument;
    std::string m_strPath;
    SParallelSettings m_shared;

private:
    SParallelSettings m_saved;
};

TEST_F(ParallelProgress, ReportsFromTheReadersThreadUpToTheEnd)
{
    const SHeardRead expected = ReadOnOne();
    const SHeardRead heard = ReadShared();
    EXPECT_EQ(heard.strOutput, expected.strOutput);
    EXPECT_EQ(heard.vecWarnings, expected.vecWarnings);
    EXPECT_EQ(heard.vecPlaces, expected.vecPlaces);
    EXPECT_FALSE(heard.bHeardElsewhere);
    EXPECT_TRUE(std::is_sorted(heard.vecHeard.begin(), heard.vecHeard.end()));
    ASSERT_FALSE(heard.vecHeard.empty());
    EXPECT_EQ(heard.vecHeard.back(), m_strDocument.size());
    // About as often as through the file's buffer, which reports at each megabyte: at the first
    // look, along the way and at the end, and not at every little look at the bytes.
    EXPECT_GE(heard.vecHeard.size(), 3u);
    EXPECT_LE(heard.vecHeard.size(), expected.vecHeard.size() + (m_strDocument.size() >> 20) + 2);
}

TEST_F(ParallelProgress, AStopEndsTheReadWhereverItComes)
{
    // A stop at each report in turn, until a read has fewer (how many there are depends on how the
    // threads go): the first ones before the runs start, the later ones with runs in flight, ahead
    // of and behind the join, and the last one once everything is read. On two threads with small
    // runs, the reader's own thread reads many runs of the others, and most stops come in them.
    const SHeardRead expected = ReadOnOne();
    struct SShape {
        unsigned nThreads;
        uint64_t nRunBytes;
        size_t nWindow;
    };
    for (const SShape& shape : {SShape{4, 64 * 1024, 16 * 1024}, SShape{2, 4096, 512}}) {
        m_shared.nThreads = shape.nThreads;
        m_shared.nRunBytes = shape.nRunBytes;
        m_shared.nWindow = shape.nWindow;
        size_t nStopAt = 1;
        for (;; ++nStopAt) {
            SCOPED_TRACE(std::to_string(shape.nThreads) + " threads, stopped at report " + std::to_string(nStopAt));
            size_t nHeardAfter = 0;
            const SHeardRead heard = ReadShared([&](size_t nReport) {
                nHeardAfter += nReport > nStopAt;
                if (nReport == nStopAt)
                    throw CStopRead();
            });
            if (!heard.bStopped) {
                EXPECT_LT(heard.vecHeard.size(), nStopAt);
                EXPECT_EQ(heard.strOutput, expected.strOutput);
                break;
            }
            EXPECT_EQ(nHeardAfter, 0u);
            // What the read left under the root are the document's first children, in order.
            ASSERT_LE(heard.vecIds.size(), expected.vecIds.size());
            EXPECT_TRUE(std::equal(heard.vecIds.begin(), heard.vecIds.end(), expected.vecIds.begin()));
        }
        EXPECT_GT(nStopAt, 3u);
    }
    // The threads came back from every stopped read, and read the next one as ever.
    const SHeardRead heard = ReadShared();
    EXPECT_EQ(heard.strOutput, expected.strOutput);
    EXPECT_EQ(heard.vecWarnings, expected.vecWarnings);
}

}  // namespace

namespace {

// The root's children read in runs hang under the root itself, linked as one thread links them: the
// walk by siblings meets every one of them, each naming the root as its parent.
TEST(ParallelRead, ChildrenOfJoinedRunsHangUnderTheRoot)
{
    const SParallelSettings saved = CParallelRead::GetSettings();
    SParallelSettings shared;
    shared.nThreads = 4;
    shared.nMinBytes = 0;
    shared.nRunBytes = 300;
    CParallelRead::SetSettings(shared);
    CMemoryFile in(Records(60));
    CXML xmlRoot;
    xmlRoot.Load(&in, "", nullptr, nullptr);
    CParallelRead::SetSettings(saved);
    ASSERT_GT(CParallelRead::GetLastReport().nTaken, 1u);
    int nSeen = 0;
    for (const CXML* pChild = xmlRoot.FirstChild(); pChild; pChild = pChild->NextSibling()) {
        ASSERT_EQ(pChild->GetParent(), &xmlRoot);
        ++nSeen;
    }
    EXPECT_EQ(nSeen, 60);
    EXPECT_EQ(xmlRoot.GetChildCount(), 60);
}

}  // namespace

// The tool's job on documents that run deep, with the open child handed to the write-along piece by
// piece from a small depth on, against the job that keeps the whole tree: every document must give
// the same output bytes, warnings, places, result and file position, read on one thread and in runs
// on several. Where an element's start went out before text that follows its first child, the
// document is read again, whole.

#include "reader/deep_stream.h"

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "reader/parallel_read.h"
#include "case_names.h"
#include "expect_same_read.h"
#include "extract_support.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// n elements named strName open one inside the other, each start tag followed by strInside.
std::string Opened(int n, const std::string& strName = "d", const std::string& strInside = "")
{
    std::string str;
    for (int i = 0; i < n; ++i)
        str += "<" + strName + ">" + strInside;
    return str;
}

// n end tags of strName, each followed by strAfter.
std::string Closed(int n, const std::string& strName = "d", const std::string& strAfter = "")
{
    // strAfter lands in the parent of the element just closed, which by then has a child. With
    // strAfter "t" this makes text after a child, the case that can force a second read.
    std::string str;
    for (int i = 0; i < n; ++i)
        str += "</" + strName + ">" + strAfter;
    return str;
}

// A root with a child ten elements deep whose innermost element holds strDeep; strSibling after
// the child.
std::string Chain(const std::string& strDeep, const std::string& strSibling = "<next/>")
{
    // strDeep sits below the root and ten d elements, deeper than the largest depth tested, 7. The
    // line feed after each end tag follows a child in its parent, yet being only white space it
    // must not cause a second read, as the row LeafAlone expects.
    return "<?xml version=\"1.0\"?>\n<root>\n<first/>\n" + Opened(10, "d", "\n") + strDeep + Closed(10, "d", "\n") +
           strSibling + "\n</root>\n";
}

struct SDeepCase {
    const char* pszName;
    // A function, so that a document of tens of thousands of elements is built when its own test
    // runs and not when the table is initialised.
    std::function<std::string()> fnDocument;
    const char* pszTag;
    bool bReadAgain;  // at the depths tested, which the chains all pass
};

// bReadAgain is true where text comes after a child whose parent's start was already written.
// CDATA with characters in it counts as such text, while an empty CDATA section adds nothing and
// needs no second read. In TextAfterChildHigherUp, six of the twelve d elements are closed before
// the late text, so it belongs to the sixth, which already holds the seventh.
const SDeepCase g_aDeep[] = {
    {"LeafAlone", [] { return Chain(""); }, "", false},
    {"NameOnlyChain", [] { return "<r>" + Opened(40) + Closed(40) + "</r>"; }, "", false},
    {"Indented", [] { return Chain("  <leaf a=\"1\">text</leaf>\n  <leaf/>\n"); }, "", false},
    {"TextBeforeFirstChild", [] { return Chain("text &amp; more <b>x</b>\n"); }, "", false},
    {"TextEndingInLineFeed", [] { return "<r>" + Opened(12, "d", "t\n") + Closed(12) + "</r>"; }, "", false},
    {"TextAfterChildDeepDown", [] { return Chain("<b/>after"); }, "", true},
    {"TextAfterChildHigherUp",
     [] { return "<r>" + Opened(12) + "<leaf/>" + Closed(6) + "late text" + Closed(6) + "</r>"; }, "", true},
    {"IndentationAfterChildren", [] { return Chain("<b/>\n   <c/>\r\n  \t<e/>\n"); }, "", false},
    {"BlankLineAfterChild", [] { return Chain("<b/>\n   \n<c/>"); }, "", true},  // the text keeps a line
    {"AttributesAndReferences",
     [] { return "<r>" + Opened(12, "e a=\"&lt;1&gt;\" b='x \"q\"' c=\" v \"", "&#65;&amp;") + Closed(12, "e") + "</r>"; },
     "", false},
    {"CDataBeforeChild", [] { return Chain("<![CDATA[a < b & c]]><b/>"); }, "", false},
    {"CDataAfterChild", [] { return Chain("<b/><![CDATA[a < b]]>"); }, "", true},
    {"EmptyCDataAfterChild", [] { return Chain("<b/><![CDATA[]]><c/>"); }, "", false},
    {"MarkupDeclarations", [] { return Chain("<!-- c <x> --><?pi <y>?><!DOCTYPE z><b/><!-- after -->"); }, "", false},
    {"EndOfFileInside", [] { return "<r><first/>" + Opened(30, "d", "\n  ") + "<leaf>"; }, "", false},
    {"EndOfFileInText", [] { return "<r>" + Opened(30) + "<leaf/>tail"; }, "", true},
    {"EndOfFileInTag", [] { return "<r>" + Opened(30) + "<leaf a=\"1"; }, "", false},
    {"StrayEndTag", [] { return Chain("<b/></stray><c/>"); }, "", false},
    {"MismatchedEndTags", [] { return "<r>" + Opened(15) + "</e></d>" + Closed(20) + "</r>"; }, "", false},
    {"UnnamedDeepDown", [] { return Chain("< a=\"1\">junk<b>" + Opened(20) + "</b></><c/>"); }, "", false},
    {"UnnamedThenTextOfPending", [] { return Chain("<p>< >" + Opened(20) + Closed(20) + "</>hello<q/></p>"); }, "",
     false},
    {"UnnamedOpenChild", [] { return "<r>< >" + Opened(20) + Closed(20) + "</><next/></r>"; }, "", false},
    {"UnnamedUnclosed", [] { return "<r>" + Opened(12) + "< >" + Opened(12); }, "", false},
    {"RootTextAfterChain", [] { return Chain("", "root text"); }, "", true},
    {"WantedElementDeepDown", [] { return "<w>" + Opened(5) + "<x a=\"1\">" + Opened(20) + Closed(20) + "</x></w>"; },
     "x", false},
    {"LongNames",
     [] {
         const std::string strLong(300, 'n');
         return "<r>" + Opened(5, strLong) + Opened(5) + Closed(5) + Closed(5, strLong) + "</r>";
     },
     "", false},
    {"ManyBlocksOfNames",
     [] { return "<r>" + Opened(30000, "name-of-twenty-bytes") + Closed(30000, "name-of-twenty-bytes") + "</r>"; }, "",
     false},
    {"ManyPieces",
     [] {
         // All 20000 leaves lie inside the same ten open elements, so one open child gains a long
         // row of complete children. Only line feeds stand between them, which keeps bReadAgain
         // false.
         std::string str = "<r>" + Opened(10);
         for (int n = 0; n < 20000; ++n)
             str += "<leaf id=\"" + std::to_string(n) + "\">value " + std::to_string(n) + "</leaf>\n";
         return str + Closed(10) + "</r>";
     },
     "", false},
    {"ChainsOneAfterAnother", [] { return "<r>" + Opened(20) + Closed(20) + "\n" + Opened(20) + Closed(20) + "</r>"; },
     "", false},
};

// The depth and the parallel settings are global, so the fixture saves both and puts them back, or
// the values of the last loop round would reach later tests. TearDown runs even when an ASSERT has
// left the test body early.
class DeepStreamTest : public testing::TestWithParam<SDeepCase> {
protected:
    void SetUp() override
    {
        m_nSavedDepth = deep_stream::g_nDepth.load();
        m_saved = CParallelRead::GetSettings();
    }
    void TearDown() override
    {
        deep_stream::g_nDepth = m_nSavedDepth;
        CParallelRead::SetSettings(m_saved);
    }

private:
    size_t m_nSavedDepth = 0;
    SParallelSettings m_saved;
};

SExtractRun Extract(const std::string& strDocument, std::string_view strTag, bool bWriteAlong, bool bRelease)
{
    CMemoryFile in(strDocument);
    return ExtractFrom(in, strTag, bWriteAlong, bRelease);
}

TEST_P(DeepStreamTest, WritesAsTheWholeTreeDoes)
{
    const std::string strDocument = GetParam().fnDocument();
    // The reference comes from the plainest job: one thread, nothing written along and no children
    // released. It is made once, and sixteen reads are held against it, four depths by four run
    // sizes.
    SParallelSettings one;
    one.nThreads = 1;
    CParallelRead::SetSettings(one);
    const SExtractRun expected = Extract(strDocument, GetParam().pszTag, false, false);
    ASSERT_FALSE(expected.bReadAgain);
    for (const size_t nDepth : {1, 2, 3, 7}) {
        SCOPED_TRACE("from a depth of " + std::to_string(nDepth));
        deep_stream::g_nDepth = nDepth;
        // 0 stands for the read on one thread. The other values become nRunBytes with three
        // threads, and the minimum of 0 bytes leaves no document below it.
        for (const uint64_t nRunBytes : {0, 1, 9, 200}) {
            SCOPED_TRACE(nRunBytes ? "runs of " + std::to_string(nRunBytes) : std::string("one thread"));
            SParallelSettings settings = one;
            if (nRunBytes) {
                settings.nThreads = 3;
                settings.nMinBytes = 0;
                settings.nRunBytes = nRunBytes;
            }
            CParallelRead::SetSettings(settings);
            const SExtractRun result = Extract(strDocument, GetParam().pszTag, true, true);
            // The last argument leaves the tree out of the comparison, because these reads release
            // the written children from it.
            ExpectSameRead(result, expected, true);
            // Runs on other threads read their parts as trees; only the first one hands a child on.
            if (!nRunBytes) {
                EXPECT_EQ(result.bReadAgain, GetParam().bReadAgain);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, DeepStreamTest, testing::ValuesIn(g_aDeep),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.pszName); });

// What a sink that takes an open child hears, in order, as one line per call.
class CRecordingSink : public IChildSink {
public:
    void ChildComplete(CXML* pChild) override { strHeard += "child " + std::string(pChild->GetNameView()) + "\n"; }
    bool TakesOpenChild() const override { return true; }
    void OpenChildStart(CXML* pElement) override
    {
        // The space before the text is written even when the text is empty, which is why expected
        // lines such as "start b " end in a space.
        strHeard += "start " + std::string(pElement->GetNameView()) + " " + std::string(pElement->GetTextView()) + "\n";
    }
    void OpenChildElement(CXML* pElement) override { strHeard += "element " + std::string(pElement->GetNameView()) + "\n"; }
    // In the expected lines bChild marks the end of the root's own child: a closes as "end a
    // child", the b inside it as plain "end b".
    void OpenChildEnd(std::string_view strName, bool bChild) override
    {
        strHeard += "end " + std::string(strName) + (bChild ? " child\n" : "\n");
    }
    void OpenChildWrong() override { strHeard += "wrong\n"; }
    std::string strHeard;
};

struct SHeardCase {
    const char* pszName;
    const char* pszDocument;
    size_t nDepth;
    const char* pszHeard;
};

// What is heard depends on nDepth. In Shallow, nothing opens as deep as 3 and a arrives complete.
// In Chain, the start of b has gone out when y follows c, so "wrong" comes in place of the ends of
// b and a, and z is still heard. Even at depth 1 a childless element arrives complete. The unnamed
// element and its b are not reported, and the t after them still joins the text of a.
const SHeardCase g_aHeard[] = {
    {"Shallow", "<r><a><b/></a><c/></r>", 3, "child a\nchild c\n"},
    {"Chain", "<r><a>x<b><c/>y</b></a><z/></r>", 2,
     "start a x\nstart b \nelement c\nwrong\nchild z\n"},
    {"CompleteChildrenGoFirst", "<r><a><p/><q>t</q><b><c/></b></a></r>", 2,
     "start a \nelement p\nelement q\nstart b \nelement c\nend b\nend a child\n"},
    {"ChildlessOpenChild", "<r><a>t</a></r>", 1, "child a\n"},
    {"UnnamedUnderPending", "<r><a>< ><b/></>t<c/></a></r>", 2, "start a t\nelement c\nend a child\n"},
};

class DeepStreamHeardTest : public testing::TestWithParam<SHeardCase> {
protected:
    void SetUp() override { m_nSavedDepth = deep_stream::g_nDepth.load(); }
    void TearDown() override { deep_stream::g_nDepth = m_nSavedDepth; }

private:
    size_t m_nSavedDepth = 0;
};

TEST_P(DeepStreamHeardTest, HandsPiecesInDocumentOrder)
{
    deep_stream::g_nDepth = GetParam().nDepth;
    // Runs read on other threads come as trees, so one thread is needed for the calls to depend on
    // the depth alone.
    SParallelSettings one;
    one.nThreads = 1;
    // Put back by hand below, since this fixture saves only the depth. The check in between is an
    // EXPECT, which does not leave the function, so the restore is reached.
    const SParallelSettings saved = CParallelRead::GetSettings();
    CParallelRead::SetSettings(one);
    CMemoryFile in(GetParam().pszDocument);
    CXML xmlRoot;
    CRecordingSink sink;
    EXPECT_EQ(xmlRoot.Load(&in, "", nullptr, &sink), 1);
    CParallelRead::SetSettings(saved);
    EXPECT_EQ(sink.strHeard, GetParam().pszHeard);
}

INSTANTIATE_TEST_SUITE_P(Reader, DeepStreamHeardTest, testing::ValuesIn(g_aHeard),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.pszName); });

}  // namespace

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "reader/load_file.h"
#include "reader/parallel_read.h"
#include "writer/document_output.h"
#include "writer/line_writer.h"
#include "writer/wide_attributes.h"
#include "writer/write_document.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <optional>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>

namespace {

CXML* NewChild(CXML& parent, const char* pszName)
{
    CXML* p = new CXML;
    p->SetName(pszName);
    parent.AddChild(p);
    return p;
}

std::string Written(CXML& xml, int32_t nDepth)
{
    CMemoryFile file;
    xml.Write(&file, nDepth);
    return file.GetContent();
}

// Loads strInput as the Read command does and gives what it writes after the declaration line.
std::string Extract(const std::string& strInput, std::string_view strTag = "")
{
    CMemoryFile in(strInput);
    CXML xml;
    xml.Load(&in, strTag);
    CMemoryFile out;
    WriteDocument(xml, &out);
    EXPECT_EQ(out.GetContent().substr(0, g_strDeclaration.size()), g_strDeclaration);
    return out.GetContent().substr(g_strDeclaration.size());
}

TEST(Write, WorkedExample)
{
    CXML catalog;
    catalog.SetName("catalog");
    catalog.SetAttribute("id", " 7 ");
    CXML* pBook = NewChild(catalog, "book");
    pBook->SetAttribute("lang", "en");
    pBook->SetAttribute("title", "Tom & Jerry");
    pBook->AppendText("Cheap & cheerful");
    NewChild(catalog, "note");

    const std::string strFlat = Written(catalog, -1);
    EXPECT_EQ(strFlat,
              "<catalog id=\"7\">\n<book lang=\"en\" title=\"Tom &amp; Jerry\">Cheap &amp; cheerful\n</book>\n"
              "<note/>\n</catalog>\n");
    EXPECT_EQ(strFlat.size(), 105u);
    EXPECT_EQ(catalog.GetFirstAttribute()->GetValue(), "7");  // trimmed in place

    const std::string strIndented = Written(catalog, 0);
    EXPECT_EQ(strIndented,
              "<catalog id=\"7\">\n  <book lang=\"en\" title=\"Tom &amp; Jerry\">Cheap &amp; cheerful\n  </book>\n"
              "  <note/>\n</catalog>\n");
    EXPECT_EQ(strIndented.size(), 111u);
    EXPECT_EQ(catalog.GetNextChild(), nullptr);
    EXPECT_EQ(catalog.GetNextAttribute(), nullptr);
}

TEST(Write, IndentationGrowsOnlyFromZero)
{
    CXML root;
    root.SetName("r");
    NewChild(*NewChild(root, "a"), "b")->AppendText("t");
    EXPECT_EQ(Written(root, 0), "<r>\n  <a>\n    <b>t\n    </b>\n  </a>\n</r>\n");
    EXPECT_EQ(Written(root, -1), "<r>\n<a>\n<b>t\n</b>\n</a>\n</r>\n");
    EXPECT_EQ(Written(root, 2), "    <r>\n      <a>\n        <b>t\n        </b>\n      </a>\n    </r>\n");
}

struct SElementCase {
    const char* pszName;
    const char* pszTag;
    std::vector<std::pair<std::string, std::string>> vecAttributes;
    std::string strText;
    std::string strOut;
};

const SElementCase g_aElements[] = {
    {"Bare", "a", {}, "", "<a/>\n"},
    {"AttributesThenSlash", "a", {{"x", "1"}}, "", "<a x=\"1\"/>\n"},
    {"Text", "a", {}, "hi", "<a>hi\n</a>\n"},
    {"TextEndingInLineFeed", "a", {}, "hi\n", "<a>hi\n</a>\n"},
    {"TextEndingInLineEnd", "a", {}, "hi\r\n", "<a>hi\r\n</a>\n"},
    {"TextEndingInCarriageReturn", "a", {}, "hi\r", "<a>hi\r\n</a>\n"},
    {"BlankTextIsText", "a", {}, "  ", "<a>  \n</a>\n"},
    {"ValueOfWhiteSpaceOnly", "a", {{"x", " \t "}}, "", "<a x=\"\"/>\n"},
    {"ValueInnerBlanksStay", "a", {{"x", "  a b  "}}, "", "<a x=\"a b\"/>\n"},
    {"ValueEscaped", "a", {{"x", "\"'&<>"}}, "", "<a x=\"&quot;&apos;&amp;&lt;&gt;\"/>\n"},
    {"NamesUnescaped", "a&b", {{"c<d", "v"}}, "", "<a&b c<d=\"v\"/>\n"},
    {"SortedAttributes", "a", {{"z", "1"}, {"b", "2"}}, "", "<a b=\"2\" z=\"1\"/>\n"},
    {"EmptyName", "", {}, "", "</>\n"},
    {"TextEscaped", "a", {}, "1 < 2 & 3", "<a>1 &lt; 2 &amp; 3\n</a>\n"},
    // Short values are searched sixteen bytes at once: what lies past their end must not count.
    {"ShortenedValueInside", "a", {{"x", "abc&e"}, {"x", "ab"}}, "", "<a x=\"ab\"/>\n"},
    {"ShortenedValueOutside", "a", {{"x", "aaaaaaaaaaaaaaaaaa&"}, {"x", "aaaa"}}, "", "<a x=\"aaaa\"/>\n"},
    {"FullInsideEscapedAtEnd", "a", {{"x", "aaaaaaaaaaaaaa<"}}, "", "<a x=\"aaaaaaaaaaaaaa&lt;\"/>\n"},
    {"SixteenEscapedAtEnd", "a", {{"x", "aaaaaaaaaaaaaaa&"}}, "", "<a x=\"aaaaaaaaaaaaaaa&amp;\"/>\n"},
    {"SeventeenEscapedAtEnd", "a", {}, "aaaaaaaaaaaaaaaa>", "<a>aaaaaaaaaaaaaaaa&gt;\n</a>\n"},
    // Short texts of short names go out in one piece with both tags.
    {"SixteenPlain", "abcdefghijkl", {}, "aaaaaaaaaaaaaaaa", "<abcdefghijkl>aaaaaaaaaaaaaaaa\n</abcdefghijkl>\n"},
    {"SixteenEndingInLineFeed", "a", {}, "aaaaaaaaaaaaaaa\n", "<a>aaaaaaaaaaaaaaa\n</a>\n"},
    {"SixteenEscapedAtEndOfText", "a", {}, "aaaaaaaaaaaaaaa'", "<a>aaaaaaaaaaaaaaa&apos;\n</a>\n"},
    {"TextOfALongerName", "abcdefghijklm", {}, "t", "<abcdefghijklm>t\n</abcdefghijklm>\n"},
};

class WriteElementTest : public testing::TestWithParam<SElementCase> {};

TEST_P(WriteElementTest, WritesBytes)
{
    CXML xml;
    xml.SetName(GetParam().pszTag);
    for (const auto& [strName, strValue] : GetParam().vecAttributes)
        xml.SetAttribute(strName, strValue);
    xml.AppendText(GetParam().strText);
    EXPECT_EQ(Written(xml, -1), GetParam().strOut);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriteElementTest, testing::ValuesIn(g_aElements),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

TEST(Write, TextComesBeforeChildren)
{
    EXPECT_EQ(Extract("<r><c/>tail</r>"), "<r>tail\n<c/>\n</r>\n");
}

TEST(Write, LongTextEscapedInPieces)
{
    std::string strText(200000, 't');
    for (const size_t nAt : {0, 65535, 65536, 131071, 131072, 199998})
        strText[nAt] = nAt % 2 ? '<' : '&';
    CXML xml;
    xml.SetName("a");
    xml.AppendText(strText);
    EXPECT_EQ(Written(xml, -1), "<a>" + CXML::EscapeEntities(strText) + "\n</a>\n");
}

// A tag of several megabytes goes out a block at a time: every byte in its place whatever ends the
// tag, escaped values included.
TEST(Write, WideTagWrittenInBlocks)
{
    for (const bool bChild : {false, true}) {
        CXML xml;
        xml.SetName("w");
        std::string strExpected = "<w";
        for (int i = 0; i < 150000; ++i) {
            char szName[16];
            std::snprintf(szName, sizeof(szName), "a%07d", i);
            const std::string strValue = i % 7 ? "v" + std::to_string(i) : "<&" + std::to_string(i) + "\"";
            xml.SetAttribute(szName, strValue);
            strExpected += std::string(" ") + szName + "=\"" + CXML::EscapeEntities(strValue) + "\"";
        }
        if (bChild)
            NewChild(xml, "c");
        strExpected += bChild ? ">\n<c/>\n</w>\n" : "/>\n";
        ASSERT_GT(strExpected.size(), size_t(2) << 20);
        EXPECT_EQ(Written(xml, -1), strExpected) << bChild;
    }
}

// Values short and long, to be trimmed, escaped at either end or not at all, empty: written in parts
// on several threads, to a file and into memory, the tag is the one a single thread writes.
TEST(Write, WideTagWrittenOnSeveralThreadsAsOnOne)
{
    const char* const apszValues[] = {"v", " padded ", "&lead", "trail<", "\"", "",
                                      "a value longer than sixteen bytes", " \t&long value with > inside & out\n", "x"};
    auto Make = [&apszValues](CXML& xml, bool bChild) {
        xml.SetName("w");
        for (int i = 0; i < 5000; ++i)
            xml.SetAttribute("n" + std::to_string(100000 + i), apszValues[i % std::size(apszValues)]);
        if (bChild)
            NewChild(xml, "c");
    };
    auto InMemory = [](CXML& xml) {
        CXML::CLineWriter writer(nullptr, 0);
        writer.WriteTree(&xml, -1);
        size_t nUsed;
        size_t nCapacity;
        char* p = writer.Detach(&nUsed, &nCapacity);
        const std::string str(p, nUsed);
        std::free(p);
        return str;
    };
    const size_t nSavedMin = wide_attributes::GetMinCount();
    for (const bool bChild : {false, true}) {
        wide_attributes::SetMinCount(SIZE_MAX);
        CXML xmlOne;
        Make(xmlOne, bChild);
        const std::string strExpected = Written(xmlOne, -1);
        for (const unsigned nThreads : {2u, 3u, 7u, 16u}) {
            wide_attributes::SetThreads(nThreads);
            wide_attributes::SetMinCount(1);
            CXML xmlToFile;
            Make(xmlToFile, bChild);
            EXPECT_EQ(Written(xmlToFile, -1), strExpected) << nThreads << " threads";
            // The values stay trimmed in the tree, as one thread leaves them.
            EXPECT_EQ(Written(xmlToFile, -1), strExpected) << nThreads << " threads, written again";
            CXML xmlToMemory;
            Make(xmlToMemory, bChild);
            EXPECT_EQ(InMemory(xmlToMemory), strExpected) << nThreads << " threads, into memory";
        }
    }
    wide_attributes::SetThreads(0);
    wide_attributes::SetMinCount(nSavedMin);
}

// Elements of a name alone, written unindented, as lines made once per name: names of every
// length, more of them than the writer keeps lines for, each coming back with and without children.
TEST(Write, NamesAloneOfEveryLength)
{
    CXML root;
    root.SetName("r");
    std::string strExpected = "<r>\n";
    for (int nRound = 0; nRound < 3; ++nRound) {
        for (size_t nLength = 1; nLength <= 70; ++nLength) {
            const std::string strName = std::string(nLength, static_cast<char>('a' + nLength % 26)) + "_" +
                                        std::to_string(nLength % 5);
            CXML* pChild = NewChild(root, strName.c_str());
            if ((nLength + static_cast<size_t>(nRound)) % 2) {
                NewChild(*pChild, strName.c_str());
                strExpected += "<" + strName + ">\n<" + strName + "/>\n</" + strName + ">\n";
            } else {
                strExpected += "<" + strName + "/>\n";
            }
        }
    }
    strExpected += "</r>\n";
    EXPECT_EQ(Written(root, -1), strExpected);
}

TEST(Write, TextLinesOfEveryLength)
{
    // Names and texts about the bounds of the one-piece line, plain or ending in a line feed, with
    // and without children.
    CXML root;
    root.SetName("r");
    std::string strExpected = "<r>\n";
    for (size_t nName = 1; nName <= 14; ++nName) {
        for (size_t nText = 1; nText <= 18; ++nText) {
            const std::string strName(nName, static_cast<char>('a' + nName));
            std::string strText(nText, static_cast<char>('A' + nText));
            if (nText % 3 == 0)
                strText.back() = '\n';
            CXML* pChild = NewChild(root, strName.c_str());
            pChild->AppendText(strText);
            const std::string strLine = "<" + strName + ">" + strText + (strText.back() == '\n' ? "" : "\n");
            if (nText % 4 == 0) {
                NewChild(*pChild, "c");
                strExpected += strLine + "<c/>\n</" + strName + ">\n";
            } else {
                strExpected += strLine + "</" + strName + ">\n";
            }
        }
    }
    strExpected += "</r>\n";
    EXPECT_EQ(Written(root, -1), strExpected);
}

TEST(Write, MillionLevelsDeep)
{
    constexpr int nDepth = 1000000;
    CXML root;
    root.SetName("d");
    CXML* pLeaf = &root;
    for (int i = 1; i < nDepth; ++i)
        pLeaf = NewChild(*pLeaf, "d");
    const std::string strOut = Written(root, -1);
    EXPECT_EQ(strOut.size(), static_cast<size_t>(nDepth - 1) * 9 + 5);
    EXPECT_EQ(strOut.substr(0, 8), "<d>\n<d>\n");
}

TEST(Write, EntityReferencesSurviveRoundTrips)
{
    const std::string strOnce = Extract("<r a=\"x&amp;y\"><c>a&amp;b &#169;</c></r>");
    EXPECT_EQ(strOnce, "<r a=\"x&amp;y\">\n<c>a&amp;b \xc2\xa9\n</c>\n</r>\n");
    EXPECT_EQ(Extract(std::string(g_strDeclaration) + strOnce), strOnce);
}

// Visible content of a written document: names, attributes and text without blank bytes.
std::string Content(const std::string& str)
{
    std::string strOut;
    for (const char c : str)
        if (static_cast<unsigned char>(c) > 0x20)
            strOut += c;
    return strOut;
}

std::string RandomDocument(std::mt19937& rng)
{
    static const char* const s_apszNames[] = {"a", "b", "item", "x-y", "n1"};
    static const char* const s_apszTexts[] = {"t", "two words", "a&amp;b", "\r\n  ", "\n", "x\ny", " lead", "&lt;q&gt;",
                                              "\"q\"", "it's"};
    std::string str = "<?xml version=\"1.0\"?>\n";
    std::vector<std::string> vecOpen;
    const int nSteps = 5 + static_cast<int>(rng() % 40);
    str += "<root>";
    vecOpen.push_back("root");
    for (int i = 0; i < nSteps; ++i) {
        const unsigned n = rng() % 4;
        if (n == 0 && vecOpen.size() > 1) {
            str += "</" + vecOpen.back() + ">";
            vecOpen.pop_back();
        } else if (n == 1) {
            str += s_apszTexts[rng() % 10];
        } else {
            const std::string strName = s_apszNames[rng() % 5];
            str += "<" + strName;
            if (rng() % 2)
                str += " k=\" v&amp;" + std::to_string(rng() % 9) + "\"";
            if (rng() % 3 == 0) {
                str += "/>";
            } else {
                str += ">";
                vecOpen.push_back(strName);
            }
        }
        if (rng() % 3 == 0)
            str += "\r\n  ";
    }
    while (!vecOpen.empty()) {
        str += "</" + vecOpen.back() + ">\n";
        vecOpen.pop_back();
    }
    return str;
}

// Loading a written document again keeps every name, attribute and non-blank byte of text, and once
// the first line breaks have settled the output stays the same.
TEST(Write, OutputSettles)
{
    std::mt19937 rng(4711);
    for (int nRound = 0; nRound < 300; ++nRound) {
        const std::string strInput = RandomDocument(rng);
        std::string strPrevious = Extract(strInput);
        bool bSettled = false;
        for (int nPass = 0; nPass < 4 && !bSettled; ++nPass) {
            const std::string strNext = Extract(std::string(g_strDeclaration) + strPrevious);
            ASSERT_EQ(Content(strNext), Content(strPrevious)) << strInput;
            bSettled = strNext == strPrevious;
            strPrevious = strNext;
        }
        ASSERT_TRUE(bSettled) << strInput;
        ASSERT_EQ(Extract(std::string(g_strDeclaration) + strPrevious), strPrevious) << strInput;
    }
}

// The process's peak resident memory so far, in KiB.
long PeakKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes xmlRoot to the file strPath, replacing it, as the tool does after a read.
void WriteOut(CXML& xmlRoot, const std::string& strPath, const CDiskFile::FProgress& fnProgress = {})
{
    CDocumentOutput output(xmlRoot, strPath);
    output.Finish(fnProgress);
    output.Commit();
}

TEST(DocumentOutput, ThousandRunsKeepMemoryFlat)
{
    namespace fs = std::filesystem;
    std::string strFolder = (fs::temp_directory_path() / "quillmark-writer-XXXXXX").string();
    ASSERT_NE(mkdtemp(strFolder.data()), nullptr);
    const std::string strInput = strFolder + "/input.xml";
    const std::string strOutput = strFolder + "/Test1.xml";
    {
        std::ofstream out(strInput);
        out << "<r>";
        for (int i = 0; i < 2000; ++i)
            out << "<item n=\"" << i << "\" m=\"x\">some &amp; text</item>\n";
        out << "</r>";
    }
    long nPeakAfterWarmUp = 0;
    CXML xmlRoot;
    for (int i = 0; i < 1000; ++i) {
        xmlRoot.Clear();
        ASSERT_EQ(LoadFile(xmlRoot, strInput, "", nullptr), 1);
        WriteOut(xmlRoot, strOutput);
        if (i == 99)
            nPeakAfterWarmUp = PeakKib();
    }
    EXPECT_EQ(xmlRoot.GetChildCount(), 2000);
    EXPECT_EQ(std::distance(fs::directory_iterator(strFolder), fs::directory_iterator()), 2);
#if !defined(__SANITIZE_ADDRESS__)
    // A document left behind by each run would add about 0.5 MB a time.
    EXPECT_LT(PeakKib() - nPeakAfterWarmUp, 4096);
#endif
    std::printf("peak after 100 runs: %ld KiB, after 1000: %ld KiB\n", nPeakAfterWarmUp, PeakKib());
    fs::remove_all(strFolder);
}

TEST(DocumentOutput, ProgressThatStopsTheWriteLeavesThePreviousFile)
{
    // The progress is heard while the document goes out, and its exception passes through; what was
    // written goes with the temporary file, without a word of progress about it.
    namespace fs = std::filesystem;
    std::string strFolder = (fs::temp_directory_path() / "quillmark-writer-XXXXXX").string();
    ASSERT_NE(mkdtemp(strFolder.data()), nullptr);
    const std::string strOutput = strFolder + "/Test1.xml";
    std::ofstream(strOutput) << "previous";
    CXML xmlRoot;
    xmlRoot.SetName("r");
    for (int i = 0; i < 100000; ++i)
        NewChild(xmlRoot, "item")->AppendText("some text to fill a few megabytes");
    int nHeard = 0;
    struct SStop {};
    EXPECT_THROW(WriteOut(xmlRoot, strOutput,
                          [&nHeard](uint64_t nPosition) {
                              ++nHeard;
                              if (nPosition > 0)
                                  throw SStop();
                          }),
                 SStop);
    EXPECT_EQ(nHeard, 2);
    std::ifstream in(strOutput);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(strFolder), fs::directory_iterator()), 1);
    fs::remove_all(strFolder);
}

size_t ElementCount(CXML& xml)
{
    size_t nCount = 1;
    for (CXML* p = xml.GetFirstChild(); p; p = xml.GetNextChild())
        nCount += ElementCount(*p);
    return nCount;
}

// Loads strInput into xmlRoot while a write-along writes it to pOut, as the Read command does; with
// bRelease, as the tool does: the written children go, and a tree that is no longer whole when it
// is needed is read again. True when it was.
bool LoadWritingAlong(CXML& xmlRoot, const std::string& strInput, std::string_view strTag, CMemoryFile* pOut,
                      size_t nPieceSize = 0, bool bRelease = false,
                      CWriteAlong::EWriter eWriter = CWriteAlong::EWriter::OwnThread)
{
    CMemoryFile in(strInput);
    in.SetPieceSize(nPieceSize);
    CDocumentOutput output(xmlRoot, pOut, true);
    if (bRelease)
        output.ReleaseWrittenChildren();
    output.SetWriter(eWriter);
    xmlRoot.Load(&in, strTag, nullptr, output.GetChildSink());
    size_t nElements = output.Finish();
    const bool bReadAgain = output.NeedsWholeTree();
    if (bReadAgain) {
        EXPECT_TRUE(bRelease);
        EXPECT_EQ(nElements, 0u);
        xmlRoot.Clear();
        CMemoryFile again(strInput);
        xmlRoot.Load(&again, strTag);
        nElements = output.Finish();
        EXPECT_FALSE(output.NeedsWholeTree());
    }
    if (nElements) {
        // Written while read: all of the document, whether the tree still holds it or not.
        CMemoryFile whole(strInput);
        CXML xmlWhole;
        xmlWhole.Load(&whole, strTag);
        EXPECT_EQ(nElements, ElementCount(xmlWhole));
    }
    return bReadAgain;
}

std::string ManyRecords(int nRecords)
{
    std::string str = "<catalog>\n";
    for (int i = 0; i < nRecords; ++i)
        str += "  <record id=\"" + std::to_string(i) + "\">\n    <title>t &amp; " + std::to_string(i) +
               "</title>\n    <empty/>\n  </record>\n  <note/>\n";
    return str + "</catalog>\n";
}

TEST(WriteAlong, WritesWhatLoadingThenWritingWrites)
{
    // Children finish in batches and alone, the root turns out to hold text (the start tag that went
    // out early is written over), or has no children, or the file ends inside a child.
    const std::string strMany = ManyRecords(2000);
    // Enough output for written children to go when the tree need not be kept.
    const std::string strMore = ManyRecords(30000);
    std::string strDeep;
    for (int i = 0; i < 3000; ++i)
        strDeep += "<d>";
    const struct {
        const char* pszCase;
        std::string strInput;
        const char* pszTag;
    } aCases[] = {
        {"many children", strMany, ""},
        {"text after many children", strMany.substr(0, strMany.size() - 11) + "tail</catalog>", ""},
        {"text before the first child", "<r>lead<a/><b>x</b></r>", ""},
        {"one child", "<r><a x=\" 1 \">t</a></r>", ""},
        {"children without names", "<r><>x</><a/>< >y</ ></r>", ""},
        {"no children", "<r>only text</r>", ""},
        {"closes itself", "<r a=\"1\"/>", ""},
        {"nothing found", "<r><a/></r>", "missing"},
        {"from a named element", "<r><s><a/><b/></s><s><c/></s></r>", "s"},
        {"ends inside a child", strMany.substr(0, strMany.size() / 2), ""},
        {"deep", strDeep, ""},
        {"more children", strMore, ""},
        {"text after more children", strMore.substr(0, strMore.size() - 11) + "tail</catalog>", ""},
        {"text among more children", "<r>" + strMore.substr(10, strMore.size() / 2) + "mid" + strMore.substr(10), ""},
        {"stray end tags among more children",
         "<r>" + strMore.substr(10, strMore.size() / 2) + "</x></record>" + strMore.substr(10), ""},
        {"ends inside one of more children", strMore.substr(0, strMore.size() - 40), ""},
        {"one large child", "<r>" + strMore + "</r>", ""},
        {"from a named element with more children", "<top><a/>" + strMore + "tail</top>", "catalog"},
    };
    for (const auto& test : aCases) {
        SCOPED_TRACE(test.pszCase);
        const std::string strExpected = std::string(g_strDeclaration) + Extract(test.strInput, test.pszTag);
        for (const bool bRelease : {false, true}) {
            for (const auto eWriter : {CWriteAlong::EWriter::OwnThread, CWriteAlong::EWriter::ReaderThread}) {
                for (const size_t nPiece : {size_t(0), size_t(bRelease ? 0 : 7)}) {
                    CXML xmlAlong;
                    CMemoryFile out;
                    LoadWritingAlong(xmlAlong, test.strInput, test.pszTag, &out, nPiece, bRelease, eWriter);
                    EXPECT_EQ(out.GetContent(), strExpected)
                        << (bRelease ? "released" : "kept") << ", pieces of " << nPiece
                        << (eWriter == CWriteAlong::EWriter::ReaderThread ? ", on the reader's thread" : "");
                }
            }
        }
    }
}

TEST(WriteAlong, ReleasesWrittenChildrenButTheLast)
{
    // The children the writer has left behind go from the tree while the document is read; the
    // viewer's write-along keeps them all. Large children, enough of them that the reader waits
    // for the writer now and then, which makes sure that some are left behind while it reads.
    // Read on several threads, small children of the runs after the first are written and deleted
    // by the threads that read them, and never come under the root. Written on the reader's thread,
    // each child goes as soon as the next one is written.
    auto Children = [](int32_t nChildren, size_t nText) {
        std::string str = "<r>\n";
        for (int32_t i = 0; i < nChildren; ++i)
            str += "<c n=\"" + std::to_string(i) + "\">" + std::string(nText, 'x') + "<d/></c>\n";
        return str + "</r>\n";
    };
    const SParallelSettings saved = CParallelRead::GetSettings();
    // A writer thread that the system has not run at all by the end of the read releases nothing,
    // rightly; on a busy machine the read is tried a few times until children have gone.
    constexpr int nTries = 20;
    for (const unsigned nThreads : {1u, 4u}) {
        const int32_t nChildren = nThreads == 1 ? 200 : 20000;
        std::string strInput = Children(nChildren, nThreads == 1 ? 100000 : 1000);
        const std::string strExpected = std::string(g_strDeclaration) + Extract(strInput);
        SParallelSettings settings;
        settings.nThreads = nThreads;
        CParallelRead::SetSettings(settings);
        for (const auto& [bRelease, eWriter] : {std::pair(false, CWriteAlong::EWriter::OwnThread),
                                               std::pair(true, CWriteAlong::EWriter::OwnThread),
                                               std::pair(true, CWriteAlong::EWriter::ReaderThread)}) {
            const bool bOnReader = eWriter == CWriteAlong::EWriter::ReaderThread;
            SCOPED_TRACE(std::string(bRelease ? "released" : "kept") + ", threads: " + std::to_string(nThreads) +
                         (bOnReader ? ", on the reader's thread" : ""));
            CXML xmlRoot;
            std::optional<CMemoryFile> out;
            std::optional<CWriteAlong> along;
            for (int nTry = 0; nTry < nTries; ++nTry) {
                CMemoryFile in(strInput);
                along.reset();
                out.emplace();
                xmlRoot.Clear();
                along.emplace(xmlRoot, &*out, bRelease, eWriter);
                xmlRoot.Load(&in, "", nullptr, &*along);
                ASSERT_TRUE(along->Finish());
                EXPECT_EQ(out->GetContent(), strExpected);
                if (!bRelease || along->GetReleasedCount() > 0)
                    break;
            }
            EXPECT_EQ(along->GetElementCount(), size_t(1 + 2 * nChildren));
            if (!bRelease) {
                EXPECT_EQ(along->GetReleasedCount(), 0u);
                EXPECT_TRUE(along->IsTreeWhole());
                EXPECT_EQ(xmlRoot.GetChildCount(), nChildren);
                continue;
            }
            EXPECT_GT(along->GetReleasedCount(), 0u);
            EXPECT_FALSE(along->IsTreeWhole());
            EXPECT_EQ(xmlRoot.GetChildCount() + static_cast<int32_t>(along->GetReleasedCount()), nChildren);
            CXML* pLast = nullptr;
            for (CXML* p = xmlRoot.GetFirstChild(); p; p = xmlRoot.GetNextChild())
                pLast = p;
            if (nThreads > 1) {
                // Only children of the first run were ever under the root, and those may all have
                // gone once the run was over.
                EXPECT_GT(CParallelRead::GetLastReport().nTaken, 1u);
                if (pLast) {
                    EXPECT_LT(std::stoi(pLast->FirstAttribute()->GetValue()), nChildren / 2);
                }
                continue;
            }
            // What stays is the end of the document, whole: on the reader's thread, the last child
            // alone.
            if (bOnReader) {
                EXPECT_EQ(xmlRoot.GetChildCount(), 1);
            }
            ASSERT_NE(pLast, nullptr);
            EXPECT_EQ(pLast->GetChildCount(), 1);
            EXPECT_EQ(Written(*pLast, -1), Extract("<r>" + strInput.substr(strInput.rfind("<c ")), "c"));
        }
        // A root that turns out to hold text, once children have gone: the document is read again.
        std::string strTail = strInput;
        strTail.insert(strTail.size() - 5, "tail");
        bool bReadAgain = false;
        for (int nTry = 0; nTry < nTries && !bReadAgain; ++nTry) {
            CXML xmlRoot;
            CMemoryFile out;
            bReadAgain = LoadWritingAlong(xmlRoot, strTail, "", &out, 0, true);
            EXPECT_EQ(out.GetContent(), std::string(g_strDeclaration) + Extract(strTail));
        }
        EXPECT_TRUE(bReadAgain);
    }
    CParallelRead::SetSettings(saved);
}

TEST(WriteAlong, LeavesLargeChildrenOfRunsToTheWriter)
{
    // Read on several threads and released, a large child is linked under the root and written
    // from the tree, not into its run's text, beside its tree and then copied, even as the first
    // child of its run. Each run here holds one child (all lines are of one length, the runs too),
    // so the document's last child is linked last, and stays under the root.
    constexpr int32_t nChildren = 40;
    constexpr size_t nText = 100000;
    std::string strInput = "<r>\n";
    for (int32_t i = 0; i < nChildren; ++i)
        strInput += "<c n=\"" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\">" + std::string(nText, 'x') +
                    "</c>\n";
    strInput += "</r>\n";
    const std::string strExpected = std::string(g_strDeclaration) + Extract(strInput);
    const SParallelSettings saved = CParallelRead::GetSettings();
    SParallelSettings settings;
    settings.nThreads = 4;
    settings.nMinBytes = 0;
    settings.nRunBytes = (strInput.size() - 9) / nChildren;
    settings.nWindow = 4096;  // the reader's position stands close behind each child's end
    CParallelRead::SetSettings(settings);
    for (const auto eWriter : {CWriteAlong::EWriter::OwnThread, CWriteAlong::EWriter::ReaderThread}) {
        SCOPED_TRACE(eWriter == CWriteAlong::EWriter::ReaderThread ? "on the reader's thread" : "own thread");
        CXML xmlRoot;
        CMemoryFile out;
        EXPECT_FALSE(LoadWritingAlong(xmlRoot, strInput, "", &out, 0, true, eWriter));
        EXPECT_EQ(out.GetContent(), strExpected);
        EXPECT_EQ(CParallelRead::GetLastReport().nTaken, static_cast<size_t>(nChildren));
        CXML* pLast = nullptr;
        for (CXML* p = xmlRoot.GetFirstChild(); p; p = xmlRoot.GetNextChild())
            pLast = p;
        ASSERT_NE(pLast, nullptr);
        EXPECT_EQ(pLast->FirstAttribute()->GetValue(), std::to_string(nChildren - 1));
    }
    CParallelRead::SetSettings(saved);
}

TEST(WriteAlong, StopsWithTheReadAndReportsWriteFailures)
{
    const std::string strInput = ManyRecords(5000);
    {
        // The read fails half way: the writer stops, and the tree read so far stays.
        CMemoryFile in(strInput);
        in.FailAfter(strInput.size() / 2);
        CMemoryFile out;
        CXML xmlRoot;
        CWriteAlong along(xmlRoot, &out);
        EXPECT_THROW(xmlRoot.Load(&in, "", nullptr, &along), CFileError);
        EXPECT_GT(xmlRoot.GetChildCount(), 0);
    }
    CMemoryFile inAlone(strInput);
    CXML xmlAlone;
    xmlAlone.Load(&inAlone, "");
    for (const auto eWriter : {CWriteAlong::EWriter::OwnThread, CWriteAlong::EWriter::ReaderThread}) {
        for (const bool bRelease : {false, true}) {
            // The output fills up: Finish reports it, after the read has gone on to the end (and
            // whatever it has done with the children).
            SCOPED_TRACE(std::string(bRelease ? "released" : "kept") +
                         (eWriter == CWriteAlong::EWriter::ReaderThread ? ", on the reader's thread" : ""));
            CMemoryFile in(strInput);
            CMemoryFile out;
            out.FailAfter(10000);
            CXML xmlRoot;
            CWriteAlong along(xmlRoot, &out, bRelease, eWriter);
            xmlRoot.Load(&in, "", nullptr, &along);
            EXPECT_EQ(in.GetPosition(), inAlone.GetPosition());
            EXPECT_THROW(along.Finish(), CFileError);
            if (!bRelease) {
                EXPECT_EQ(xmlRoot.GetChildCount(), 10000);
            }
        }
    }
}

}  // namespace

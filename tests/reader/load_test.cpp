#include "reader_support.h"

#include "case_names.h"

#include <gtest/gtest.h>

namespace {

const std::string g_strCatalog =
    "<?xml version=\"1.0\"?>\n<catalog>\n<book id=\"1\"><title>A</title></book>\n"
    "<book id=\"2\"><title>B</title></book>\n</catalog>\n";

struct SLoadCase {
    const char* pszName;
    std::string strInput;
    std::string_view strTag;
    int32_t nFound;
    std::string_view strTree;
};

const SLoadCase g_aLoad[] = {
    {"FirstMatch", g_strCatalog, "book", 1, "book(id=1){title[A]}"},
    {"EmptyTagTakesFirstElement", g_strCatalog, "", 1, "catalog{book(id=1){title[A]},book(id=2){title[B]}}"},
    {"AnyDepth", g_strCatalog, "title", 1, "title[A]"},
    {"NotFound", g_strCatalog, "magazine", 0, "magazine"},
    {"PrologAndCommentSkipped", "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE r>\n<r>x</r>", "", 1, "r[x]"},
    {"DataBeforeFirstTagDropped", "\n\n  junk text\n<r>x</r>", "", 1, "r[x]"},
    {"EndTagFirst", "</x><a/>", "", 1, "/x{a}"},
    {"EmptyElementWanted", "<r><item a=\"1\"/></r>", "item", 1, "item(a=1)"},
    {"CaseSensitive", "<Item/><items/><item>yes</item>", "item", 1, "item[yes]"},
    {"TagWithSpaceMatchesNothing", "<item a=\"1\">x</item>", "item ", 0, "item "},
    {"EmptyFile", "", "", 0, ""},
    {"OnlyProlog", "<?xml version=\"1.0\"?>\n", "", 0, ""},
    {"ReferencesDecodedEverywhere", "<r a=\"x&amp;y\">a &amp; b<c>&lt;</c></r>", "r", 1, "r(a=x&y)[a & b]{c[<]}"},
    {"WantedTagCanBeEndTag", "<a></a>", "/a", 1, "/a"},
};

class LoadTest : public testing::TestWithParam<SLoadCase> {};

TEST_P(LoadTest, LoadsTheWantedElement)
{
    for (const size_t nPiece : g_anPieceSizes) {
        CMemoryFile file(GetParam().strInput);
        file.SetPieceSize(nPiece);
        CXML xml;
        EXPECT_EQ(xml.Load(&file, GetParam().strTag), GetParam().nFound) << "piece size " << nPiece;
        EXPECT_EQ(Dump(xml), GetParam().strTree) << "piece size " << nPiece;
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, LoadTest, testing::ValuesIn(g_aLoad),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

TEST(Load, StartElementTest)
{
    const struct {
        const char* pszToken;
        int32_t nMatch;
    } aCases[] = {{"<item>", 1},  {"<item a=\"1\">", 1}, {"<item/>", 1}, {"<items>", 0},
                  {"<Item>", 0},  {"</item>", 0},       {"<item", 0},   {"item>", 0}};
    for (const auto& c : aCases)
        EXPECT_EQ(CXML::IsStartElement(c.pszToken, "item"), c.nMatch) << c.pszToken;
    EXPECT_EQ(CXML::IsStartElement("</x>", "/x"), 1);
    EXPECT_EQ(CXML::IsStartElement("<anything", ""), 1);
    EXPECT_EQ(CXML::IsStartElement("text", ""), 0);
}

TEST(Load, ReadsNothingPastTheElement)
{
    CMemoryFile file(g_strCatalog);
    CXML xml;
    ASSERT_EQ(xml.Load(&file, "book"), 1);
    EXPECT_EQ(file.GetPosition(), g_strCatalog.find("</book>") + 7);
}

TEST(Load, LoadsAgainAfterNothingWasFound)
{
    CMemoryFile missing(g_strCatalog);
    CXML xml;
    EXPECT_EQ(xml.Load(&missing, "magazine"), 0);
    EXPECT_TRUE(xml.IsEndOfFile());
    xml.Clear();
    CMemoryFile again(g_strCatalog);
    EXPECT_EQ(xml.Load(&again, "title"), 1);
    EXPECT_EQ(Dump(xml), "title[A]");
}

TEST(Load, WarningsReachTheSink)
{
    CMemoryFile file("<r></x></r>");
    CCollectingSink sink;
    CXML xml;
    xml.Load(&file, "", &sink);
    EXPECT_EQ(sink.vecWarnings,
              (std::vector<std::string>{"Warning Element Terminator exists without matching initial Block /x",
                                        "Warning Element Terminator exists without matching initial Block /r"}));
}

}  // namespace

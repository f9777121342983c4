/*
 * Tests how CXML::Load finds a wanted element, builds its tree and reports warnings, on documents
 * held in memory. Table rows compare the return value and the dumped tree with strings written by
 * hand. A longer test has no such strings: it gives the same input to the loader and to a token
 * reader and requires the same answer, on chosen and on random documents. Several tests repeat
 * each input in different piece sizes, since the place where a buffer ends must not show in the
 * result.
 */
#include "reader_support.h"

#include "case_names.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Must stay above g_aLoad, whose rows copy it: objects in one source file are initialised in the
// order they stand.
const std::string g_strCatalog =
    "<?xml version=\"1.0\"?>\n<catalog>\n<book id=\"1\"><title>A</title></book>\n"
    "<book id=\"2\"><title>B</title></book>\n</catalog>\n";

struct SLoadCase {
    const char* pszName;
    std::string strInput;
    std::string_view strTag;
    int32_t nFound;
    // In this form attributes stand in round brackets, text in square brackets and children in
    // braces. The line feeds between the catalog's elements do not show.
    std::string_view strTree;
};

// A search that finds nothing returns 0 and leaves the root named after the wanted tag, hence the
// tree "magazine". White space ends a name, so the tag "item " with its space matches nothing.
// With an empty tag even an end tag is taken: in EndTagFirst the root is named /x and holds the a
// that follows.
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
    {"PrologWithSubsetSkipped", "<?xml version='1.0'?>\n<!DOCTYPE r [\n<!-- it's <r> -->\n<!ENTITY e \"<r>\">\n]>\n<r>x</r>",
     "", 1, "r[x]"},
    {"NoElementInsideCommentsOrCData",
     "<r><!-- <item>it's</item> --><![CDATA[<item>c</item>]]><?p <item>?><item a='1'\n/></r>", "item", 1,
     "item(a=1)"},
    {"CDataBeforeTheElementIsNoElement", "<![CDATA[x]]><!-- c --><r/>", "", 1, "r"},
    {"WantedTagFollowedByWhiteSpace", "<r><item\ta=\"1\">x</item\n></r>", "item", 1, "item(a=1)[x]"},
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
    // A match needs a complete tag whose name ends right after the four letters. One more letter
    // gives 0, and so does a missing closing bracket, while white space or a slash may follow the
    // name.
    const struct {
        const char* pszToken;
        int32_t nMatch;
    } aCases[] = {{"<item>", 1},  {"<item a=\"1\">", 1}, {"<item/>", 1}, {"<items>", 0},
                  {"<Item>", 0},  {"</item>", 0},       {"<item", 0},   {"item>", 0},
                  {"<item\n>", 1}, {"<item\ta='1'>", 1}, {"<item\r\n/>", 1}};
    for (const auto& c : aCases)
        EXPECT_EQ(CXML::IsStartElement(c.pszToken, "item"), c.nMatch) << c.pszToken;
    // The tag is compared with what follows the opening bracket, so "/x" finds an end tag. An
    // empty tag accepts a token that merely begins with that bracket.
    EXPECT_EQ(CXML::IsStartElement("</x>", "/x"), 1);
    EXPECT_EQ(CXML::IsStartElement("<anything", ""), 1);
    EXPECT_EQ(CXML::IsStartElement("text", ""), 0);
}

TEST(Load, ReadsNothingPastTheElement)
{
    CMemoryFile file(g_strCatalog);
    CXML xml;
    ASSERT_EQ(xml.Load(&file, "book"), 1);
    // The 7 is the length of the end tag. The first one begins at offset 61, so the position must
    // be 68, before the line feed and the second book.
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
    // The stray end tag of x is reported, and the end tag of r after it counts as unmatched too,
    // so two warnings arrive in document order.
    EXPECT_EQ(sink.vecWarnings,
              (std::vector<std::string>{"Warning Element Terminator exists without matching initial Block /x",
                                        "Warning Element Terminator exists without matching initial Block /r"}));
}

// Longer than a 64-byte block, so it crosses a block boundary wherever it lands. It holds a pair
// of quotation marks and a lone apostrophe, neither of which may count as quoting outside a tag.
const char g_szLongText[] = "a text of more than one block, with \"quotation marks\" and an apostrophe's, "
                            "but no markup at all";

// The search scans the file's buffer in blocks instead of reading tokens; quotation marks in text and
// tags, cuts, names that only begin like the tag, and buffer and block boundaries must not change
// what it finds.
TEST(Load, SearchAgreesWithTheTokenReader)
{
    const std::pair<std::string, std::string_view> aCases[] = {
        {"<r><ab x=\"1\"/><a y='2'/></r>", "a"},
        {"\"<a>\" text <a>x</a>", "a"},
        {"<r>\"unclosed <a>x</a>", "a"},
        {"<a'b c'>x</a'b>", "a\"b"},
        {"<\"a\"><a>1</a>", "a"},
        {"<x '>' \"> <a>\"> <a>2</a>", "a"},
        {"<x \"'\"><a'>' y><a>3</a>", "a"},
        {"<x a='\"'><a>4</a>", "a"},
        {"<a/><a", "a"},
        {"<r><a x=\"1", "a"},
        {"<r><a ", "a"},
        {"<r><a", "a"},
        {"<r></a><a>5</a>", "/a"},
        {"<r><a/ x><a/>", "a"},
        {std::string(100, ' ') + "<" + std::string(70, 'b') + " x='<a>'>" + std::string(61, '"') + "<a>6</a>", "a"},
    };
    for (const auto& [strInput, strTag] : aCases)
        for (const size_t nPiece : g_anPieceSizes)
            EXPECT_EQ(LoadByLoader(strInput, strTag, nPiece), LoadByTokens(strInput, strTag, nPiece))
                << strInput << " / " << strTag << " / piece size " << nPiece;

    // The fixed seed gives the same inputs on every run. Both random parts draw from this one
    // generator, so one more draw in the first changes the documents of the second.
    std::mt19937 rng(2718);
    // Characters listed twice come up twice as often: the opening bracket has 2 chances in 15. The
    // terminating null is kept out of the draw by the subtraction below.
    const char szAlphabet[] = "<<>>\"\"''  a/b=\n";
    for (int nRound = 0; nRound < 3000; ++nRound) {
        std::string strInput;
        const size_t nLength = rng() % 300;
        for (size_t i = 0; i < nLength; ++i)
            strInput += szAlphabet[rng() % (sizeof(szAlphabet) - 1)];
        for (const std::string_view strTag : {"a", "ab", "a/", "/a"}) {
            const size_t nPiece = g_anPieceSizes[rng() % std::size(g_anPieceSizes)];
            ASSERT_EQ(LoadByLoader(strInput, strTag, nPiece), LoadByTokens(strInput, strTag, nPiece))
                << strInput << " / " << strTag << " / piece size " << nPiece;
        }
    }

    // Each of these at every offset from a block's start: a run closing right before quotation marks
    // that open none, "<" as a block's last byte, a block that begins inside a run or a tag.
    const std::string_view aShifted[] = {
        "<x a=\"1\"\"'\">' <a>1</a>", "<a>2</a>", "<x a=\"<a>\" b='>'><a>3</a>", "<x a=\"1\"'b'><a>4</a>",
        "<x\n a=\"1\">\"<a>5</a>", "<!-- <a> --><?p <a>?><a>6</a>"};
    // Pads of 0 to 139 characters span more than two blocks of 64, so each fixture begins at every
    // offset within a block: after blanks, a quoted value, a long tag, or a value that itself
    // holds markup.
    for (const std::string_view strFixture : aShifted)
        for (size_t nPad = 0; nPad < 140; ++nPad)
            for (const std::string& strPad : {std::string(nPad, ' '), "<r x=\"" + std::string(nPad, 'v') + "\">",
                                              "<r " + std::string(nPad, 'v') + ">",
                                              "<r x=\"" + std::string(nPad, 'v') + "\" y=\" > <a>0</a> \">"}) {
                const std::string strInput = strPad + std::string(strFixture);
                ASSERT_EQ(LoadByLoader(strInput, "a", 0), LoadByTokens(strInput, "a", 0)) << strInput;
            }

    // Longer documents of whole pieces of markup, so that the search's 64-byte blocks meet tags,
    // runs of either kind and the other kinds of markup at every offset, and stretches of plain
    // tags and text lie between them.
    const std::string_view aPieces[] = {
        "<r>", "</r>", "<x a=\"1\">", "<x a='1'>", "<x a=\"'\" b='\"'>", "<x a=\"1\"\"\">", "<x a='1''>",
        "<a>", "<a/>", "</a>", "<ab>", "<\"a\">", "<!-- <a> -->", "<?p <a> ?>", "<![CDATA[<a>]]>",
        "<!DOCTYPE r [<!-- ] --> <!ENTITY e \"<a>\">]>", "<!x>", "\"", "'", ">", "<", " ", "text ",
        "\n", std::string_view(g_szLongText)};
    for (int nRound = 0; nRound < 3000; ++nRound) {
        std::string strInput;
        const size_t nCount = rng() % 120;
        for (size_t i = 0; i < nCount; ++i) {
            // Mostly plain tags and text, as in real documents.
            const size_t nPlain = 7;
            // Two draws in three pick among the first seven pieces, the r and x tags, and the
            // third among all 25. nPlain counts from the front of aPieces, so a piece inserted
            // there shifts which ones are favoured.
            const size_t nPick = rng() % 3 ? rng() % nPlain : rng() % std::size(aPieces);
            strInput += aPieces[nPick];
        }
        for (const std::string_view strTag : {"a", "ab", ""}) {
            const size_t nPiece = rng() % 2 ? 0 : g_anPieceSizes[rng() % std::size(g_anPieceSizes)];
            ASSERT_EQ(LoadByLoader(strInput, strTag, nPiece), LoadByTokens(strInput, strTag, nPiece))
                << strInput << " / " << strTag << " / piece size " << nPiece;
        }
    }
}

}  // namespace

TEST(Load, WarningsSayWhere)
{
    // Lines count line feeds and columns characters, from 1, at the "<" of the warning's tag, however
    // the file is handed out; a tag longer than any piece keeps the place where it began.
    const std::string strLong = "</" + std::string(20000, 'x') + ">";
    using EPage = codepage::ECodePage;
    using Places = std::vector<std::pair<uint64_t, uint64_t>>;
    // In the two rows with the bytes c3 a9, UTF-8 counts them as one character and puts the end
    // tag at column 6, while a single-byte page counts two and gives 7. In "long tags" each tag is
    // 20003 characters long, so the second starts at column 20004.
    const struct {
        const char* pszName;
        std::string strInput;
        EPage nCodePage;
        Places vecPlaces;
    } aCases[] = {
        {"lines", "<r>\n  </x>\n\t</r>\n", EPage::Utf8, {{2, 3}, {3, 2}}},
        {"root", "<?xml version='1.0'?>\n<!-- it's -->\n </r>", EPage::Utf8, {{3, 2}}},
        {"utf-8 columns", "<r>h\xc3\xa9</x>", EPage::Utf8, {{1, 6}}},
        {"byte columns", "<r>h\xc3\xa9</x>", EPage::SingleByte, {{1, 7}}},
        {"double-byte columns", "<r>\x82\xa0</x>", EPage::ShiftJis, {{1, 5}}},
        {"long tags", "<r>\n" + strLong + strLong, EPage::Utf8, {{2, 1}, {2, 20004}}},
    };
    // Sets the page that is already active, so nothing changes here. Its use is to bring that page
    // back at the end, after the loop has called SetActive for each row.
    const codepage::CScope codePage(codepage::GetActive());
    for (const auto& c : aCases) {
        codepage::SetActive(c.nCodePage);
        for (const size_t nPiece : g_anPieceSizes) {
            CMemoryFile file(c.strInput);
            file.SetPieceSize(nPiece);
            CCollectingSink sink;
            CXML xml;
            xml.Load(&file, "", &sink);
            Places vecPlaces;
            for (const SPlace& place : sink.vecPlaces)
                vecPlaces.emplace_back(place.nLine, place.nColumn);
            EXPECT_EQ(vecPlaces, c.vecPlaces) << c.pszName << ", piece size " << nPiece;
        }
    }
}

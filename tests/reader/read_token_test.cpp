/*
 * Table-driven and single tests for how CXML cuts markup into tokens and gathers the character
 * data between them. Most inputs go through ReadAll, which hands a string to a memory file in
 * pieces of a given size and calls ReadToken until the end of the file. The tokens and the
 * gathered text are then compared, again for each piece size, so that a result depending on where
 * the input is cut shows up. The append tests skip the file and hand one piece of text straight to
 * an element. The code page is shared state, so the tests that need a double-byte one set it
 * before they read.
 */
#include "platform/codepage.h"
#include "reader_support.h"

#include "case_names.h"

#include <gtest/gtest.h>

namespace {

using Tokens = std::vector<std::string>;

// One input and what reading it to the end must give. The views refer to string literals; a
// literal holding zero bytes needs its length spelled out, or it would end at the first of them.
struct STokenCase {
    // Also becomes the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* pszName;
    std::string_view strInput;
    // An input that ends with a complete tag needs one more call to meet the end of the file,
    // hence the closing "" in many cases. One that ends inside a tag has no such entry.
    Tokens vecTokens; // every call's result, the last one at the end of the file
    // The text of all calls joined together: "say \"<b>\" ok" inside an element gives "say \"\"
    // ok".
    std::string_view strText;
};

// In the first case the line ends and the indent between tags vanish, and the quotation mark in a
// "b is plain text. The "<" after it starts a tag, whose own quotation mark opens a run that never
// closes, so the last token takes the rest of the file.
const STokenCase g_aTokens[] = {
    {"WorkedExample",
     "<?xml version=\"1.0\"?>\r\n<!-- list -->\r\n<list id='7'>\r\n  <item>a \"b<c\" d</item>\r\n",
     {"<?xml version=\"1.0\"?>", "<!-- list -->", "<list id=\"7\">", "<item>", "<c\" d</item>\r\n"},
     "a \"b"},
    {"EmptyFile", "", {""}, ""},
    {"OnlyCharacterData", "hello\nworld", {""}, "hello\nworld"},
    {"OnlyCharacterDataLosesLeadingLineFeed", "\nabc", {""}, "abc"},
    {"EndsInsideTag", "<a b=", {"<a b="}, ""},
    {"GreaterThanInsideQuotes", "<a href=\"x>y\">", {"<a href=\"x>y\">", ""}, ""},
    {"ApostropheRunKeepsDoubleQuote", "<a t='it\"s'>", {"<a t=\"it&quot;s\">", ""}, ""},
    {"QuoteRightAfterLessThan", "<\"a\">", {"<\"a\">", ""}, ""},
    {"QuoteRightAfterRunOpensNone", "<a b=\"1\"\"c>d\">", {"<a b=\"1\"\"c>", ""}, "d\">"},
    {"SlashesAndBlanksStay", "<br/></a >", {"<br/>", "</a >", ""}, ""},
    {"CommentRunsToItsOwnEnd", "<!-- a > b -->", {"<!-- a > b -->", ""}, ""},
    {"CommentHoldsQuotesAndMarkup", "<!-- it's <b>\" -->x<a>", {"<!-- it's <b>\" -->", "<a>", ""}, "x"},
    {"CommentDoesNotEndInItsOpening", "<!-->x--->y<a>", {"<!-->x--->", "<a>", ""}, "y"},
    {"UnclosedCommentTakesTheRest", "<!-- x <a>", {"<!-- x <a>"}, ""},
    {"CDataRunsToItsOwnEnd", "<![CDATA[a<b>'c\"]]]>x<a>", {"<![CDATA[a<b>'c\"]]]>", "<a>", ""}, "x"},
    {"InstructionRunsToItsOwnEnd", "<?p a='1' > ?>x<?>?>", {"<?p a='1' > ?>", "<?>?>", ""}, "x"},
    {"DoctypeSkipsQuotesAndSubset",
     "<!DOCTYPE r SYSTEM \"a>b\" [<!ENTITY e 'x>]'><!-- it's ] > --><?p ]>?>]><r>",
     {"<!DOCTYPE r SYSTEM \"a>b\" [<!ENTITY e 'x>]'><!-- it's ] > --><?p ]>?>]>", "<r>", ""},
     ""},
    {"NearlyACommentIsATag", "<!-x 'y'><!DOCTYP 'z'>", {"<!-x \"y\">", "<!DOCTYP \"z\">", ""}, ""},
    {"TextBeforeTag", "x<y>", {"<y>", ""}, "x"},
    {"SingleBlankBeforeTagDropped", " <y>", {"<y>", ""}, ""},
    {"SingleLineFeedBeforeTagDropped", "\n<y>", {"<y>", ""}, ""},
    {"QuotationMarksInTextAreText", "<a>\"hello\"</a>", {"<a>", "</a>", ""}, "\"hello\""},
    {"LessThanInTextAlwaysStartsATag", "<a>say \"<b>\" ok</a>", {"<a>", "<b>", "</a>", ""}, "say \"\" ok"},
    {"OddQuotationMarkInTextLosesNothing", "<a>x \"y<b>z", {"<a>", "<b>", ""}, "x \"yz"},
    {"TagOverSeveralLines", "<a\n  b='1'\r\n\tc=\"2\"\n/>", {"<a\n  b=\"1\"\r\n\tc=\"2\"\n/>", ""}, ""},
    {"OneCharacterLineKept", "<p>a\nbc\n</p>", {"<p>", "</p>", ""}, "a\nbc"},
    {"ZeroBytesAreOrdinary", std::string_view("<a\0b>x\0y<c>", 11), {std::string("<a\0b>", 5), "<c>", ""},
     std::string_view("x\0y", 3)},
    {"ApostropheInsideDoubleQuotes", "<a t=\"it's\">", {"<a t=\"it's\">", ""}, ""},
    {"UnclosedTagQuoteTakesTheRest", "<a t=\"x>\n<b>", {"<a t=\"x>\n<b>"}, ""},
};

class ReadTokenTest : public testing::TestWithParam<STokenCase> {};

TEST_P(ReadTokenTest, SameForEveryPieceSize)
{
    for (const size_t nPiece : g_anPieceSizes) {
        const SReadAll result = ReadAll(GetParam().strInput, nPiece);
        EXPECT_EQ(result.vecTokens, GetParam().vecTokens) << "piece size " << nPiece;
        EXPECT_EQ(result.strText, GetParam().strText) << "piece size " << nPiece;
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, ReadTokenTest, testing::ValuesIn(g_aTokens),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

// The same tags past the first few kilobytes of a tag, where the scan goes on by other means: after
// runs in both kinds of quotation marks, or in double quotation marks alone (which whole blocks of
// bytes are passed over for), with ">" inside them, the tag's own bytes standing at every place of
// such a block.
TEST(ReadToken, LongTagsAsShortOnes)
{
    // strUnitRead is strUnit as the reader returns it: apostrophes become quotation marks and a
    // quotation mark between them becomes &quot;. The first pad thus grows from 3780 bytes to
    // 5355, while the second stays at 4800.
    const struct {
        std::string strUnit;
        std::string strUnitRead;
        int nCount;
    } aPads[] = {{"u='\"' v=\">\" ", "u=\"&quot;\" v=\">\" ", 315}, {"v=\"x>y\" ", "v=\"x>y\" ", 600}};
    int nCases = 0;
    for (const STokenCase& token : g_aTokens) {
        const std::string_view strOpen = "<a ";
        // The padding goes in right after "<a ", so both the input and its first token must begin
        // with it. Tags such as "<a>" or "<a\n" are passed over.
        if (token.strInput.substr(0, strOpen.size()) != strOpen || token.vecTokens[0].rfind(strOpen, 0) != 0)
            continue;
        ++nCases;
        // 65 fill lengths move the tag's own bytes one at a time through every offset of a 64-byte
        // block.
        for (size_t nFill = 0; nFill <= 64; ++nFill) {
            for (const auto& pad : aPads) {
                std::string strPad;
                std::string strPadRead;
                for (int i = 0; i < pad.nCount; ++i) {
                    strPad += pad.strUnit;
                    strPadRead += pad.strUnitRead;
                }
                strPad += std::string(nFill, 'w') + " ";
                strPadRead += std::string(nFill, 'w') + " ";
                const std::string strInput =
                    std::string(strOpen) + strPad + std::string(token.strInput.substr(strOpen.size()));
                Tokens vecExpected = token.vecTokens;
                // Only the first token grows; the later tokens and the text must stay as in the
                // short case.
                vecExpected[0].insert(strOpen.size(), strPadRead);
                for (const size_t nPiece : g_anPieceSizes) {
                    const SReadAll result = ReadAll(strInput, nPiece);
                    EXPECT_EQ(result.vecTokens, vecExpected)
                        << token.pszName << ", fill " << nFill << ", piece size " << nPiece;
                    EXPECT_EQ(result.strText, token.strText) << token.pszName;
                }
            }
        }
    }
    // Keeps the test from passing without having checked anything, should the table lose its "<a "
    // entries. Six match now.
    EXPECT_GE(nCases, 5);
}

TEST(ReadToken, LeavesTheFileJustAfterTheTag)
{
    CMemoryFile file("ab<c d='>'>rest");
    CXML xml;
    EXPECT_EQ(xml.ReadToken(&file), "<c d=\">\">");
    // The ">" that ends the tag is at offset 10, the one at offset 8 being quoted. The position
    // must be 11 however far the reader looked ahead.
    EXPECT_EQ(file.GetPosition(), 11u);
    EXPECT_FALSE(xml.IsEndOfFile());
}

// Long runs cross every boundary a buffered read could cut at; nothing may be lost there.
TEST(ReadToken, LongRunsArriveWhole)
{
    std::string strText;
    // Mixes "\r\n", "\n" and words into nearly 12,000 bytes. The "x" put at each end below keeps
    // line ends away from the edges of the text, where they could be dropped.
    for (int i = 0; i < 3000; ++i)
        strText += (i % 5 == 0) ? "\r\n" : (i % 7 == 0 ? "\n" : "word ");
    std::string strValue(20000, 'v');
    // Inside quotation marks neither character may end the tag or start another.
    strValue[8191] = '>';
    strValue[8192] = '<';
    const std::string strInput = "<a t=\"" + strValue + "\">x" + strText + "x</a>";
    for (const size_t nPiece : g_anPieceSizes) {
        const SReadAll result = ReadAll(strInput, nPiece);
        // Start tag, end tag and the empty token at the end of the file; stops here on a mismatch,
        // as the next line indexes the vector.
        ASSERT_EQ(result.vecTokens.size(), 3u);
        EXPECT_EQ(result.vecTokens[0], "<a t=\"" + strValue + "\">");
        EXPECT_EQ(result.strText, "x" + strText + "x") << "piece size " << nPiece;
    }
}

struct SAppendCase {
    const char* pszName;
    // Chooses AppendTextBeforeTag when true, AppendText otherwise.
    bool bBeforeTag;
    std::string_view strPiece;
    std::string_view strAppended;
};

// Before a tag, a final line feed goes along with the blanks after it, but a carriage return
// before it stays: "Hello\r\n" gives "Hello\r". Without a final line feed, "\r\n  Hello" is kept
// whole. In plain appending a leading line end goes from "\r\nabc" but not from the shorter "\na".
const SAppendCase g_aAppend[] = {
    {"LineEndAndIndent", true, "\r\n  ", ""},
    {"LineFeedAndIndent", true, "\n  ", ""},
    {"TwoBlanks", true, "  ", ""},
    {"Word", true, "Hello", "Hello"},
    {"WordAndLineEnd", true, "Hello\r\n", "Hello\r"},
    {"IndentedWordAndLineEnd", true, "\r\n  Hello\r\n", "  Hello\r"},
    {"LineFeedWordIndent", true, "\n  Hello\n  ", "\n  Hello"},
    {"NoLineEndBeforeTag", true, "\r\n  Hello", "\r\n  Hello"},
    {"OneCharacterLine", true, "a\nbc\n", "a\nbc"},
    {"LineFeedAlone", false, "\n", ""},
    {"LineEndAlone", false, "\r\n", ""},
    {"OpenQuote", false, "say \"", "say \""},
    {"ShortContentAfterLineFeed", false, "\na", "\na"},
    {"LeadingLineEndGoes", false, "\r\nabc", "abc"},
    {"TwoLineFeedsGo", false, "\n\nabc", "abc"},
    {"ContentBeforeLineFeedStays", false, "a\nbc", "a\nbc"},
    {"CarriageReturnBeforeContent", false, "\rabc", "\rabc"},
};

class AppendTextTest : public testing::TestWithParam<SAppendCase> {};

TEST_P(AppendTextTest, KeepsContent)
{
    // A new element for each case, so the text seen at the end comes from this one piece.
    CXML xml;
    if (GetParam().bBeforeTag)
        xml.AppendTextBeforeTag(GetParam().strPiece);
    else
        xml.AppendText(GetParam().strPiece);
    EXPECT_EQ(xml.GetTextView(), GetParam().strAppended);
}

INSTANTIATE_TEST_SUITE_P(Reader, AppendTextTest, testing::ValuesIn(g_aAppend),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

TEST(ReadToken, DoubleByteCodePageCountsFromTheCut)
{
    const codepage::CScope codePage(codepage::ECodePage::ShiftJis);
    // 0x81 is a lead byte: the "<" and the quotation mark after it are trail bytes.
    const std::string strInput = "\x81<x\x81\"<b t=\"\x81\"\">";
    for (const size_t nPiece : g_anPieceSizes) {
        const SReadAll result = ReadAll(strInput, nPiece);
        EXPECT_EQ(result.vecTokens, (Tokens{"<b t=\"\x81\"\">", ""})) << "piece size " << nPiece;
        EXPECT_EQ(result.strText, "\x81<x\x81\"") << "piece size " << nPiece;
    }
    // In UTF-8 0x81 takes no trail byte with it, so the first "<" now starts the tag. The
    // quotation marks then pair up differently, and the ">" at the very end is the first one
    // outside them.
    codepage::SetActive(codepage::ECodePage::Utf8);
    const SReadAll result = ReadAll(strInput, 0);
    EXPECT_EQ(result.vecTokens.front(), "<x\x81\"<b t=\"\x81\"\">");
}

// Found by the fuzzer: a lead byte that ends a view in the middle of an apostrophe run must wait for
// its trail byte (a quotation mark here) instead of going on alone.
TEST(ReadToken, LeadByteAtTheEndOfAViewInsideARun)
{
    const codepage::CScope codePage(codepage::ECodePage::ShiftJis);
    // The length is given because of the two zero bytes. 0xf7 is the lead byte, at index 7, and
    // the last quotation mark is its trail byte.
    const std::string strInput("<`'\0\0F\"\xf7\"", 9);
    // Sizes 1, 2 and 8 cut right after the lead byte; the others keep the pair together.
    for (const size_t nPiece : {0, 1, 2, 3, 5, 6, 7, 8}) {
        const SReadAll result = ReadAll(strInput, nPiece);
        // The apostrophe becomes a quotation mark and the lone quotation mark becomes &quot;, but
        // the one in the pair stays, which makes 14 bytes out of 9. The run never closes, so there
        // is a single token.
        EXPECT_EQ(result.vecTokens, (Tokens{std::string("<`\"\0\0F&quot;\xf7\"", 14)})) << "piece size " << nPiece;
    }
}

} // namespace

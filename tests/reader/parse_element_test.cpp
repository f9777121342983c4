#include "reader_support.h"

#include "case_names.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using Warnings = std::vector<std::string>;

const std::string g_strStray = "Warning Element Terminator exists without matching initial Block ";

// Parses strInput from its first token, as the loader hands a start tag on.
std::string Parse(std::string_view strInput, size_t nPieceSize, Warnings* pWarnings = nullptr)
{
    CMemoryFile file{std::string(strInput)};
    file.SetPieceSize(nPieceSize);
    CXML scratch;
    const std::string strToken = scratch.ReadToken(&file);
    CCollectingSink sink;
    CXML xml;
    xml.ParseElement(strToken, &file, &sink);
    if (pWarnings)
        *pWarnings = sink.vecWarnings;
    return Dump(xml);
}

struct SParseCase {
    const char* pszName;
    std::string_view strInput;
    std::string_view strTree;
    Warnings vecWarnings;
};

const SParseCase g_aParse[] = {
    {"WorkedExample", "<list id=\"7\" name = \"a&amp;b\">\r\n<item>One</item>\r\n<empty/>\r\n</list>",
     "list(id=7,name=a&b){item[One],empty}", {}},
    {"EmptyElementTag", "<p><a/>x<b />y</p>", "p[xy]{a,b}", {}},
    {"EmptyContent", "<a></a>", "a", {}},
    {"LaterAttributeWins", "<a x=\"1\" x=\"2\"></a>", "a(x=2)", {}},
    {"AttributesSortedLaterWins", "<a z=\"1\" b=\"2\" z=\"3\" m=\"4\" b=\"5\"/>", "a(b=5,m=4,z=3)", {}},
    {"BlanksInsideQuotesStay", "<a b = \" v \"></a>", "a(b= v )", {}},
    {"ApostropheValue", "<a t='x'></a>", "a(t=x)", {}},
    {"DoubleQuoteInsideApostrophes", "<a t='it\"s'></a>", "a(t=it\"s)", {}},
    {"ListStartingWithEquals", "<a =\"1\" b=\"2\"></a>", "a", {}},
    {"NameWithoutEqualsJoinsNext", "<a a b=\"1\"></a>", "a(a b=1)", {}},
    {"NameEndsAtAnyWhiteSpace", "<a\nb=\"1\"\r\n\tc='2'><d\te=\"3\"/></a\n>", "a(b=1,c=2){d(e=3)}", {}},
    {"UnquotedValues", "<a width=100 height=\"20\" depth=3/>", "a(depth=3,height=20,width=100)", {}},
    {"UnquotedValueAlone", "<a width=100>", "a(width=100)", {}},
    {"EqualsWithNothingAfter", "<a x= ></a>", "a(x=)", {}},
    {"ReferencesWhereverTheValueEnds",
     "<a q=\"&amp;\" r = \"x&lt;\" s\t=\t\"&gt;y\" t=&amp;u v=\"\"/>", "a(q=&,r=x<,s=>y,t=&u,v=)", {}},
    {"ReferenceInAnUnclosedValue", "<a x=\"1&amp;2", "a(x=1&)", {"Warning Tag Block is Incomplete"}},
    {"ReferencesDecodedOnce", "<a t=\"&lt;&#65;&#x42;&amp;amp;\">&amp;lt;<b>&#169;</b></a>",
     "a(t=<AB&amp;)[&lt;]{b[\xc2\xa9]}", {}},
    {"MarkupDeclarationsLeaveNoTrace", "<a>x<!-- c <b/> it's -->y<?p 'q?>z</a>", "a[xyz]", {}},
    {"CDataIsTextWhereItStands", "<a>x <![CDATA[<b>&amp;\"]]> y<c/>z<![CDATA[]]></a>", "a[x <b>&amp;\" yz]{c}", {}},
    {"CDataKeepsLineFeedsButTheLast", "<s>\n  <![CDATA[\nx\n]]>\n</s>", "s[\nx ]", {}},
    {"UnclosedCDataIsDropped", "<a>x<![CDATA[y</a>", "a[x]", {}},
    {"OddQuotationMarkInTextLosesNothing", "<r><f>Khmer OS\"</f><g/></r>", "r{f[Khmer OS\"],g}", {}},
    {"FinalLineFeedBecomesSpace", "<a>x\n", "a[x ]", {}},
    {"EscapedLineFeedSurvives", "<a>x&#10;</a>", "a[x\n]", {}},
    {"FileEndsBeforeEndTag", "<a b=\"1\"><c>t", "a(b=1){c[t]}", {}},
    {"StrayEndTagTakesTheRest", "<a></x>t</a>", "a{/x[t]{/a}}", {g_strStray + "/x", g_strStray + "/a"}},
    {"EndTagMayEndInWhiteSpace", "<a><b></b \r\n></a\t>", "a{b}", {}},
    {"EndTagWithMoreIsStray", "<a></a x>", "a{/a}", {g_strStray + "/a"}},
    {"UnnamedElementIsDropped", "<p>< a>t</a></p>", "p", {g_strStray + "/a", g_strStray + "/p"}},
    {"IncompleteTag", "<a x=\"1", "a(x=)", {"Warning Tag Block is Incomplete"}},
};

class ParseElementTest : public testing::TestWithParam<SParseCase> {};

TEST_P(ParseElementTest, BuildsTheTree)
{
    for (const size_t nPiece : g_anPieceSizes) {
        Warnings vecWarnings;
        EXPECT_EQ(Parse(GetParam().strInput, nPiece, &vecWarnings), GetParam().strTree) << "piece size " << nPiece;
        EXPECT_EQ(vecWarnings, GetParam().vecWarnings);
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, ParseElementTest, testing::ValuesIn(g_aParse),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

TEST(ParseElement, TagsReadInPlaceMatchTagsReadByte)
{
    // Whole, most tokens are read straight from the file's buffer; a byte at a time, every token
    // goes through the token reader. Quotation marks at a cut, runs in both kinds of quotes,
    // quoted character data and line ends of every sort must come out the same.
    const std::string_view astrInputs[] = {
        "<a><b c=\"x>y\">t</b></a>",
        "<a><b c='x>y' d=\"1\">t</b></a>",
        "<a><\"b c=\"1\">t</a>",
        "<a><'b c='1'>t</a>",
        "<a><b c=\"1\"\"2\" d='3' e=\"4\">t</b></a>",
        "<a><b c=\"1\"'2' d=\"3\">t</b></a>",
        "<a><b c=\"1\" d=\"x>y\" e=\"\">t</b><c d=\"1\"/><e f=\"1\"g=\"2\"/></a>",
        "<a><b c=\"1\" d='2'>t</b></a>",
        "<a>say \"hi <there>\" now<b/>after</a>",
        "<a>\n  <b>x</b>\n\t<c/>\r\n  <d/>\n\n <e/> \n <f/>  </a>",
        "<a> <b/>x <c/> y\n<d/>\r<e/></a>",
        "<a><b c=\"&amp;\"/><d>&lt;</d>\n</a>",
        "<a x=1 y=\"2\"/>",
        "<a><b c=\"1\">",
        // Tags of a name alone, taken at a glance in place: names short and long, with bytes below
        // "A" anywhere, with markup bytes inside, and at the end of the input.
        "<d><d><d/></d></d>",
        "<a><abcdefghijklmnopq>t</abcdefghijklmnopq><abcdefghijklmnopqrstuvwxyz0123456789/></a>",
        "<a><x:b-c.d_0123456789efghij:k>t</x:b-c.d_0123456789efghij:k><b.c/><_0:9/></a>",
        "<a><\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9>x</\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9></a>",
        "<a><b/c>t</b/c><b<c>u</b<c><b=c/></a>",
        "<a><b></b/></a>",
        "<a><b>t</!b></b><!b>u</a>",
        "<a><b/ >t</b></a>",
        "<a><abcdefghijklmnopqrstuvwxyz",
        "<a></abcdefghijklmnopqrstuvwxyz",
        "<a><b>t</b",
        // Short texts taken in place with the tag after them, with sixteen bytes and more in sight:
        // texts that end in a blank or not, that hold references, that follow a child's text (the
        // text of mixed content), with the tag at every place among the sixteen bytes.
        "<a>\n  <b>copper</b>\n  <c>x &amp; y</c>\n  <d>text</d>tail<e>mixed</e>more\r\n<f>ends in blank </f>"
        "\n<g>\n  line</g><h>\n</h><i>\t</i><j>a\nb\n</j>                                </a>",
        "<a><b>1</b><b>12</b><b>123456789012345</b><b>1234567890123456</b><b>12345678901234567</b>"
        "<c>x<d/>y<d>z</d>w </c><e> <f/></e>                                                </a>",
    };
    for (const std::string_view strInput : astrInputs) {
        Warnings vecWhole;
        Warnings vecBytes;
        EXPECT_EQ(Parse(strInput, 0, &vecWhole), Parse(strInput, 1, &vecBytes)) << strInput;
        EXPECT_EQ(vecWhole, vecBytes) << strInput;
    }
}

TEST(ParseElement, StopsJustAfterTheEndTag)
{
    CMemoryFile file("<list>\r\n<item>One</item>\r\n</list>after");
    CXML scratch;
    CXML xml;
    xml.ParseElement(scratch.ReadToken(&file), &file);
    EXPECT_EQ(file.GetPosition(), 33u);
    EXPECT_FALSE(xml.IsEndOfFile());
}

TEST(ParseElement, RefillsAnElement)
{
    CMemoryFile file("<b y=\"2\">new</b>");
    CXML xml;
    xml.SetAttribute("x", "1");
    xml.AppendText("old");
    xml.ParseElement(xml.ReadToken(&file), &file);
    EXPECT_EQ(Dump(xml), "b(y=2)[new]");
}

TEST(ParseElement, TokenThatIsNoTagLeavesTheElementCleared)
{
    CMemoryFile file("");
    CXML xml;
    xml.SetName("kept");
    xml.SetAttribute("x", "1");
    xml.ParseElement("", &file);
    EXPECT_EQ(Dump(xml), "kept");
}

TEST(ParseElement, MillionLevelsDeep)
{
    constexpr int nDepth = 1000000;
    std::string strInput;
    for (int i = 0; i < nDepth; ++i)
        strInput += "<d>";
    for (int i = 0; i < nDepth; ++i)
        strInput += "</d>";
    CMemoryFile file(strInput);
    CXML scratch;
    CXML xml;
    xml.ParseElement(scratch.ReadToken(&file), &file);
    int nLevels = 1;
    for (CXML* p = xml.GetFirstChild(); p; p = p->GetFirstChild())
        ++nLevels;
    EXPECT_EQ(nLevels, nDepth);
    EXPECT_EQ(file.GetPosition(), strInput.size());
}

TEST(ParseElement, MillionAttributesOutOfOrder)
{
    // Descending names: inserting each at its place in a list would take hours.
    constexpr int nCount = 1000000;
    std::string strInput = "<w";
    for (int i = nCount - 1; i >= 0; --i)
        strInput += " a" + std::to_string(1000000 + i) + "=\"" + std::to_string(i) + "\"";
    strInput += " a1000000=\"last\"/>";
    CMemoryFile file(strInput);
    CXML scratch;
    CXML xml;
    xml.ParseElement(scratch.ReadToken(&file), &file);
    ASSERT_EQ(xml.GetAttributeCount(), nCount);
    CAttribute* pFirst = xml.GetFirstAttribute();
    EXPECT_EQ(pFirst->GetName() + "=" + pFirst->GetValue(), "a1000000=last");
    CAttribute* pSecond = xml.GetNextAttribute();
    EXPECT_EQ(pSecond->GetName() + "=" + pSecond->GetValue(), "a1000001=1");
}

TEST(ParseElement, AttributesAsIfSetOneByOne)
{
    // Tags of every length the reader orders differently, with names that share their first eight
    // bytes or more (some tags: all of them), names that are prefixes of others, high bytes and
    // names met again: the list must be what setting each attribute in the tag's order makes.
    const std::string_view astrNames[] = {
        "a", "ab", "abc", "b", "id", "z", "abcdefgh", "abcdefghi", "abcdefghij", "abcdefgz",
        "data-item-first", "data-item-second", "data-item-firsts", "\xE9tx\xE9t", "\xE9t", "Z", "_x",
        "n1", "n10", "n2", std::string_view("a\0b", 3), std::string_view("a\0", 2),
    };
    const codepage::ECodePage anCodePages[] = {codepage::ECodePage::Utf8, codepage::ECodePage::ShiftJis};
    uint32_t nSeed = 12345;
    auto Random = [&nSeed](uint32_t nBelow) {
        nSeed = nSeed * 1103515245u + 12345u;
        return (nSeed >> 8) % nBelow;
    };
    for (const codepage::ECodePage nCodePage : anCodePages) {
        const codepage::CScope scope(nCodePage);
        for (const size_t nCount : {1, 2, 3, 5, 8, 9, 16, 17, 32, 33, 100, 300, 3000}) {
            for (const int nShape : {0, 1, 2}) {
                // Names from the list, unique names, or names of the list that all begin alike.
                const bool bUnique = nShape == 1;
                std::string strInput = "<t";
                CXML expected;
                expected.SetName("t");
                for (size_t n = 0; n < nCount; ++n) {
                    // Unique names are made long enough that no two share a key.
                    std::string strName(astrNames[Random(std::size(astrNames))]);
                    if (bUnique)
                        strName = "u" + std::to_string(nCount - n) + (Random(2) ? "x" : "");
                    if (bUnique && Random(2))
                        strName = "v" + std::to_string(n);
                    if (nShape == 2)
                        strName = "common-prefix-" + strName;
                    const std::string strValue = Random(4) ? std::to_string(Random(1000)) : "&amp;" + std::to_string(n);
                    strInput += " " + strName + "=\"" + strValue + "\"";
                    expected.SetAttribute(strName, CXML::UnescapeEntities(strValue));
                }
                strInput += "/>";
                CMemoryFile file(strInput);
                CXML scratch;
                CXML xml;
                xml.ParseElement(scratch.ReadToken(&file), &file);
                EXPECT_EQ(Dump(xml), Dump(expected)) << nCount << " attributes, code page " << static_cast<int>(nCodePage);
            }
        }
    }
}

TEST(ParseElement, ShortTagsTakeAttributesAsLongOnesDo)
{
    // A short tag of a few attributes is read on a path of its own: the same tag made long by the
    // value of a first attribute must give the same list, however oddly the others are written.
    // The last piece of each may run to the end of the tag.
    std::vector<std::vector<std::string>> aCases = {
        {"b=\"2\"", "a=\"1\"", "c=\"3\""},
        {"id=\"1\"", "type=\"silver\"", "lang=\"orange\"", "year=\"north\""},
        {"a=\"1\"", "a=\"2\"", "b=\"x\"", "a=\"3\""},
        {"a = \"1\"", "b\t=\t\"2\"", "c\n=\r\n\"3\""},
        {"a=1", "b=two", "c=\"3\"", "d=&amp;4"},
        {"a=\"\"", "b=", "c=\"x\""},
        {"a=\"x&lt;y&amp;z\"", "b=\"&#65;\""},
        {"a=b=c", "d=\"e=f\""},
        {"a=\"1\"\"2\"", "b=\"3\""},
        {"a=\"x", "b=\"y"},
        {"a=\"1\"", "junk", "b=\"2\""},
        {"a=\"1\"", "=\"2\"", "b=\"3\""},
        {"\xE9t=\"1\"", "Z=\"2\"", "_x=\"3\"", "n10=\"4\"", "n1=\"5\"", "n2=\"6\""},
        {"g=\"7\"", "f=\"6\"", "e=\"5\"", "d=\"4\"", "c=\"3\"", "b=\"2\"", "a=\"1\""},
        {"a=\"1\"", "b"},
        {"a=\"1\"", "b="},
        {"a=\"1\"", "b=\"2\"", "b=\"3\"", "a=\"4\"", "a=\"5\""},
    };
    // As many short attributes as the path takes, with the first one, and one more.
    for (const int nCount : {31, 32}) {
        std::vector<std::string> vecMany;
        for (int i = nCount; i > 0; --i)
            vecMany.push_back("n" + std::to_string(i % 17) + "=" + std::to_string(i));
        aCases.push_back(vecMany);
    }
    auto Attributes = [](const std::string& strTag) {
        CMemoryFile file(strTag);
        CXML scratch;
        CXML xml;
        xml.ParseElement(scratch.ReadToken(&file), &file);
        return Dump(xml);
    };
    const std::string strPad(300, 'x');
    for (const auto& vecPieces : aCases) {
        std::string strPieces;
        for (const std::string& strPiece : vecPieces)
            strPieces += " " + strPiece;
        for (const char* pszEnd : {">", "/>", " />"}) {
            const std::string strShort = "<t zz=\"x\"" + strPieces + pszEnd;
            ASSERT_LT(strShort.size(), size_t(256));  // short enough
            std::string strLong = Attributes("<t zz=\"" + strPad + "\"" + strPieces + pszEnd);
            const size_t nPad = strLong.find(strPad);
            ASSERT_NE(nPad, std::string::npos) << strShort;
            strLong.replace(nPad, strPad.size(), "x");
            EXPECT_EQ(Attributes(strShort), strLong) << strShort;
        }
    }
    EXPECT_EQ(Attributes("<t b=\"2\" a=\"x&amp;\" b=\"3\"/>"), "t(a=x&,b=3)");
}

// A long tag finds each value again from its name: every way a value can stand and end.
TEST(ParseElement, LongTagFindsEveryValueAgain)
{
    constexpr int nCount = 6000;
    std::string strInput = "<t";
    CXML expected;
    expected.SetName("t");
    for (int i = 0; i < nCount; ++i) {
        const std::string strName = "n" + std::to_string(i * 7919 % nCount);
        const std::string strNumber = std::to_string(i);
        static const char* const apszForms[][2] = {
            {"=\"v&amp;", "\""}, {" = \"x&lt;", "\""}, {"\t=\t\"plain", "\""}, {"=&amp;u", ""}, {"='ap\"s", "'"}};
        static const char* const apszValues[] = {"v&", "x<", "plain", "&u", "ap\"s"};
        strInput += " " + strName + apszForms[i % 5][0] + strNumber + apszForms[i % 5][1];
        expected.SetAttribute(strName, apszValues[i % 5] + strNumber);
    }
    strInput += " n0=\"last&gt;\"/>";
    expected.SetAttribute("n0", "last>");
    ASSERT_GT(strInput.size(), size_t(65536));
    CMemoryFile file(strInput);
    CXML scratch;
    CXML xml;
    xml.ParseElement(scratch.ReadToken(&file), &file);
    EXPECT_EQ(Dump(xml), Dump(expected));
}

TEST(ParseElement, LongTagWhoseValuesHoldManyEquals)
{
    // A tag past 64 KiB whose "=" are mostly inside a value: two attributes, whatever the count.
    const std::string strLong(300000, '=');
    CMemoryFile file("<a w=\"1\" v=\"" + strLong + "\" u=" + strLong + "/>");
    CXML scratch;
    CXML xml;
    xml.ParseElement(scratch.ReadToken(&file), &file);
    EXPECT_EQ(Dump(xml), "a(u=" + strLong + ",v=" + strLong + ",w=1)");
}

TEST(ParseElement, FileErrorKeepsWhatWasRead)
{
    CMemoryFile file("<a><b>x</b><c>yy</c></a>");
    file.FailAfter(14);
    CXML scratch;
    CXML xml;
    EXPECT_THROW(xml.ParseElement(scratch.ReadToken(&file), &file), CFileError);
    EXPECT_EQ(Dump(xml), "a{b[x],c}");
}

TEST(ParseElement, FileErrorInsideAnUnnamedElementFreesItOnce)
{
    // The unnamed element was never linked, and the named one open below it goes with it.
    CMemoryFile file("<a><b>x</b>< ><c><d>yy</d></c></a>");
    file.FailAfter(22);
    CXML scratch;
    CXML xml;
    EXPECT_THROW(xml.ParseElement(scratch.ReadToken(&file), &file), CFileError);
    EXPECT_EQ(Dump(xml), "a{b[x]}");
}

}  // namespace

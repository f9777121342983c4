/*
 * Checks that the markup characters turn into entities and back, under several code pages. Both
 * directions read the active code page, which decides whether a byte such as '&' is a character or
 * the second half of one, and which numeric references can be resolved. Two tables drive the fixed
 * cases under UTF-8, single tests cover the other code pages, and a random round trip ties both
 * directions together.
 */
#include "model/xml.h"
#include "platform/codepage.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Serves both tables. The name becomes part of the test's name, so it must be unique within its
// table and hold only letters, digits and underscores. The texts are views so that a row can hold
// a zero byte, given an explicit length.
struct SConvertCase {
    const char* pszName;
    std::string_view strIn;
    std::string_view strOut;
};

const SConvertCase g_aEscape[] = {
    {"Empty", "", ""},
    {"Plain", "abc", "abc"},
    {"LessAndAmpersand", "a<b & c", "a&lt;b &amp; c"},
    {"ReferenceBecomesText", "&lt;", "&amp;lt;"},
    {"BothQuotes", "'\"'", "&apos;&quot;&apos;"},
    {"Greater", "x>y", "x&gt;y"},
    {"ZeroByteStays", std::string_view("a\0&", 3), std::string_view("a\0&amp;", 7)},
};

class EscapeTest : public testing::TestWithParam<SConvertCase> {};

TEST_P(EscapeTest, Replaces)
{
    const codepage::CScope codePage(codepage::ECodePage::Utf8);
    EXPECT_EQ(CXML::EscapeEntities(GetParam().strIn), GetParam().strOut);
}

INSTANTIATE_TEST_SUITE_P(Model, EscapeTest, testing::ValuesIn(g_aEscape),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

// Anything that isn't a complete, valid reference stays byte for byte: bad digits, zero,
// surrogates, values above 0x10FFFF. Output is not scanned again, so "&amp;lt;" ends as "&lt;" and
// not as "<". A valid number becomes UTF-8: 0x20AC gives the three bytes E2 82 AC.
const SConvertCase g_aUnescape[] = {
    {"Empty", "", ""},
    {"Five", "&lt;&gt;&apos;&quot;&amp;", "<>'\"&"},
    {"OnePassOnly", "&amp;lt;", "&lt;"},
    {"AmpAmp", "&amp;amp;", "&amp;"},
    {"QuoteHasNoSemicolon", "&quot;", "\""},
    {"LoneAmpersand", "a & b", "a & b"},
    {"NoSemicolon", "a &lt", "a &lt"},
    {"UpperCaseName", "&LT;", "&LT;"},
    {"UnknownName", "&copy;", "&copy;"},
    {"Decimal", "&#169;&#65;", "\xc2\xa9" "A"},
    {"Hex", "&#x20AC;&#x1F600;&#xa9;", "\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa9"},
    {"LeadingZeros", "&#0000000065;", "A"},
    {"UpperCaseX", "&#X41;", "&#X41;"},
    {"Zero", "&#0;", "&#0;"},
    {"Surrogate", "&#xD800;&#57343;", "&#xD800;&#57343;"},
    {"TooLarge", "&#x110000;&#99999999999999999999;", "&#x110000;&#99999999999999999999;"},
    {"Largest", "&#x10FFFF;", "\xf4\x8f\xbf\xbf"},
    {"NoDigits", "&#;&#x;", "&#;&#x;"},
    {"Unterminated", "&#65", "&#65"},
    {"AmpThenReference", "&&lt;", "&<"},
};

class UnescapeTest : public testing::TestWithParam<SConvertCase> {};

TEST_P(UnescapeTest, Resolves)
{
    const codepage::CScope codePage(codepage::ECodePage::Utf8);
    EXPECT_EQ(CXML::UnescapeEntities(GetParam().strIn), GetParam().strOut);
}

INSTANTIATE_TEST_SUITE_P(Model, UnescapeTest, testing::ValuesIn(g_aUnescape),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

TEST(Unescape, OtherCodePagesResolveOnlyAscii)
{
    // Outside UTF-8 a number resolves only up to 127: 0x7F becomes a byte, while 169 stays as
    // written.
    const codepage::CScope codePage(codepage::ECodePage::SingleByte);
    EXPECT_EQ(CXML::UnescapeEntities("&#65;&#169;&#x7F;"), "A&#169;\x7f");
    codepage::SetActive(codepage::ECodePage::ShiftJis);
    EXPECT_EQ(CXML::UnescapeEntities("&#x41;&#x3042;"), "A&#x3042;");
}

TEST(Unescape, TrailByteIsNoAmpersand)
{
    // The lead byte 0x81 takes the next byte with it, so the '&' is neither the start of a
    // reference nor escaped, while the '<' after it is. In UTF-8 the same '&' is escaped.
    const codepage::CScope codePage(codepage::ECodePage::ShiftJis);
    EXPECT_EQ(CXML::UnescapeEntities("\x81&lt;"), "\x81&lt;");
    EXPECT_EQ(CXML::EscapeEntities("\x81&<"), "\x81&&lt;");
    codepage::SetActive(codepage::ECodePage::Utf8);
    EXPECT_EQ(CXML::EscapeEntities("\x81&<"), "\x81&amp;&lt;");
}

TEST(Escape, UnescapeGivesEveryStringBack)
{
    // The fixed seed makes a failure repeatable. The alphabet can spell references such as "&lt;"
    // and "&#1;", and has high bytes that can swallow a following '&' in the double-byte code
    // pages.
    std::mt19937 rng(20261222);
    const char aAlphabet[] = {'&', '<', '>', '\'', '"', '#', 'x', ';', '1', 'a', 'l', 't', 'q', '\0', '\x81', '\xe9'};
    const codepage::CScope codePage(codepage::GetActive());  // a failure on the way leaves no other code page behind
    for (const auto nCodePage : {codepage::ECodePage::Utf8, codepage::ECodePage::SingleByte,
                                 codepage::ECodePage::ShiftJis, codepage::ECodePage::Big5}) {
        codepage::SetActive(nCodePage);
        for (int nRound = 0; nRound < 20000; ++nRound) {
            std::string str(rng() % 12, ' ');
            for (char& c : str)
                c = aAlphabet[rng() % sizeof aAlphabet];
            ASSERT_EQ(CXML::UnescapeEntities(CXML::EscapeEntities(str)), str);
        }
    }
}

}  // namespace

/*
 * Checks how a locale's character set name selects a code page, and how the active code page then
 * changes byte search, comparison and trimming. The search, compare and trim calls take no code
 * page argument, so each result depends on the last SetActive, and a test makes that call first
 * where the page matters. The shared fixture puts UTF-8 back after each test.
 */
#include "platform/bytes.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {

using codepage::ECodePage;

class CodePageTest : public testing::Test {
protected:
    // Runs after a failed assertion too, so a test that stops halfway can't pass its code page on
    // to the next one.
    void TearDown() override { codepage::SetActive(ECodePage::Utf8); }
};

TEST_F(CodePageTest, ChosenFromTheLocaleCharacterSet)
{
    // One code page goes by several names, such as SHIFT_JIS and CP932. Plain ASCII, under its
    // name ANSI_X3.4-1968, maps to UTF-8, and a multibyte set without a code page of its own, such
    // as EUC-JP, falls to SingleByte.
    const struct {
        const char* pszCodeset;
        ECodePage nExpected;
    } aCases[] = {
        {"UTF-8", ECodePage::Utf8},       {"utf8", ECodePage::Utf8},         {"ANSI_X3.4-1968", ECodePage::Utf8},
        {"SHIFT_JIS", ECodePage::ShiftJis}, {"CP932", ECodePage::ShiftJis}, {"GBK", ECodePage::Gbk},
        {"CP936", ECodePage::Gbk},        {"UHC", ECodePage::Uhc},           {"CP949", ECodePage::Uhc},
        {"BIG5", ECodePage::Big5},        {"CP950", ECodePage::Big5},        {"ISO-8859-1", ECodePage::SingleByte},
        {"KOI8-R", ECodePage::SingleByte}, {"EUC-JP", ECodePage::SingleByte},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(codepage::FromCodeset(c.pszCodeset), c.nExpected) << c.pszCodeset;
}

TEST_F(CodePageTest, TrailBytesNeverMatch)
{
    // Shift-JIS pairs bytes 0-1, 3-4 and 6-7, which hides the '<', the first '"' and the '\''.
    // Only the '"' at 8 is a character by itself. In SingleByte the '<' at 1 counts again.
    const std::string str = "\x81<a\x9f\">\xe0\x27\"";
    const char* pEnd = str.data() + str.size();
    const char* pStop = nullptr;
    codepage::SetActive(ECodePage::ShiftJis);
    EXPECT_EQ(codepage::FindChar(str.data(), pEnd, '<'), nullptr);
    EXPECT_EQ(codepage::FindFirstOf(str.data(), pEnd, "<\"'", &pStop) - str.data(), 8);
    EXPECT_EQ(codepage::FindLastChar(str.data(), pEnd, '"') - str.data(), 8);
    codepage::SetActive(ECodePage::SingleByte);
    EXPECT_EQ(codepage::FindFirstOf(str.data(), pEnd, "<\"'", &pStop) - str.data(), 1);
    EXPECT_EQ(codepage::FindLastChar(str.data(), pEnd, '"') - str.data(), 8);
}

TEST_F(CodePageTest, ScanStopsBeforeASplitCharacter)
{
    codepage::SetActive(ECodePage::Gbk);
    // 0x81 starts a two-byte character in GBK and its second byte is not there yet, so the scan
    // reports 2, the place to resume from, and not the end at 3.
    const std::string str = "ab\x81";
    const char* pStop = nullptr;
    EXPECT_EQ(codepage::FindFirstOf(str.data(), str.data() + 3, "<", &pStop), nullptr);
    EXPECT_EQ(pStop - str.data(), 2);
}

TEST_F(CodePageTest, CompareOrdersCharacters)
{
    codepage::SetActive(ECodePage::SingleByte);
    EXPECT_LT(codepage::Compare("Zeta", "alpha"), 0);
    EXPECT_LT(codepage::Compare("id", "id2"), 0);
    EXPECT_LT(codepage::Compare("", "a"), 0);
    EXPECT_EQ(codepage::Compare("same", "same"), 0);
    EXPECT_LT(codepage::Compare("\x81\x40", "\x82"), 0);
    codepage::SetActive(ECodePage::ShiftJis);
    // A double-byte character is one value with its lead byte high, above every single byte.
    EXPECT_GT(codepage::Compare("\x81\x40", "\xff"), 0);
    EXPECT_LT(codepage::Compare("\x81\x40", "\x81\x41"), 0);
}

TEST_F(CodePageTest, TrimRemovesWhiteSpaceOnly)
{
    EXPECT_EQ(Trimmed(" \t\r\n\v\f a b \t"), "a b");
    EXPECT_EQ(Trimmed("\x01x\x01"), "\x01x\x01");
    EXPECT_EQ(Trimmed("   "), "");
    EXPECT_EQ(Trimmed("\xa0x\xa0"), "\xa0x\xa0");
    codepage::SetActive(ECodePage::ShiftJis);
    // The blank after a lead byte is its trail byte, so it is part of a character.
    EXPECT_EQ(Trimmed(" a\x81 "), "a\x81 ");
}

}  // namespace

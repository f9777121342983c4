#include "reader/load_file.h"
#include "reader_support.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using codepage::ECodePage;

struct SInputCase {
    const char* pszName;
    ECodePage nActive;  // the code page active before the load, as a locale would make it
    std::string strContent;
    ECodePage nReadUnder;
    const char* pszTree;
};

// Under Shift JIS, the last byte of UTF-8 "\xE3\x81\x82" would take the quotation mark after it as
// its trail byte: only a load under UTF-8 reads these attributes right.
const SInputCase g_aInputs[] = {
    {"Utf16UnderShiftJis", ECodePage::ShiftJis,
     std::string("\xFF\xFE<\0a\0 \0x\0=\0\"\0\x42\x30\"\0>\0t\0<\0/\0a\0>\0", 28), ECodePage::Utf8,
     "a(x=\xE3\x81\x82)[t]"},
    {"Utf8MarkUnderShiftJis", ECodePage::ShiftJis, "\xEF\xBB\xBF<a x=\"\xE3\x81\x82\">t</a>", ECodePage::Utf8,
     "a(x=\xE3\x81\x82)[t]"},
    {"Utf8DeclaredUnderShiftJis", ECodePage::ShiftJis,
     "<?xml version='1.0' encoding='UTF-8'?><a x=\"\xE3\x81\x82\">t</a>", ECodePage::Utf8, "a(x=\xE3\x81\x82)[t]"},
    {"Latin1UnderSingleByte", ECodePage::SingleByte, "<?xml version='1.0' encoding='latin1'?><a x='\xE9'/>",
     ECodePage::Utf8, "a(x=\xC3\xA9)"},
    {"UndeclaredUnderShiftJis", ECodePage::ShiftJis, "<a x=\"\x82\xA0\">t</a>", ECodePage::ShiftJis,
     "a(x=\x82\xA0)[t]"},
};

class LoadFileTest : public testing::TestWithParam<SInputCase> {
protected:
    CTempFolder m_folder{"quillmark-input"};
    const fs::path m_dir = m_folder.GetPath();

};

// The load runs under the code page the file asks for, which stays while the input lives, and the
// one before it comes back after.
TEST_P(LoadFileTest, ReadsUnderTheFilesCodePage)
{
    const SInputCase& c = GetParam();
    const std::string strPath = (m_dir / "input.xml").string();
    std::ofstream(strPath, std::ios::binary) << c.strContent;
    const codepage::CScope scope(c.nActive);
    {
        CXML xmlRoot;
        CInputFile input;
        ASSERT_EQ(LoadFile(xmlRoot, input, strPath, "", nullptr), 1);
        EXPECT_EQ(Dump(xmlRoot), c.pszTree);
        EXPECT_EQ(input.GetCodePage(), c.nReadUnder);
        EXPECT_EQ(codepage::GetActive(), c.nReadUnder);
    }
    EXPECT_EQ(codepage::GetActive(), c.nActive);
}

INSTANTIATE_TEST_SUITE_P(Reader, LoadFileTest, testing::ValuesIn(g_aInputs),
                         [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(LoadFileTest, UnknownEncodingIsAWarningAtTheStart)
{
    const std::string strPath = (m_dir / "input.xml").string();
    std::ofstream(strPath, std::ios::binary) << "<?xml version='1.0' encoding='x-none'?>\n<a>\xE9</a>";
    const codepage::CScope scope(ECodePage::SingleByte);
    CCollectingSink sink;
    CXML xmlRoot;
    ASSERT_EQ(LoadFile(xmlRoot, strPath, "", &sink), 1);
    EXPECT_EQ(Dump(xmlRoot), "a[\xE9]");
    ASSERT_EQ(sink.vecWarnings, std::vector<std::string>{"Warning Unknown Encoding x-none"});
    EXPECT_EQ(sink.vecPlaces[0].nLine, 1u);
    EXPECT_EQ(sink.vecPlaces[0].nColumn, 1u);
}

}  // namespace

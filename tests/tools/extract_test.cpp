#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string g_strDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
const std::string g_strCatalog = std::string(CXML_TEST_DATA) + "/catalog.xml";

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExtractTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string strTemplate = (fs::temp_directory_path() / "quillmark-extract-XXXXXX").string();
        ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_dir = strTemplate;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs the tool in the test's own folder (or in strFolder below it) after strPrefix, a shell
    // command prefix; the exit status, standard output and error.
    int Run(const std::string& strArguments, const std::string& strPrefix = "",
            const std::string& strTool = CXML_EXTRACT, const std::string& strFolder = ".")
    {
        const std::string strCommand = "cd '" + m_dir.string() + "' && cd '" + strFolder + "' && " + strPrefix + " '" +
                                       strTool + "' " + strArguments + " >'" + m_dir.string() + "/stdout.txt' 2>'" +
                                       m_dir.string() + "/stderr.txt' </dev/null";
        const int nStatus = std::system(strCommand.c_str());
        m_strOut = Slurp(m_dir / "stdout.txt");
        m_strErr = Slurp(m_dir / "stderr.txt");
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }

    // Runs the tool as an ordinary user when the tests run as root, so that permissions count: a copy
    // of the tool in the test's folder, which that user may enter.
    int RunUnprivileged(const std::string& strArguments, const std::string& strFolder)
    {
        if (::geteuid() != 0)
            return Run(strArguments, "", CXML_EXTRACT, strFolder);
        const fs::path tool = m_dir / "quillmark-extract";
        if (!fs::exists(tool))
            fs::copy_file(CXML_EXTRACT, tool);
        fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        return Run(strArguments, "env -u LSAN_OPTIONS setpriv --reuid=nobody --regid=nogroup --clear-groups",
                   tool.string(), strFolder);
    }

    void Spit(const std::string& strName, const std::string& strContent)
    {
        std::ofstream(m_dir / strName, std::ios::binary) << strContent;
    }

    // The names in the test's folder other than the tool's own output files.
    std::vector<std::string> Names(const fs::path& dir)
    {
        std::vector<std::string> vecNames;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string strName = entry.path().filename().string();
            if (strName != "stdout.txt" && strName != "stderr.txt")
                vecNames.push_back(strName);
        }
        std::sort(vecNames.begin(), vecNames.end());
        return vecNames;
    }

    fs::path m_dir;
    std::string m_strOut;
    std::string m_strErr;
};

size_t CountLines(const std::string& str)
{
    return static_cast<size_t>(std::count(str.begin(), str.end(), '\n'));
}

const std::string g_strStray = "Warning Element Terminator exists without matching initial Block ";

TEST_F(ExtractTest, WritesTestFileInTheCurrentFolder)
{
    EXPECT_EQ(Run("'" + g_strCatalog + "'"), 0);
    EXPECT_EQ(Slurp(m_dir / "Test1.xml"),
              g_strDeclaration +
                  "<catalog>\n<book id=\"1\" lang=\"en\">\n<title>Tom &amp; Jerry\n</title>\n<price>10\n</price>\n"
                  "</book>\n<book id=\"2\">\n<title>Second\n</title>\n</book>\n</stray>\n</catalog/>\n<//stray>\n"
                  "</catalog>\n");
    // Each warning after the input as named and the line and column of its tag's "<".
    EXPECT_EQ(m_strErr, g_strCatalog + ":11:3: " + g_strStray + "/stray\n" + g_strCatalog + ":12:1: " + g_strStray +
                            "/catalog\n");
}

TEST_F(ExtractTest, TagAndStandardOutput)
{
    EXPECT_EQ(Run("--tag book --output - '" + g_strCatalog + "'"), 0);
    EXPECT_EQ(m_strOut, g_strDeclaration +
                            "<book id=\"1\" lang=\"en\">\n<title>Tom &amp; Jerry\n</title>\n<price>10\n</price>\n</book>\n");
    EXPECT_EQ(m_strErr, "");
    EXPECT_FALSE(fs::exists(m_dir / "Test1.xml"));
    EXPECT_EQ(Run("--tag=price --output=out.xml '" + g_strCatalog + "'"), 0);
    EXPECT_EQ(Slurp(m_dir / "out.xml"), g_strDeclaration + "<price>10\n</price>\n");
}

TEST_F(ExtractTest, MissingElementStillWrites)
{
    EXPECT_EQ(Run("--tag magazine '" + g_strCatalog + "'"), 1);
    EXPECT_EQ(Slurp(m_dir / "Test1.xml"), g_strDeclaration + "<magazine/>\n");
}

TEST_F(ExtractTest, FailuresExitWithTwo)
{
    std::ofstream(m_dir / "Test1.xml") << "previous";
    EXPECT_EQ(Run("missing.xml"), 2);
    EXPECT_EQ(m_strErr, "quillmark-extract: missing.xml: No such file or directory\n");
    EXPECT_EQ(Slurp(m_dir / "Test1.xml"), "previous");  // a failed input writes nothing

    EXPECT_EQ(Run("."), 2);
    EXPECT_EQ(m_strErr, "quillmark-extract: .: Is a directory\n");

    EXPECT_EQ(Run("--output /dev/full '" + g_strCatalog + "'"), 2);
    EXPECT_NE(m_strErr.find("quillmark-extract: /dev/full: No space left on device\n"), std::string::npos);

    EXPECT_EQ(Run("--output no/such/dir/out.xml '" + g_strCatalog + "'"), 2);
    EXPECT_NE(m_strErr.find("no/such/dir/out.xml: No such file or directory"), std::string::npos);
}

TEST_F(ExtractTest, PermissionsAreReported)
{
    Spit("secret.xml", "<a/>");
    fs::permissions(m_dir / "secret.xml", fs::perms::owner_write);
    fs::create_directory(m_dir / "out");
    EXPECT_EQ(RunUnprivileged("../secret.xml", "out"), 2);
    EXPECT_EQ(m_strErr, "quillmark-extract: ../secret.xml: Permission denied\n");

    // A folder the user may not write to: the previous output stays.
    Spit("out/Test1.xml", "previous");
    Spit("readable.xml", "<a/>");
    fs::permissions(m_dir / "readable.xml", fs::perms::owner_read | fs::perms::others_read);
    fs::permissions(m_dir / "out", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(RunUnprivileged("../readable.xml", "out"), 2);
    EXPECT_EQ(m_strErr, "quillmark-extract: Test1.xml: Permission denied\n");
    EXPECT_EQ(Slurp(m_dir / "out/Test1.xml"), "previous");
}

TEST_F(ExtractTest, FailedOutputLeavesThePreviousFile)
{
    std::string strRecords = "<list>\n";
    for (int i = 0; i < 20000; ++i)
        strRecords += "  <item n=\"" + std::to_string(i) + "\">text</item>\n";
    Spit("records.xml", strRecords + "</list>\n");
    Spit("Test1.xml", "previous");
    // A file size limit makes the write fail midway, as a full disk would.
    EXPECT_EQ(Run("records.xml", "trap '' XFSZ; ulimit -f 16;"), 2);
    EXPECT_EQ(m_strErr, "quillmark-extract: Test1.xml: File too large\n");
    EXPECT_EQ(Slurp(m_dir / "Test1.xml"), "previous");
    EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"Test1.xml", "records.xml"}));

    fs::remove(m_dir / "Test1.xml");
    fs::create_directory(m_dir / "Test1.xml");
    EXPECT_EQ(Run("records.xml"), 2);
    EXPECT_EQ(m_strErr, "quillmark-extract: Test1.xml: Is a directory\n");

    // A read that the system fails.
    EXPECT_EQ(Run("/proc/self/mem --output out.xml"), 2);
    EXPECT_EQ(m_strErr, "quillmark-extract: /proc/self/mem: Input/output error\n");
    EXPECT_FALSE(fs::exists(m_dir / "out.xml"));
}

// Files no one should hand a viewer, in sizes that keep the suite quick; bench/hostile runs the
// large ones.
TEST_F(ExtractTest, HostileFilesFinish)
{
    constexpr int nDeep = 1000000;
    std::string strDeep;
    for (int i = 0; i < nDeep; ++i)
        strDeep += "<d>";
    Spit("deep.xml", strDeep);  // never closed
    EXPECT_EQ(Run("--output - deep.xml"), 0);
    EXPECT_EQ(CountLines(m_strOut), 1u + 2 * (nDeep - 1) + 1);

    std::string strWide = "<w";
    for (int i = 999999; i >= 0; --i)
        strWide += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    Spit("wide.xml", strWide + "/>");
    EXPECT_EQ(Run("--output - wide.xml"), 0);
    EXPECT_EQ(m_strOut.size(), g_strDeclaration.size() + strWide.size() + 3);
    EXPECT_EQ(m_strOut.substr(g_strDeclaration.size(), 25), "<w a0=\"0\" a1=\"1\" a10=\"10\"");

    std::string strStray = "<r>";
    for (int i = 0; i < 100000; ++i)
        strStray += "</x>";
    Spit("stray.xml", strStray + "</r>");
    EXPECT_EQ(Run("stray.xml"), 0);
    EXPECT_EQ(CountLines(m_strErr), 100001u);

    Spit("unterminated.xml", "\"" + std::string(8 << 20, 'q') + "<a>x</a>");
    EXPECT_EQ(Run("unterminated.xml"), 1);

    Spit("text.xml", std::string(16 << 20, 't'));
    EXPECT_EQ(Run("text.xml"), 1);

    const std::string strValue(10 << 20, 'v');
    Spit("bigtag.xml", "<big value=\"" + strValue + "\"/>");
    EXPECT_EQ(Run("--output - bigtag.xml"), 0);
    EXPECT_EQ(m_strOut, g_strDeclaration + "<big value=\"" + strValue + "\"/>\n");

    std::string strNoise;
    uint32_t nSeed = 12345;
    for (int i = 0; i < (1 << 20); ++i) {
        nSeed = nSeed * 1103515245u + 12345u;
        strNoise += static_cast<char>(nSeed >> 24);
    }
    Spit("noise.bin", strNoise);
    const int nNoise = Run("noise.bin");
    EXPECT_TRUE(nNoise == 0 || nNoise == 1) << nNoise;
    const std::string strZeros("\0x\0", 3);
    Spit("zeros.xml", std::string(1000, '\0') + "<a>" + strZeros + "</a>");
    EXPECT_EQ(Run("--output - zeros.xml"), 0);
    EXPECT_EQ(m_strOut, g_strDeclaration + "<a>" + strZeros + "\n</a>\n");

    Spit("empty.xml", "");
    EXPECT_EQ(Run("empty.xml"), 1);
}

TEST_F(ExtractTest, UsageErrors)
{
    for (const char* pszArguments : {"", "--tag", "--bogus x.xml", "a.xml b.xml", "--output '' a.xml"}) {
        EXPECT_EQ(Run(pszArguments), 2) << pszArguments;
        EXPECT_NE(m_strErr.find("Try 'quillmark-extract --help'"), std::string::npos) << pszArguments;
    }
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_EQ(m_strOut.rfind("Usage: quillmark-extract [--tag TAG] [--output FILE] INPUT\n", 0), 0u);
    EXPECT_EQ(Run("--version"), 0);
    EXPECT_EQ(m_strOut, "quillmark-extract 1.0.0.1\n");
}

TEST_F(ExtractTest, ReadsItsOwnOutput)
{
    ASSERT_EQ(Run("'" + g_strCatalog + "'"), 0);
    const std::string strFirst = Slurp(m_dir / "Test1.xml");
    EXPECT_EQ(Run("--tag catalog Test1.xml"), 0);
    // The stray end tags were read as elements and are written as such; the rest stays.
    EXPECT_EQ(Slurp(m_dir / "Test1.xml").substr(0, 120), strFirst.substr(0, 120));
}

// A file in another encoding is written as UTF-8, which the output declares; a declared encoding that
// no one knows is a warning, and the bytes go through as they stand.
TEST_F(ExtractTest, InputsInTheirOwnEncoding)
{
    const std::u16string strWide =
        u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r a=\"\u00E9\">\u65E5\u672C \u20AC</r>\n";
    std::string strUtf16;
    for (const char16_t c : strWide) {
        strUtf16 += static_cast<char>(c & 0xFF);
        strUtf16 += static_cast<char>(c >> 8);
    }
    struct SCase {
        const char* pszFile;
        std::string strContent;
        std::string strOut;
        std::string strErr;
    };
    const SCase aCases[] = {
        {"utf16.xml", strUtf16, "<r a=\"\xC3\xA9\">\xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC\n</r>\n", ""},
        {"latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"caf\xE9\">na\xEFve</r>",
         "<r a=\"caf\xC3\xA9\">na\xC3\xAFve\n</r>\n", ""},
        {"unknown.xml", "<?xml version='1.0' encoding='x-none'?><r>\xE9</r>", "<r>\xE9\n</r>\n",
         "unknown.xml:1:1: Warning Unknown Encoding x-none\n"},
    };
    for (const SCase& c : aCases) {
        Spit(c.pszFile, c.strContent);
        EXPECT_EQ(Run(std::string("--output - ") + c.pszFile), 0) << c.pszFile;
        EXPECT_EQ(m_strOut, g_strDeclaration + c.strOut) << c.pszFile;
        EXPECT_EQ(m_strErr, c.strErr) << c.pszFile;
    }
}

}  // namespace

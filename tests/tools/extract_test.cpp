#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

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

    // Runs the tool in the test's own folder; the exit status, standard output and error.
    int Run(const std::string& strArguments)
    {
        const std::string strCommand = "cd '" + m_dir.string() + "' && '" CXML_EXTRACT "' " + strArguments +
                                       " >stdout.txt 2>stderr.txt </dev/null";
        const int nStatus = std::system(strCommand.c_str());
        m_strOut = Slurp(m_dir / "stdout.txt");
        m_strErr = Slurp(m_dir / "stderr.txt");
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }

    fs::path m_dir;
    std::string m_strOut;
    std::string m_strErr;
};

const std::string g_strStray = "Warning Element Terminator exists without matching initial Block ";

TEST_F(ExtractTest, WritesTestFileInTheCurrentFolder)
{
    EXPECT_EQ(Run("'" + g_strCatalog + "'"), 0);
    EXPECT_EQ(Slurp(m_dir / "Test1.xml"),
              g_strDeclaration +
                  "<catalog>\n<book id=\"1\" lang=\"en\">\n<title>Tom &amp; Jerry\n</title>\n<price>10\n</price>\n"
                  "</book>\n<book id=\"2\">\n<title>Second\n</title>\n</book>\n</stray>\n</catalog/>\n<//stray>\n"
                  "</catalog>\n");
    EXPECT_EQ(m_strErr, g_strStray + "/stray\n" + g_strStray + "/catalog\n");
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

}  // namespace

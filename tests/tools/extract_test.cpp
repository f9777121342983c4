#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

// The bytes of str in UTF-16LE.
std::string Utf16Le(std::u16string_view str)
{
    std::string strBytes;
    for (const char16_t c : str) {
        strBytes += static_cast<char>(c & 0xFF);
        strBytes += static_cast<char>(c >> 8);
    }
    return strBytes;
}

class ExtractTest : public testing::Test {
protected:
    CTempFolder m_folder{"quillmark-extract"};
    const fs::path m_dir = m_folder.GetPath();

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

    Spit("unterminated.xml", "<!--" + std::string(8 << 20, 'q') + "<a>x</a>");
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

TEST_F(ExtractTest, DeepDocumentsWrittenToAFileAsToAPipe)
{
    // Written to a file, a child deeper than a few thousand elements goes out while it is read, and
    // the document is read again when text follows an element's first child deep down; to standard
    // output, the whole tree is written. Both give the same output, warnings and exit status.
    auto Deep = [](int nDepth, const std::string& strInnermost, const std::string& strAfterEach) {
        std::string str = "<?xml version=\"1.0\"?>\n<root>\n  <first/>\n";
        for (int i = 0; i < nDepth; ++i)
            str += "<d n=\"" + std::to_string(i) + "\">\n";
        str += strInnermost;
        for (int i = 0; i < nDepth; ++i)
            str += "</d>" + strAfterEach + "\n";
        return str;
    };
    const std::pair<const char*, std::string> aDocuments[] = {
        {"closed.xml", Deep(10000, "<leaf>x</leaf>", "") + "</root>\n"},
        {"text_after_child.xml", Deep(10000, "<leaf/>tail &amp; more", "</stray>") + "</root>\n"},
        {"open.xml", Deep(10000, "<leaf>x", "")},
    };
    for (const auto& [pszName, strDocument] : aDocuments) {
        SCOPED_TRACE(pszName);
        Spit(pszName, strDocument);
        const int nPiped = Run("--output - " + std::string(pszName));
        const std::string strPiped = m_strOut;
        const std::string strErrPiped = m_strErr;
        EXPECT_EQ(Run("--no-sync --output out.xml " + std::string(pszName)), nPiped);
        EXPECT_EQ(m_strErr, strErrPiped);
        EXPECT_TRUE(Slurp(m_dir / "out.xml") == strPiped);
    }
}

TEST_F(ExtractTest, ReadOnSeveralThreadsAsOnOne)
{
    // Large enough to be read in runs: the same output, warnings and exit status as on one thread,
    // for plain records, for warnings spread through them, and for a stray end tag that defeats the
    // runs after it.
    std::string strRecords = "<?xml version=\"1.0\"?>\n<catalog>\n";
    for (int i = 0; strRecords.size() < (size_t(10) << 20); ++i) {
        strRecords += "  <record id=\"" + std::to_string(i) + "\">\n    <title>t\xC3\xA9 " + std::to_string(i) +
                      "</title>\n  </record>\n";
        if (i % 20000 == 19999)
            strRecords += "  \xE2\x82\xAC</lost/>\n";
    }
    const std::string strStray = strRecords + "  </record>\n" + strRecords.substr(strRecords.find("  <record"));
    for (const auto& [pszName, strDocument] : {std::pair{"records.xml", strRecords + "</catalog>\n"},
                                               std::pair{"stray.xml", strStray + "</catalog>\n"},
                                               std::pair{"open.xml", strRecords}}) {
        SCOPED_TRACE(pszName);
        Spit(pszName, strDocument);
        const int nOne = Run("--no-sync --output one.xml " + std::string(pszName), "QUILLMARK_READ_THREADS=1");
        const std::string strErrOne = m_strErr;
        const int nMany = Run("--no-sync --output many.xml " + std::string(pszName), "QUILLMARK_READ_THREADS=4");
        EXPECT_EQ(nMany, nOne);
        EXPECT_EQ(m_strErr, strErrOne);
        EXPECT_FALSE(strErrOne.empty());
        EXPECT_TRUE(Slurp(m_dir / "one.xml") == Slurp(m_dir / "many.xml"));
    }
}

TEST_F(ExtractTest, UsageErrors)
{
    for (const char* pszArguments : {"", "--tag", "--bogus x.xml", "a.xml b.xml", "--output '' a.xml"}) {
        EXPECT_EQ(Run(pszArguments), 2) << pszArguments;
        EXPECT_NE(m_strErr.find("Try 'quillmark-extract --help'"), std::string::npos) << pszArguments;
    }
    for (const char* pszArguments : {"--max-warnings", "--max-warnings x a.xml", "--max-warnings=-1 a.xml"}) {
        EXPECT_EQ(Run(pszArguments), 2) << pszArguments;
        EXPECT_NE(m_strErr.find("Try 'quillmark-extract --help'"), std::string::npos) << pszArguments;
    }
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_EQ(m_strOut.rfind("Usage: quillmark-extract [OPTION]... INPUT\n", 0), 0u);
    EXPECT_EQ(Run("--version"), 0);
    EXPECT_EQ(m_strOut, "quillmark-extract 1.0.0.1\n");
}

TEST_F(ExtractTest, WarningsCanBeBoundedOrSilenced)
{
    const std::string strCatalog = "'" + g_strCatalog + "'";
    ASSERT_EQ(Run("--no-sync " + strCatalog), 0);
    const std::string strAll = m_strErr;
    ASSERT_EQ(CountLines(strAll), 2u);
    const std::string strFirst = strAll.substr(0, strAll.find('\n') + 1);
    const std::string strOutput = Slurp(m_dir / "Test1.xml");

    EXPECT_EQ(Run("--max-warnings 1 " + strCatalog), 0);
    EXPECT_EQ(m_strErr, strFirst + "quillmark-extract: " + g_strCatalog + ": 1 more warning not shown\n");
    EXPECT_EQ(Run("--max-warnings=0 " + strCatalog), 0);
    EXPECT_EQ(m_strErr, "quillmark-extract: " + g_strCatalog + ": 2 more warnings not shown\n");
    EXPECT_EQ(Run("--max-warnings 2 " + strCatalog), 0);
    EXPECT_EQ(m_strErr, strAll);
    EXPECT_EQ(Run("--quiet " + strCatalog), 0);
    EXPECT_EQ(m_strErr, "");
    EXPECT_EQ(Slurp(m_dir / "Test1.xml"), strOutput);

    // The warnings come out before the error that ends the run.
    EXPECT_EQ(Run("--output /dev/full " + strCatalog), 2);
    EXPECT_EQ(m_strErr, strAll + "quillmark-extract: /dev/full: No space left on device\n");

    std::string strStray = "<r>";
    for (int i = 0; i < 100000; ++i)
        strStray += "</x>";
    Spit("stray.xml", strStray + "</r>");
    EXPECT_EQ(Run("--max-warnings 10 stray.xml"), 0);
    EXPECT_EQ(CountLines(m_strErr), 11u);
    EXPECT_NE(m_strErr.find(": 99991 more warnings not shown\n"), std::string::npos);  // the root's end too
}

// Where the output goes, for names that are not a plain new or regular file. $TOOL stands for the
// tool; the shell runs each script in the test's folder, which holds in.xml.
struct SOutputCase {
    const char* pszName;
    std::string strScript;
    int nStatus;
    const char* pszFile;       // the file that holds the output then (null: none)
    std::string strBefore;     // what comes before the output in it
    const char* pszError;      // a part of standard error (null: empty)
    std::vector<std::string> vecNames;  // the folder's names after
};

const SOutputCase g_aOutputCases[] = {
    {"AppendingStandardOutput", "printf 'old\\n' >log.txt && $TOOL --output /dev/stdout in.xml >>log.txt", 0,
     "log.txt", "old\n", nullptr, {"in.xml", "log.txt"}},
    {"AppendingStandardError", "printf 'old\\n' >log.txt && $TOOL --quiet --output /dev/stderr in.xml 2>>log.txt", 0,
     "log.txt", "old\n", nullptr, {"in.xml", "log.txt"}},
    {"AppendingDescriptor", "printf 'old\\n' >log.txt && $TOOL --output /proc/self/fd/3 in.xml 3>>log.txt", 0,
     "log.txt", "old\n", nullptr, {"in.xml", "log.txt"}},
    {"DeletedStandardOutput",
     "exec 3<>gone.xml && rm gone.xml && $TOOL --output /dev/stdout in.xml >&3 && cat /dev/fd/3 >seen.txt", 0,
     "seen.txt", "", nullptr, {"in.xml", "seen.txt"}},
    {"DanglingLink", "mkdir sub && ln -s sub/made.xml out.xml && $TOOL --output out.xml in.xml && test -L out.xml", 0,
     "sub/made.xml", "", nullptr, {"in.xml", "out.xml", "sub"}},
    {"LinkLoop", "ln -s out.xml out.xml && $TOOL --output out.xml in.xml; s=$?; test -L out.xml && exit $s", 2,
     nullptr, "", "quillmark-extract: out.xml: Too many levels of symbolic links\n", {"in.xml", "out.xml"}},
    {"LinkIntoMissingFolder",
     "ln -s missing/t.xml out.xml && $TOOL --output out.xml in.xml; s=$?; test -L out.xml && exit $s", 2, nullptr, "",
     "quillmark-extract: out.xml: No such file or directory\n", {"in.xml", "out.xml"}},
    {"ClosedDescriptors", "$TOOL --output f.xml in.xml <&- >&- 2>&-", 0, "f.xml", "", nullptr, {"f.xml", "in.xml"}},
    {"Name250Bytes", "$TOOL --output " + std::string(250, 'n') + " in.xml", 0, nullptr, "", nullptr,
     {"in.xml", std::string(250, 'n')}},
    {"Name255Bytes", "$TOOL --output " + std::string(255, 'n') + " in.xml", 0, nullptr, "", nullptr,
     {"in.xml", std::string(255, 'n')}},
};

class OutputPathTest : public ExtractTest, public testing::WithParamInterface<SOutputCase> {};

TEST_P(OutputPathTest, WritesWhereTheNameLeads)
{
    const SOutputCase& test = GetParam();
    Spit("in.xml", "<a>x</b></a>");
    ASSERT_EQ(Run("--output - in.xml"), 0);
    const std::string strDocument = m_strOut;
    ASSERT_NE(m_strErr, "");  // warnings, which must not land in the output file

    std::string strScript = test.strScript;
    const std::string strTool = std::string("'") + CXML_EXTRACT + "'";
    for (size_t n = strScript.find("$TOOL"); n != std::string::npos; n = strScript.find("$TOOL", n))
        strScript.replace(n, 5, strTool);
    std::ofstream(m_dir / "script.sh") << strScript;
    const std::string strCommand = "cd '" + m_dir.string() + "' && sh script.sh >stdout.txt 2>stderr.txt </dev/null";
    const int nStatus = std::system(strCommand.c_str());
    EXPECT_EQ(WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, test.nStatus);
    m_strErr = Slurp(m_dir / "stderr.txt");
    fs::remove(m_dir / "script.sh");

    const std::string strFile = test.pszFile ? test.pszFile : test.vecNames.back();
    if (test.nStatus == 0) {
        EXPECT_EQ(Slurp(m_dir / strFile), test.strBefore + strDocument);
    }
    if (test.pszError) {
        EXPECT_EQ(m_strErr.substr(m_strErr.find("quillmark-extract:")), test.pszError);
    }
    EXPECT_EQ(Names(m_dir), test.vecNames);
}

INSTANTIATE_TEST_SUITE_P(Extract, OutputPathTest, testing::ValuesIn(g_aOutputCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

// Runs the tool in strFolder with its input from a FIFO there, so that it waits, mid-read, with its
// output begun. Returns its process and the FIFO's writing end once the temporary file is there.
pid_t StartOnFifo(const fs::path& folder, int* pnFifo)
{
    const std::string strFifo = (folder / "in.fifo").string();
    if (::mkfifo(strFifo.c_str(), 0600) != 0)
        return -1;
    const pid_t nChild = ::fork();
    if (nChild == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(99);
        for (const int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            std::signal(nSignal, SIG_DFL);
        const int nNull = ::open("/dev/null", O_WRONLY);
        ::dup2(nNull, STDOUT_FILENO);
        ::dup2(nNull, STDERR_FILENO);
        ::execl(CXML_EXTRACT, CXML_EXTRACT, "in.fifo", static_cast<char*>(nullptr));
        ::_exit(98);
    }
    *pnFifo = ::open(strFifo.c_str(), O_WRONLY);
    const std::string strStart = "<r><a>1</a>";
    if (::write(*pnFifo, strStart.data(), strStart.size()) != static_cast<ssize_t>(strStart.size()))
        return -1;
    for (int nWait = 0; nWait < 2000; ++nWait) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind(".qm-", 0) == 0)
                return nChild;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nChild;
}

unsigned ModeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

TEST_F(ExtractTest, TemporaryFileIsPrivateUntilComplete)
{
    Spit("Test1.xml", "previous");
    fs::permissions(m_dir / "Test1.xml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::others_read);
    int nFifo = -1;
    const pid_t nChild = StartOnFifo(m_dir, &nFifo);
    ASSERT_GT(nChild, 0);
    const std::vector<std::string> vecNames = Names(m_dir);
    ASSERT_EQ(vecNames.size(), 3u);  // the temporary file, Test1.xml and the FIFO
    EXPECT_EQ(ModeOf(m_dir / vecNames[0]), 0600u) << vecNames[0];
    ASSERT_EQ(::write(nFifo, "</r>", 4), 4);
    ::close(nFifo);
    int nStatus = 0;
    ASSERT_EQ(::waitpid(nChild, &nStatus, 0), nChild);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    EXPECT_EQ(Slurp(m_dir / "Test1.xml"), g_strDeclaration + "<r>\n<a>1\n</a>\n</r>\n");
    EXPECT_EQ(ModeOf(m_dir / "Test1.xml"), 0644u);
    EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"Test1.xml", "in.fifo"}));
}

TEST_F(ExtractTest, SignalLeavesNoTemporaryFile)
{
    Spit("Test1.xml", "previous");
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        int nFifo = -1;
        const pid_t nChild = StartOnFifo(m_dir, &nFifo);
        ASSERT_GT(nChild, 0);
        EXPECT_EQ(Names(m_dir).size(), 3u) << nSignal;
        ::kill(nChild, nSignal);
        int nStatus = 0;
        ASSERT_EQ(::waitpid(nChild, &nStatus, 0), nChild);
        ::close(nFifo);
        EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal) << nSignal << " " << nStatus;
        EXPECT_EQ(Slurp(m_dir / "Test1.xml"), "previous") << nSignal;
        fs::remove(m_dir / "in.fifo");
        EXPECT_EQ(Names(m_dir), std::vector<std::string>{"Test1.xml"}) << nSignal;
    }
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
    const std::string strUtf16 =
        Utf16Le(u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r a=\"\u00E9\">\u65E5\u672C \u20AC</r>\n");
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

TEST_F(ExtractTest, LargeDocumentsWriteAsFromTheWholeTree)
{
    // The children written to a file go from the tree while it is read; the standard output is
    // written from the whole tree. Both give the same bytes, the same warnings, once, and the same
    // status, also where the root turns out to hold text and the input is read again, or the input
    // is a pipe, which cannot be.
    // Small children of runs read on other threads are written by those threads.
    std::string strChildren;
    for (int i = 0; i < 200; ++i)
        strChildren += "<c n=\"" + std::to_string(i) + "\">" + std::string(100000, 'x') + "<d/></c>\n";
    std::string strSmall;
    for (int i = 0; i < 20000; ++i)
        strSmall += "<c n=\"" + std::to_string(i) + "\">" + std::string(1000, 'x') + "<d/></c>\n";
    // UTF-16 children full of surrogate pairs, so that the blocks the runs convert begin and end
    // within characters: the pipe's reading converts the file as one stream.
    std::u16string strWide = u"\uFEFF<r>\n";
    for (int i = 0; i < 10000; ++i) {
        strWide += u"<c n=\"";
        for (const char c : std::to_string(i))
            strWide += static_cast<char16_t>(c);
        strWide += u"\">";
        for (int k = 0; k < 300; ++k)
            strWide += u"\u00E9\U0001F600";
        strWide += u"<d/></c>\n";
    }
    strWide += u"</r>\n";
    const std::string strStray = "</stray>\n";
    struct SCase {
        const char* pszName;
        std::string strInput;
        const char* pszArguments;
    } aCases[] = {
        {"children", "<r>\n" + strChildren + "</r>\n", ""},
        {"stray end tags", "<r>\n" + strStray + strChildren + strStray + "</r>\n", ""},
        {"text at the end, and a warning", "<?xml version='1.0' encoding='x-none'?><r>\n" + strChildren + "tail\n</r>\n",
         ""},
        {"found element with text", "<top><a/><r>" + strChildren + "tail</r><b/></top>", "--tag r "},
        {"input ends early", "<r>\n" + strChildren + "tail<c>open", ""},
        {"small children", "<r>\n" + strSmall + "</r>\n", ""},
        {"small children, text at the end", "<r>\n" + strSmall + "tail\n</r>\n", ""},
        {"small children in UTF-16", Utf16Le(strWide), ""},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Spit("in.xml", c.strInput);
        const int nWhole = Run(std::string(c.pszArguments) + "--output - in.xml");
        const std::string strWhole = m_strOut;
        const std::string strWarnings = m_strErr;
        EXPECT_EQ(strWarnings.empty(),
                  c.strInput.find("x-none") == std::string::npos && c.strInput.find(strStray) == std::string::npos);
        EXPECT_EQ(Run(std::string(c.pszArguments) + "--output out.xml in.xml"), nWhole);
        EXPECT_EQ(m_strErr, strWarnings);
        EXPECT_TRUE(Slurp(m_dir / "out.xml") == strWhole);
        ASSERT_EQ(::mkfifo((m_dir / "pipe").c_str(), 0600), 0);
        EXPECT_EQ(Run(std::string(c.pszArguments) + "--output piped.xml pipe", "(cat in.xml >pipe &);"), nWhole);
        fs::remove(m_dir / "pipe");
        EXPECT_TRUE(Slurp(m_dir / "piped.xml") == strWhole);
    }
}

}  // namespace

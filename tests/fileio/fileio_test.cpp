#include "fileio/converting_file.h"
#include "fileio/replace_file.h"
#include "fileio/utf16.h"
#include "fileio/xml_file.h"
#include "platform/codepage.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <iconv.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <random>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class DiskFileTest : public testing::Test {
protected:
    CTempFolder m_folder{"quillmark-fileio"};
    const fs::path m_dir = m_folder.GetPath();

    std::string PathOf(const char* pszName) const { return (m_dir / pszName).string(); }

};

std::string Slurp(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file cut short while it is mapped: the lost pages read as zeros instead of ending the process,
// and the file then reports that it changed.
TEST_F(DiskFileTest, MappedFileCutShortReadsZerosAndFails)
{
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const std::string strPath = PathOf("shrinking.xml");
    std::ofstream(strPath, std::ios::binary) << "<r>" << std::string(4 * nPage, 'x') << "</r>";
    CDiskFile in;
    in.Open(strPath, CDiskFile::modeRead);
    const std::string_view strMapped = in.MapRest();
    ASSERT_EQ(strMapped.size(), 4 * nPage + 7);
    EXPECT_EQ(strMapped[3 * nPage], 'x');
    ASSERT_EQ(::truncate(strPath.c_str(), static_cast<off_t>(nPage)), 0);
    // Fresh from the cut, the pages past it are gone from the page cache.
    EXPECT_EQ(strMapped[nPage - 1], 'x');
    EXPECT_EQ(strMapped[2 * nPage + 1], '\0');
    EXPECT_EQ(strMapped.back(), '\0');
    EXPECT_THROW(in.Seek(0), CFileError);
    in.Close();
}

// Mapped bytes copied from the file instead of read through the mapping: the same bytes, and the
// same rule for a file cut short meanwhile. Bytes outside the mapping are not copied.
TEST_F(DiskFileTest, CopiesMappedBytesAndFailsWhenCutShort)
{
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::string strContent = "<r>";
    for (size_t n = 0; n < 4 * nPage; ++n)
        strContent += static_cast<char>('a' + n % 26);
    strContent += "</r>";
    const std::string strPath = PathOf("copied.xml");
    std::ofstream(strPath, std::ios::binary) << strContent;
    CDiskFile in;
    in.Open(strPath, CDiskFile::modeRead);
    const std::string_view strMapped = in.MapRest();
    ASSERT_EQ(strMapped.size(), strContent.size());
    std::string strCopy(strContent.size(), '?');
    ASSERT_TRUE(in.CopyMapped(strMapped.data() + 1, strContent.size() - 1, strCopy.data()));
    EXPECT_EQ(strCopy.substr(0, strContent.size() - 1), strContent.substr(1));
    EXPECT_FALSE(in.CopyMapped(strMapped.data() + 1, strContent.size(), strCopy.data()));
    in.Seek(0);  // nothing has changed yet
    ASSERT_EQ(::truncate(strPath.c_str(), static_cast<off_t>(nPage)), 0);
    ASSERT_TRUE(in.CopyMapped(strMapped.data() + nPage - 2, 4, strCopy.data()));
    EXPECT_EQ(strCopy.substr(0, 4), strContent.substr(nPage - 2, 2) + std::string(2, '\0'));
    EXPECT_THROW(in.Seek(0), CFileError);
    in.Close();
}

// A copy that the system fails to read is reported with the system's reason, as a read through the
// buffer is, not as a file that changed: here the descriptor behind the mapping is made a folder's.
TEST_F(DiskFileTest, CopyOfMappedBytesReportsTheReadError)
{
    const std::string strPath = PathOf("unreadable.xml");
    std::ofstream(strPath, std::ios::binary) << "<r>" << std::string(10000, 'x') << "</r>";
    CDiskFile in;
    in.Open(strPath, CDiskFile::modeRead);
    const std::string_view strMapped = in.MapRest();
    ASSERT_FALSE(strMapped.empty());
    int nFd = -1;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == fs::canonical(strPath))
            nFd = std::stoi(entry.path().filename().string());
    }
    ASSERT_GE(nFd, 0);
    const int nFolder = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(nFolder, 0);
    ASSERT_EQ(::dup2(nFolder, nFd), nFd);
    ::close(nFolder);
    std::string strCopy(100, '?');
    ASSERT_TRUE(in.CopyMapped(strMapped.data() + 10, strCopy.size(), strCopy.data()));
    EXPECT_EQ(strCopy, std::string(strCopy.size(), '\0'));  // read on as the mapping would, to the end
    try {
        in.Seek(0);
        ADD_FAILURE() << "the failed read went unreported";
    } catch (const CFileError& e) {
        EXPECT_EQ(e.GetReason(), std::strerror(EISDIR));
    }
    in.Close();
}

TEST_F(DiskFileTest, WritesAndReadsBytesUnchanged)
{
    std::string strContent;
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        strContent += static_cast<char>(i * 7 % 256);
    const std::string strPath = PathOf("data.bin");
    CDiskFile out;
    out.Open(strPath, CDiskFile::modeCreate | CDiskFile::modeWrite);
    out.Write(strContent.data(), 10);
    EXPECT_EQ(out.GetPosition(), 10u);
    out.Write(strContent.data() + 10, strContent.size() - 10);
    out.Close();
    EXPECT_EQ(Slurp(strPath), strContent);

    CDiskFile in;
    in.Open(strPath, CDiskFile::modeRead);
    std::string strRead;
    for (std::string_view str = in.Peek(); !str.empty(); str = in.Peek()) {
        strRead += str;
        in.Skip(str.size());
    }
    EXPECT_EQ(strRead, strContent);
    EXPECT_EQ(in.GetPosition(), strContent.size());

    in.Seek(5);
    char aBuffer[4] = {};
    EXPECT_EQ(in.Read(aBuffer, 4), 4u);
    EXPECT_EQ(std::string(aBuffer, 4), strContent.substr(5, 4));
    in.Seek(strContent.size() - 2);
    EXPECT_EQ(in.Peek(5).size(), 2u);  // the file ends first
    in.Seek(1);
    EXPECT_EQ(in.Peek(2 * 1024 * 1024).substr(0, 3), strContent.substr(1, 3));
    in.Close();
}

// A file of several blocks, which are read ahead: the bytes come the same in steps smaller and larger
// than what is carried from one block to the next, and Seek goes back into the bytes at hand, before
// them, and on.
TEST_F(DiskFileTest, ReadsAheadTheSameBytes)
{
    std::string strContent;
    for (uint32_t i = 0, n = 1; strContent.size() < 4 * 1024 * 1024 + 12345; ++i) {
        n = n * 1103515245 + 12345;
        strContent += "<>\n ab"[(n >> 16) % 6];
    }
    const std::string strPath = PathOf("ahead.xml");
    std::ofstream(strPath, std::ios::binary) << strContent;
    for (const size_t nStep : {size_t(1000), size_t(70000), size_t(2 * 1024 * 1024)}) {
        CDiskFile in;
        in.Open(strPath, CDiskFile::modeRead);
        std::string strRead;
        for (std::string_view str = in.Peek(nStep); !str.empty(); str = in.Peek(nStep)) {
            ASSERT_TRUE(str.size() >= nStep || strRead.size() + str.size() == strContent.size()) << nStep;
            const size_t nTake = std::min(str.size(), nStep);
            strRead += str.substr(0, nTake);
            in.Skip(nTake);
            if (strRead.size() > 3 * 1024 * 1024 && strRead.size() - nTake <= 3 * 1024 * 1024) {
                std::vector<uint64_t> vecTo;
                for (uint64_t nBack = 10; nBack < 200000; nBack += 7919)
                    vecTo.push_back(strRead.size() - nBack);
                vecTo.insert(vecTo.end(), {strRead.size() - 2000000, strRead.size() + 5000, strRead.size()});
                for (const uint64_t nTo : vecTo) {
                    in.Seek(nTo);
                    EXPECT_EQ(in.Peek(20).substr(0, 20), strContent.substr(nTo, 20)) << nStep << " at " << nTo;
                }
            }
        }
        EXPECT_EQ(strRead == strContent, true) << nStep;
        EXPECT_EQ(in.GetPosition(), strContent.size());
    }
}

TEST_F(DiskFileTest, CreateEmptiesAnExistingFile)
{
    const std::string strPath = PathOf("old.xml");
    std::ofstream(strPath) << "previous content";
    CDiskFile out;
    out.Open(strPath, CDiskFile::modeCreate | CDiskFile::modeWrite);
    out.Write(std::string_view("new"));
    out.Close();
    EXPECT_EQ(Slurp(strPath), "new");
}

TEST_F(DiskFileTest, FailuresNameTheFileAndTheReason)
{
    CDiskFile file;
    const std::string strMissing = PathOf("missing.xml");
    try {
        file.Open(strMissing, CDiskFile::modeRead);
        FAIL() << "opened a missing file";
    } catch (const CFileError& e) {
        EXPECT_EQ(e.GetPath(), strMissing);
        EXPECT_EQ(e.GetReason(), "No such file or directory");
        EXPECT_NE(std::string(e.what()).find(strMissing), std::string::npos);
    }
    EXPECT_THROW(file.Open(m_dir.string(), CDiskFile::modeRead), CFileError);
    EXPECT_THROW(file.Open(m_dir.string(), CDiskFile::modeCreate | CDiskFile::modeWrite), CFileError);
    EXPECT_THROW(file.Peek(), CFileError);  // never opened
    EXPECT_THROW(file.Write("x", 1), CFileError);
}

TEST_F(DiskFileTest, FullDiskFailsAtTheLatestOnClose)
{
    // A short output fails as it is written out at Close; a long one is written behind the writer, a
    // block at a time, and its failure comes back at a later write or at Close.
    for (const size_t nSize : {size_t(5), size_t(5) << 20}) {
        SCOPED_TRACE(nSize);
        const std::string strPiece(64 * 1024, 'x');
        CDiskFile out;
        out.Open("/dev/full", CDiskFile::modeCreate | CDiskFile::modeWrite);
        try {
            for (size_t nDone = 0; nDone < nSize; nDone += strPiece.size())
                out.Write(strPiece.data(), std::min(strPiece.size(), nSize - nDone));
            out.Close();
            FAIL() << "no error from a full device";
        } catch (const CFileError& e) {
            EXPECT_EQ(e.GetPath(), "/dev/full");
            EXPECT_EQ(e.GetReason(), "No space left on device");
        }
        if (out.IsOpen()) {
            EXPECT_THROW(out.Close(), CFileError);  // the failure stays
        }
        EXPECT_FALSE(out.IsOpen());
    }
}

TEST_F(DiskFileTest, PositionsPassFourGibibytes)
{
    const std::string strPath = PathOf("sparse.bin");
    const uint64_t nFar = (uint64_t(5) << 30) + 3;
    {
        const int nFd = ::open(strPath.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(nFd, 0);
        ASSERT_EQ(::pwrite(nFd, "xyz", 3, static_cast<off_t>(nFar)), 3);
        ::close(nFd);
    }
    CDiskFile in;
    in.Open(strPath, CDiskFile::modeRead);
    in.Seek(nFar);
    EXPECT_EQ(in.GetPosition(), nFar);
    EXPECT_EQ(in.Peek(3), "xyz");
    in.Skip(3);
    EXPECT_EQ(in.GetPosition(), nFar + 3);
    EXPECT_TRUE(in.Peek().empty());
}

// The names in the folder, to show that no temporary file is left behind.
std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> vecNames;
    for (const auto& entry : fs::directory_iterator(dir))
        vecNames.push_back(entry.path().filename().string());
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}

void Replace(const std::string& strPath, std::string_view strContent)
{
    CReplacementFile file(strPath);
    file.GetFile()->Write(strContent);
    file.Commit();
}

// The permission bits of the file at strPath.
unsigned ModeOf(const std::string& strPath)
{
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

TEST_F(DiskFileTest, ReplacementKeepsTheOldFileUntilCommit)
{
    const std::string strPath = PathOf("Test1.xml");
    std::ofstream(strPath) << "previous";
    ASSERT_EQ(::chmod(strPath.c_str(), 0644), 0);
    {
        CReplacementFile file(strPath);
        file.GetFile()->Write(std::string_view("new content"));
        EXPECT_EQ(Slurp(strPath), "previous");
        const std::vector<std::string> vecNames = Names(m_dir);
        ASSERT_EQ(vecNames.size(), 2u);  // the temporary file beside it, for its owner's eyes only
        EXPECT_EQ(ModeOf(PathOf(vecNames[0].c_str())), 0600u) << vecNames[0];
    }  // no Commit: thrown away
    EXPECT_EQ(Slurp(strPath), "previous");
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{"Test1.xml"});

    Replace(strPath, "new content");
    EXPECT_EQ(Slurp(strPath), "new content");
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{"Test1.xml"});
    EXPECT_EQ(ModeOf(strPath), 0644u);

    // A name that did not exist gets what the umask leaves.
    const mode_t nOldMask = ::umask(027);
    Replace(PathOf("new.xml"), "fresh");
    ::umask(nOldMask);
    EXPECT_EQ(Slurp(PathOf("new.xml")), "fresh");
    EXPECT_EQ(ModeOf(PathOf("new.xml")), 0640u);

    // The temporary name does not grow with the replaced one.
    const std::string strLong(255, 'n');
    Replace(PathOf(strLong.c_str()), "long");
    EXPECT_EQ(Slurp(PathOf(strLong.c_str())), "long");
}

struct SSignalCase {
    const char* pszName;
    int nSignal;
    bool bIgnored;  // ignored before the handlers are set: it stays so
};

const SSignalCase g_aSignalCases[] = {
    {"Interrupt", SIGINT, false},  {"Terminate", SIGTERM, false}, {"Hangup", SIGHUP, false},
    {"BrokenPipe", SIGPIPE, false}, {"IgnoredHangup", SIGHUP, true},
};

class ReplacementSignalTest : public DiskFileTest, public testing::WithParamInterface<SSignalCase> {};

// A signal while the new content is written removes the temporary file and ends the process by that
// signal; the old file stays whole.
TEST_P(ReplacementSignalTest, RemovesTheTemporaryFile)
{
    const std::string strPath = PathOf("Test1.xml");
    std::ofstream(strPath) << "previous";
    const pid_t nChild = ::fork();
    ASSERT_GE(nChild, 0);
    if (nChild == 0) {
        if (GetParam().bIgnored)
            std::signal(GetParam().nSignal, SIG_IGN);
        CReplacementFile::RemoveTemporaryFilesOnSignals();
        CReplacementFile file(strPath);
        // More than a block, so that a thread writes behind.
        file.GetFile()->Write(std::string(3 << 20, 'x'));
        ::kill(::getpid(), GetParam().nSignal);
        file.Commit();
        ::_exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(::waitpid(nChild, &nStatus, 0), nChild);
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{"Test1.xml"});
    if (GetParam().bIgnored) {
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
        EXPECT_EQ(Slurp(strPath).size(), size_t(3) << 20);
    } else {
        EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == GetParam().nSignal) << nStatus;
        EXPECT_EQ(Slurp(strPath), "previous");
    }
}

INSTANTIATE_TEST_SUITE_P(FileIO, ReplacementSignalTest, testing::ValuesIn(g_aSignalCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

TEST_F(DiskFileTest, ReplacementThroughALinkReplacesItsTarget)
{
    std::ofstream(PathOf("real.xml")) << "previous";
    fs::create_symlink("real.xml", m_dir / "link.xml");
    Replace(PathOf("link.xml"), "new");
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.xml"));
    EXPECT_EQ(Slurp(PathOf("real.xml")), "new");

    // A link to a name that does not exist yet makes it, through a second link too.
    fs::create_directory(m_dir / "sub");
    fs::create_symlink("sub/made.xml", m_dir / "dangling.xml");
    fs::create_symlink("dangling.xml", m_dir / "chain.xml");
    Replace(PathOf("chain.xml"), "made");
    EXPECT_TRUE(fs::is_symlink(m_dir / "chain.xml"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "dangling.xml"));
    EXPECT_EQ(Slurp(PathOf("sub/made.xml")), "made");

    fs::create_symlink("loop.xml", m_dir / "loop.xml");
    fs::create_symlink("missing/t.xml", m_dir / "nowhere.xml");
    for (const char* pszName : {"loop.xml", "nowhere.xml"}) {
        EXPECT_THROW(Replace(PathOf(pszName), "x"), CFileError) << pszName;
        EXPECT_TRUE(fs::is_symlink(m_dir / pszName)) << pszName;
    }
}

TEST_F(DiskFileTest, FailedReplacementLeavesTheOldFile)
{
    const std::string strPath = PathOf("Test1.xml");
    std::ofstream(strPath) << "previous";
    // A file size limit makes the write fail midway, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limitOld {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limitOld), 0);
    rlimit limitSmall = limitOld;
    limitSmall.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limitSmall), 0);
    try {
        Replace(strPath, std::string(3 << 20, 'x'));
        ADD_FAILURE() << "the write did not fail";
    } catch (const CFileError& e) {
        EXPECT_EQ(e.GetPath(), strPath);
        EXPECT_EQ(e.GetReason(), "File too large");
    }
    ::setrlimit(RLIMIT_FSIZE, &limitOld);
    EXPECT_EQ(Slurp(strPath), "previous");
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{"Test1.xml"});

    fs::create_directory(m_dir / "folder");
    EXPECT_THROW(Replace(PathOf("folder"), "x"), CFileError);
    EXPECT_TRUE(fs::is_directory(m_dir / "folder"));
}

TEST_F(DiskFileTest, DevicesAndPipesAreWrittenInPlace)
{
    EXPECT_THROW(Replace("/dev/full", "<a/>\n"), CFileError);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));

    const std::string strFifo = PathOf("pipe");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    std::string strReceived;
    std::thread reader([&] { strReceived = Slurp(strFifo); });
    Replace(strFifo, "through the pipe");
    reader.join();
    EXPECT_EQ(strReceived, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(strFifo));

    // A descriptor the process holds is written as it stands: appending, it appends.
    const std::string strLog = PathOf("log.txt");
    std::ofstream(strLog) << "old ";
    const int nFd = ::open(strLog.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(nFd, 0);
    for (const std::string strName : {"/dev/fd/", "/proc/self/fd/"}) {
        CReplacementFile file(strName + std::to_string(nFd));
        EXPECT_FALSE(file.IsReplacing());
        file.GetFile()->Write(std::string_view("new"));
        file.Commit();
    }
    ::close(nFd);
    EXPECT_EQ(Slurp(strLog), "old newnew");
    EXPECT_EQ(Names(m_dir), (std::vector<std::string>{"log.txt", "pipe"}));
    EXPECT_THROW(CReplacementFile("/dev/fd/999"), CFileError);  // not open
}

TEST(MemoryFile, PiecesAndFailures)
{
    CMemoryFile file("abcdef");
    file.SetPieceSize(2);
    EXPECT_EQ(file.Peek(), "ab");
    EXPECT_EQ(file.Peek(3), "abc");  // at least what is asked for
    file.Skip(5);
    EXPECT_EQ(file.Peek(4), "f");
    file.Skip(1);
    EXPECT_TRUE(file.Peek().empty());

    CMemoryFile failing("abcdef");
    failing.FailAfter(4);
    EXPECT_EQ(failing.Peek(), "abcd");
    failing.Skip(4);
    EXPECT_THROW(failing.Peek(), CFileError);

    CMemoryFile out;
    out.FailAfter(3);
    EXPECT_THROW(out.Write(std::string_view("hello")), CFileError);
    EXPECT_EQ(out.GetContent(), "hel");
    out.Close();
    EXPECT_THROW(out.GetPosition(), CFileError);
}

}  // namespace

namespace places {

// Walks through the file as the reader does, a Peek at a time, and for every "<" asks its place at
// once and holds it; the held place is asked again only when the next "<" is met, by which time the
// file may have let go of its bytes. Returns the places asked at once, and those asked when held.
std::pair<std::vector<SPlace>, std::vector<SPlace>> PlacesOfTags(CXmlFile& file)
{
    std::vector<SPlace> vecAtOnce, vecHeld;
    uint64_t nHeld = UINT64_MAX;
    for (std::string_view str = file.Peek(); !str.empty(); str = file.Peek()) {
        const size_t nAt = str.find('<');
        if (nAt == std::string_view::npos) {
            file.Skip(str.size());
            continue;
        }
        const uint64_t nOffset = file.GetPosition() + nAt;
        if (nHeld != UINT64_MAX)
            vecHeld.push_back(file.GetPlace(nHeld));
        vecAtOnce.push_back(file.GetPlace(nOffset));
        file.HoldPlace(nOffset);
        nHeld = nOffset;
        file.Skip(nAt + 1);
    }
    if (nHeld != UINT64_MAX)
        vecHeld.push_back(file.GetPlace(nHeld));
    return {vecAtOnce, vecHeld};
}

std::string Show(const std::vector<SPlace>& vecPlaces)
{
    std::string str;
    for (const SPlace& place : vecPlaces)
        str += std::to_string(place.nLine) + ":" + std::to_string(place.nColumn) + " ";
    return str;
}

struct SPlaceCase {
    const char* pszName;
    codepage::ECodePage nCodePage;
    std::string_view strContent;
    const char* pszPlaces;  // of each "<", line:column
};

// "é" and "€" are two and three bytes of UTF-8; "\x82\xA0" and "\x93\xFA" one character each in
// Shift JIS, whose pairs fall across pieces of odd sizes. A carriage return is a character.
const SPlaceCase g_aPlaces[] = {
    {"Utf8", codepage::ECodePage::Utf8, "<a>\n  <b x='1'>\xC3\xA9t\xC3\xA9<c/>\r\n\t<d>\xE2\x82\xAC</d>",
     "1:1 2:3 2:15 3:2 3:6 "},
    {"SingleByte", codepage::ECodePage::SingleByte, "<a>\n  <b x='1'>\xC3\xA9t\xC3\xA9<c/>\r\n\t<d>\xE2\x82\xAC</d>",
     "1:1 2:3 2:17 3:2 3:8 "},
    {"DoubleByte", codepage::ECodePage::ShiftJis, "\x82\xA0<a>\x82\xA0\x82\xA0<b>\n\x93\xFA<c>\n\n<d>",
     "1:2 1:7 2:2 4:1 "},
    {"NoLineFeed", codepage::ECodePage::Utf8, "text <a> more <b>", "1:6 1:15 "},
};

class PlaceTest : public testing::TestWithParam<SPlaceCase> {};

TEST_P(PlaceTest, SameThroughPiecesOfEverySize)
{
    const SPlaceCase& c = GetParam();
    const codepage::CScope scope(c.nCodePage);
    for (size_t nPiece = 0; nPiece <= c.strContent.size(); ++nPiece) {
        CMemoryFile file{std::string(c.strContent)};
        file.SetPieceSize(nPiece);
        const auto [vecAtOnce, vecHeld] = PlacesOfTags(file);
        EXPECT_EQ(Show(vecAtOnce), c.pszPlaces) << "pieces of " << nPiece;
        EXPECT_EQ(Show(vecHeld), c.pszPlaces) << "pieces of " << nPiece;
    }
}

INSTANTIATE_TEST_SUITE_P(Fileio, PlaceTest, testing::ValuesIn(g_aPlaces),
                         [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(DiskFileTest, HeldPlaceOutlivesRefillsOfALongTag)
{
    const codepage::CScope scope(codepage::ECodePage::Utf8);
    const std::string strPath = PathOf("long.xml");
    {
        std::ofstream out(strPath, std::ios::binary);
        out << "<r>\n \xC3\xA9<t a='" << std::string(3 * 1024 * 1024, 'x') << "\n'>\n  <u/>";
    }
    CDiskFile file;
    file.Open(strPath, CDiskFile::modeRead);
    const auto [vecAtOnce, vecHeld] = PlacesOfTags(file);
    EXPECT_EQ(Show(vecAtOnce), "1:1 2:3 4:3 ");
    EXPECT_EQ(Show(vecHeld), "1:1 2:3 4:3 ");
    file.Seek(0);  // counts from the beginning again
    EXPECT_EQ(Show(PlacesOfTags(file).first), "1:1 2:3 4:3 ");
}

TEST_F(DiskFileTest, PlacesCountAcrossBlocksReadAhead)
{
    const codepage::CScope scope(codepage::ECodePage::Utf8);
    std::string strContent;
    for (int i = 0; strContent.size() < 3 * 1024 * 1024; ++i)
        strContent += i % 7 ? "<a>\xC3\xA9 text</a>" : "\n  <b x='\n'/>";
    const std::string strPath = PathOf("places.xml");
    std::ofstream(strPath, std::ios::binary) << strContent;
    // Places asked for far apart, so that refills count whole buffers in between.
    const size_t nEvery = 5000;
    std::vector<SPlace> vecExpected;
    SPlace place{1, 1};
    size_t nTags = 0;
    for (const char c : strContent) {
        if (c == '<' && nTags++ % nEvery == 0)
            vecExpected.push_back(place);
        if (c == '\n')
            place = {place.nLine + 1, 1};
        else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++place.nColumn;
    }
    CDiskFile file;
    file.Open(strPath, CDiskFile::modeRead);
    std::vector<SPlace> vecPlaces;
    nTags = 0;
    for (std::string_view str = file.Peek(); !str.empty(); str = file.Peek()) {
        const size_t nAt = str.find('<');
        if (nAt == std::string_view::npos) {
            file.Skip(str.size());
            continue;
        }
        if (nTags++ % nEvery == 0)
            vecPlaces.push_back(file.GetPlace(file.GetPosition() + nAt));
        file.Skip(nAt + 1);
    }
    EXPECT_EQ(Show(vecPlaces), Show(vecExpected));
}

// The places of blocks read ahead are counted on the threads that read them; the reader's own count
// takes over where a held place, a line feed after the position or a Seek asks for it. Held places
// are asked for as the reader asks for them, now and then and long after, and other places at once
// only now and then, so that most blocks are counted where they are read; under UTF-8, a single-byte
// and a double-byte code page, with lines and tags across the blocks' ends.
TEST_F(DiskFileTest, PlacesCountedAheadAreTheReadersOwn)
{
    std::string strContent;
    std::mt19937 rng(4242);
    const char* const apszPieces[] = {"<a>", "\xC3\xA9", "\xE2\x82\xAC", "\n", " text ", "<b x='\n'>", "\r\n", "x"};
    while (strContent.size() < 7 * 1024 * 1024) {
        const unsigned n = rng() % 200000;
        if (n == 0)
            strContent += "<long " + std::string(rng() % 100000, 'y') + ">";  // a tag across a block's end, maybe
        else
            strContent += apszPieces[n % std::size(apszPieces)];
    }
    const std::string strPath = PathOf("counted.xml");
    std::ofstream(strPath, std::ios::binary) << strContent;
    for (const codepage::ECodePage nCodePage :
         {codepage::ECodePage::Utf8, codepage::ECodePage::SingleByte, codepage::ECodePage::ShiftJis}) {
        const codepage::CScope scope(nCodePage);
        // The place of every "<", counted here byte by byte.
        std::vector<SPlace> vecExpected;
        SPlace place{1, 1};
        bool bTrail = false;
        for (const char c : strContent) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (c == '<')
                vecExpected.push_back(place);
            if (bTrail) {
                bTrail = false;
            } else if (c == '\n') {
                place = {place.nLine + 1, 1};
            } else if (nCodePage != codepage::ECodePage::Utf8 || (u & 0xC0) != 0x80) {
                ++place.nColumn;
                bTrail = codepage::IsLeadByte(u);
            }
        }
        // Bytes at hand at a fill are more often without a line feed when fewer are asked for at once.
        const size_t anMostAtOnce[] = {2, 8, 40, 300};
        for (int nWalk = 0; nWalk < 12; ++nWalk) {
        CDiskFile file;
        file.Open(strPath, CDiskFile::modeRead);
        std::string strWrong;
        size_t nTag = 0;
        uint64_t nHeld = UINT64_MAX;
        const auto Check = [&](uint64_t nAsked, size_t nIndex) {
            const SPlace got = file.GetPlace(nAsked);
            const SPlace& want = vecExpected[nIndex];
            if (strWrong.empty() && (got.nLine != want.nLine || got.nColumn != want.nColumn))
                strWrong = "tag " + std::to_string(nIndex) + " at " + std::to_string(nAsked) + ": " +
                           std::to_string(got.nLine) + ":" + std::to_string(got.nColumn) + " for " +
                           std::to_string(want.nLine) + ":" + std::to_string(want.nColumn);
        };
        // The walk asks for more bytes than it has at hand now and then, and waits at a "<" held,
        // as the reader does for a tag's name: fills then come with bytes at hand, and the held
        // place among them or at the position.
        const char* pNext = nullptr;  // where the bytes at hand go on, until a fill
        bool bAtHeld = false;
        for (;;) {
            const size_t nMin = rng() % 4 ? 1 : 1 + rng() % anMostAtOnce[nWalk % std::size(anMostAtOnce)];
            std::string_view str = file.Peek(nMin);
            if (str.empty())
                break;
            if (nHeld != UINT64_MAX && (str.data() != pNext || rng() % 2000000 == 0))
                Check(nHeld, nTag - 1);  // right after a fill, the place held before it
            if (bAtHeld) {
                bAtHeld = false;
                file.Skip(1);
                pNext = str.data() + 1;
                continue;
            }
            const size_t nAt = str.find('<');
            if (nAt == std::string_view::npos) {
                const size_t nSkip = str.size() - std::min(str.size(), size_t(rng() % 8));
                file.Skip(nSkip);
                pNext = str.data() + nSkip;
                continue;
            }
            const uint64_t nOffset = file.GetPosition() + nAt;
            if (rng() % 2000000 == 0)
                Check(nOffset, nTag);  // counts on from here itself
            file.HoldPlace(nOffset);
            nHeld = nOffset;
            ++nTag;
            bAtHeld = rng() % 8 == 0;
            file.Skip(bAtHeld ? nAt : nAt + 1);
            pNext = str.data() + (bAtHeld ? nAt : nAt + 1);
        }
        Check(nHeld, nTag - 1);
        EXPECT_EQ(nTag, vecExpected.size());
        EXPECT_EQ(strWrong, "") << "code page " << static_cast<int>(nCodePage) << ", walk " << nWalk;
        }
    }
}

}  // namespace places

namespace encodings {

using namespace std::string_view_literals;
using EForm = SEncoding::EForm;

struct SSniffCase {
    const char* pszName;
    std::string_view strStart;
    EForm nForm;
    const char* pszEncoding;
    uint64_t nPosition;  // after the sniff: past a byte-order mark only
};

const SSniffCase g_aSniff[] = {
    {"Utf8Mark", "\xEF\xBB\xBF<a/>", EForm::Utf8, "UTF-8", 3},
    {"Utf16LeMark", "\xFF\xFE<\0a\0"sv, EForm::Converted, "UTF-16LE", 2},
    {"Utf16BeMark", "\xFE\xFF\0<\0a"sv, EForm::Converted, "UTF-16BE", 2},
    {"Utf32LeMark", "\xFF\xFE\0\0<\0\0\0"sv, EForm::Converted, "UTF-32LE", 4},
    {"Utf32BeMark", "\0\0\xFE\xFF\0\0\0<"sv, EForm::Converted, "UTF-32BE", 4},
    {"Utf16Le", "<\0?\0x\0"sv, EForm::Converted, "UTF-16LE", 0},
    {"Utf16Be", "\0<\0?\0x"sv, EForm::Converted, "UTF-16BE", 0},
    {"Utf32Le", "<\0\0\0?\0\0\0"sv, EForm::Converted, "UTF-32LE", 0},
    {"Utf32Be", "\0\0\0<\0\0\0?"sv, EForm::Converted, "UTF-32BE", 0},
    {"Declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a/>", EForm::Converted, "ISO-8859-1", 0},
    {"SingleQuotes", "<?xml version='1.0' encoding='koi8-r'?><a/>", EForm::Converted, "koi8-r", 0},
    {"SpacedOut", "<?xml\n version = '1.0'\tencoding\n=\n\"windows-1252\" ?>", EForm::Converted, "windows-1252", 0},
    {"DeclaredUtf8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", EForm::Utf8, "UTF-8", 0},
    {"WideNameOnNarrowFile", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", EForm::Undeclared, "", 0},
    {"UnknownName", "<?xml version=\"1.0\" encoding=\"no-such-set\"?><a/>", EForm::Unknown, "no-such-set", 0},
    {"NameWithIconvSuffix", "<?xml version=\"1.0\" encoding=\"UTF-8//IGNORE\"?>", EForm::Unknown, "UTF-8//IGNORE", 0},
    {"EmptyName", "<?xml version=\"1.0\" encoding=\"\"?>", EForm::Unknown, "", 0},
    {"NoEncoding", "<?xml version=\"1.0\" standalone='yes'?><a/>", EForm::Undeclared, "", 0},
    {"NotAtFirstByte", " <?xml version='1.0' encoding='latin1'?><a/>", EForm::Undeclared, "", 0},
    {"AttributeOfAnElement", "<a encoding='latin1'/>", EForm::Undeclared, "", 0},
    {"UnendedDeclaration", "<?xml version='1.0' encoding='latin1'", EForm::Undeclared, "", 0},
    {"Nothing", "", EForm::Undeclared, "", 0},
    {"OneByte", "<", EForm::Undeclared, "", 0},
};

class SniffTest : public testing::TestWithParam<SSniffCase> {};

TEST_P(SniffTest, FindsTheEncoding)
{
    const SSniffCase& c = GetParam();
    for (const size_t nPiece : {0, 1}) {
        CMemoryFile file{std::string(c.strStart)};
        file.SetPieceSize(nPiece);
        const SEncoding encoding = SniffEncoding(&file);
        EXPECT_EQ(encoding.nForm, c.nForm);
        EXPECT_EQ(encoding.strName, c.pszEncoding);
        EXPECT_EQ(file.GetPosition(), c.nPosition);
    }
}

INSTANTIATE_TEST_SUITE_P(Fileio, SniffTest, testing::ValuesIn(g_aSniff),
                         [](const auto& row) { return std::string(row.param.pszName); });

// Everything pFile holds, taken in steps of nStep bytes (asking for at least that many).
std::string ReadAll(CXmlFile& file, size_t nStep)
{
    std::string str;
    for (std::string_view strAhead = file.Peek(nStep); !strAhead.empty(); strAhead = file.Peek(nStep)) {
        const size_t nTake = std::min(strAhead.size(), nStep);
        str += strAhead.substr(0, nTake);
        file.Skip(nTake);
    }
    return str;
}

SEncoding Encoding(const char* pszName)
{
    SEncoding encoding;
    encoding.nForm = EForm::Converted;
    encoding.strName = pszName;
    const std::string_view str = pszName;
    encoding.nUnitSize = str.substr(0, 6) == "UTF-16" ? 2 : (str.substr(0, 6) == "UTF-32" ? 4 : 1);
    return encoding;
}

#define FFFD "\xEF\xBF\xBD"

struct SConvertCase {
    const char* pszName;
    const char* pszEncoding;
    std::string_view strIn;
    std::string_view strOut;
};

// A code unit that cannot be converted becomes one U+FFFD for each of its bytes, as does each byte
// of a sequence that the end of the file cuts short.
const SConvertCase g_aConvert[] = {
    {"Utf16Le", "UTF-16LE", "a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE<\0"sv, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80<"},
    {"Utf16LeLoneSurrogate", "UTF-16LE", "a\0\x00\xDC" "b\0"sv, "a" FFFD FFFD "b"},
    {"Utf16LeHighSurrogateAlone", "UTF-16LE", "\x3D\xD8" "b\0"sv, FFFD FFFD "b"},
    {"Utf16LeOddByteAtEnd", "UTF-16LE", "a\0b"sv, "a" FFFD},
    {"Utf16BeCutSurrogateAtEnd", "UTF-16BE", "\0a\xD8\x3D"sv, "a" FFFD FFFD},
    {"Utf32Be", "UTF-32BE", "\0\0\0a\0\x01\xF6\x00"sv, "a\xF0\x9F\x98\x80"},
    {"Utf32BeBeyondUnicode", "UTF-32BE", "\0\x11\0\0\0\0\0b"sv, FFFD FFFD FFFD FFFD "b"},
    {"Latin1", "ISO-8859-1", "caf\xE9 \xA4", "caf\xC3\xA9 \xC2\xA4"},
    {"Koi8r", "KOI8-R", "\xC1\xC2<", "\xD0\xB0\xD0\xB1<"},
    {"ShiftJisBadTrail", "SHIFT_JIS", "\x82\xA0\x82\x20<", "\xE3\x81\x82" FFFD " <"},
    {"ShiftJisCutAtEnd", "SHIFT_JIS", "\x82\xA0<\x82", "\xE3\x81\x82<" FFFD},
    {"Empty", "UTF-16LE", "", ""},
    // Past the wide steps of the ASCII range into a character of each length, a byte-order mark kept.
    {"Utf16BeAsciiRunThenWide", "UTF-16BE",
     "\0a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0l\0m\0n\0o\0p\0q\0\xE9\x20\xAC\xD8\x3D\xDE\x00\xFE\xFF\0<"sv,
     "abcdefghijklmnopq\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBB\xBF<"},
    {"Utf16LeAsciiRunThenLoneSurrogate", "UTF-16LE",
     "a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0l\0m\0n\0o\0p\0\x00\xD8q\0r\0"sv, "abcdefghijklmnop" FFFD FFFD "qr"},
};

class ConvertTest : public testing::TestWithParam<SConvertCase> {};

TEST_P(ConvertTest, SameThroughPiecesOfEverySize)
{
    const SConvertCase& c = GetParam();
    for (size_t nPiece = 0; nPiece <= c.strIn.size(); ++nPiece) {
        for (const size_t nStep : {1, 3, 64}) {
            CMemoryFile source{std::string(c.strIn)};
            source.SetPieceSize(nPiece);
            CConvertingFile file(&source, Encoding(c.pszEncoding), "converted");
            EXPECT_EQ(ReadAll(file, nStep), c.strOut) << "pieces of " << nPiece << ", steps of " << nStep;
            EXPECT_EQ(file.GetPosition(), c.strOut.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fileio, ConvertTest, testing::ValuesIn(g_aConvert),
                         [](const auto& row) { return std::string(row.param.pszName); });

// Past the converted buffer: the bytes, the places of the tags and Seek in both directions.
TEST(ConvertingFile, LongFileWithPlaces)
{
    const codepage::CScope scope(codepage::ECodePage::Utf8);
    std::string strIn, strOut;
    for (int i = 0; i < 300000; ++i) {
        strIn += "\xE9\0<\0a\0/\0>\0\n\0"sv;
        strOut += "\xC3\xA9<a/>\n";
    }
    for (const size_t nPiece : {0, 4093}) {
        CMemoryFile source(strIn);
        source.SetPieceSize(nPiece);
        CConvertingFile file(&source, Encoding("UTF-16LE"), "converted");
        const auto [vecAtOnce, vecHeld] = places::PlacesOfTags(file);
        ASSERT_EQ(vecHeld.size(), 300000u);
        EXPECT_EQ(places::Show({vecAtOnce[0], vecAtOnce[299999], vecHeld[299999]}), "1:2 300000:2 300000:2 ");
        file.Seek(7);
        EXPECT_EQ(ReadAll(file, 100), strOut.substr(7));
        file.Seek(strOut.size() - 3);
        EXPECT_EQ(ReadAll(file, 1), strOut.substr(strOut.size() - 3));
    }
    CMemoryFile source(strIn);
    CConvertingFile file(&source, Encoding("UTF-16LE"), "converted");
    EXPECT_EQ(ReadAll(file, 1 << 20), strOut);
    EXPECT_THROW(file.Write("x"), CFileError);
    file.Close();
    EXPECT_THROW(file.Peek(), CFileError);
}

// The UTF-16 conversion against iconv's, on random runs of units of every kind (lone surrogates, cut
// pairs and an odd byte at the end among them) and random room for the output: the same bytes out,
// and a stop at the same place for the same reason.
TEST(Utf16, StopsWhereIconvStops)
{
    const unsigned anUnits[] = {'a', '<', 0x00, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xFEFF, 0xFFFF,
                                0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00};
    std::mt19937 random(15);
    for (const bool bBigEndian : {false, true}) {
        const iconv_t cd = iconv_open("UTF-8", bBigEndian ? "UTF-16BE" : "UTF-16LE");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        for (int nCase = 0; nCase < 20000; ++nCase) {
            std::string strIn;
            const size_t nUnits = random() % 80;
            // Mostly the ASCII range, as the wide steps take it, now and then anything.
            const bool bMostlyAscii = random() % 2 == 0;
            for (size_t i = 0; i < nUnits; ++i) {
                const unsigned u = bMostlyAscii && random() % 16 != 0 ? 'a' + random() % 26
                                                                       : anUnits[random() % std::size(anUnits)];
                const char ch[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
                strIn += bBigEndian ? std::string{ch[1], ch[0]} : std::string{ch[0], ch[1]};
            }
            if (random() % 4 == 0)
                strIn += 'x';
            const size_t nRoom = random() % 3 == 0 ? random() % 12 : 4 * strIn.size() + 4;
            std::string strOurs(nRoom, '\0'), strTheirs(nRoom, '\0');
            const char* pIn = strIn.data();
            size_t nIn = strIn.size();
            char* pOut = strOurs.data();
            size_t nOut = nRoom;
            const utf16::EStop nStop = utf16::ToUtf8(bBigEndian, &pIn, &nIn, &pOut, &nOut);
            strOurs.resize(nRoom - nOut);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* pTheirIn = strIn.data();
            size_t nTheirIn = strIn.size();
            char* pTheirOut = strTheirs.data();
            size_t nTheirOut = nRoom;
            const size_t nResult = iconv(cd, &pTheirIn, &nTheirIn, &pTheirOut, &nTheirOut);
            const int nError = nResult == static_cast<size_t>(-1) ? errno : 0;
            strTheirs.resize(nRoom - nTheirOut);
            SCOPED_TRACE(testing::Message() << (bBigEndian ? "BE" : "LE") << " case " << nCase << " room " << nRoom);
            EXPECT_EQ(strOurs, strTheirs);
            EXPECT_EQ(nIn, nTheirIn);
            const int nOurError = nStop == utf16::EStop::Done        ? 0
                                  : nStop == utf16::EStop::Invalid   ? EILSEQ
                                  : nStop == utf16::EStop::Incomplete ? EINVAL
                                                                      : E2BIG;
            EXPECT_EQ(nOurError, nError);
            if (HasFailure())
                break;
        }
        iconv_close(cd);
    }
}

// Moving through a whole UTF-16 input, counting only or converting too, lands where the converted
// file's own conversion of it stands: at each "<" (where runs of content begin), and at each
// converted offset that is one.
TEST(Utf16, AdvanceStandsWhereTheConversionStands)
{
    const unsigned anUnits[] = {0xE9, 0x20AC, 0xFEFF, 0xD800, 0xDBFF, 0xDC00, 0xD83D, 0xDE00};
    std::mt19937 random(16);
    for (const bool bBigEndian : {false, true}) {
        for (int nCase = 0; nCase < 300; ++nCase) {
            // Long runs of the ASCII range, which are only counted, between units of every kind.
            std::string strWide;
            auto Add = [&](unsigned u) {
                strWide += static_cast<char>(bBigEndian ? u >> 8 : u & 0xFF);
                strWide += static_cast<char>(bBigEndian ? u & 0xFF : u >> 8);
            };
            while (strWide.size() < 2000) {
                for (size_t n = random() % 150; n > 0; --n)
                    Add(random() % 8 == 0 ? '<' : 'a' + random() % 26);
                Add(anUnits[random() % std::size(anUnits)]);
            }
            if (random() % 2)
                strWide += 'x';
            SEncoding encoding;
            encoding.nForm = SEncoding::EForm::Converted;
            encoding.strName = bBigEndian ? "UTF-16BE" : "UTF-16LE";
            encoding.nUnitSize = 2;
            CMemoryFile source(strWide);
            CConvertingFile file(&source, encoding, "converted");
            const std::string strAll = ReadAll(file, 1 << 20);
            SCOPED_TRACE(testing::Message() << (bBigEndian ? "BE" : "LE") << " case " << nCase);
            utf16::SPosition at;
            std::string strOut;
            utf16::Advance(bBigEndian, strWide, at, UINT64_MAX, UINT64_MAX, &strOut);
            EXPECT_EQ(strOut, strAll);
            const std::string strLess = bBigEndian ? std::string("\0<", 2) : std::string("<\0", 2);
            size_t nLess = strAll.find('<');
            for (size_t n = strWide.find(strLess); n != std::string::npos; n = strWide.find(strLess, n + 1)) {
                if (n % 2 != 0)
                    continue;
                utf16::SPosition counted;
                utf16::Advance(bBigEndian, strWide, counted, n, UINT64_MAX);
                ASSERT_EQ(counted.nConverted, nLess);
                utf16::SPosition back;
                utf16::Advance(bBigEndian, strWide, back, UINT64_MAX, nLess);
                ASSERT_EQ(back.nSource, n);
                nLess = strAll.find('<', nLess + 1);
            }
            EXPECT_EQ(nLess, std::string::npos);
        }
    }
}

// A lone surrogate whose replacements fall at the edge of the converted buffer, or at the edge of
// a conversion that stops at a given offset: the replacements go in whole, past the edge, and a
// conversion cut short within them stops there.
TEST(Utf16, LoneSurrogateAtEveryEdge)
{
    for (size_t nBefore = 65500; nBefore <= 65540; ++nBefore) {
        SCOPED_TRACE("converted bytes before it: " + std::to_string(nBefore));
        std::string strWide;
        for (size_t i = 0; i < nBefore; ++i)
            strWide += "x\0"sv;
        strWide += "\x00\xDC"sv;
        for (int i = 0; i < 100; ++i)
            strWide += "y\0"sv;
        const std::string strExpected = std::string(nBefore, 'x') + FFFD FFFD + std::string(100, 'y');
        CMemoryFile source(strWide);
        CConvertingFile file(&source, Encoding("UTF-16LE"), "converted");
        ASSERT_TRUE(ReadAll(file, 1) == strExpected);  // not printed: 64 KiB
        for (uint64_t nTo = nBefore; nTo <= nBefore + 7; ++nTo) {
            utf16::SPosition at;
            std::string strOut;
            utf16::Advance(false, strWide, at, UINT64_MAX, nTo, &strOut);
            EXPECT_LE(at.nConverted, nTo);
            EXPECT_EQ(strOut, strExpected.substr(0, strOut.size()));
            EXPECT_GE(strOut.size(), nBefore);
        }
    }
}

}  // namespace encodings

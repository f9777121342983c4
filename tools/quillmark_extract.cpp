// quillmark-extract: loads an XML file from a chosen element and writes that element's tree, as the
// viewer's Read command does, without a window.

#include "fileio/replace_file.h"
#include "fileio/xml_file.h"
#include "model/xml.h"
#include "platform/codepage.h"
#include "reader/load_file.h"
#include "writer/document_output.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* g_pszVersion = "1.0.0.1";

constexpr const char* g_pszUsage =
    "Usage: quillmark-extract [OPTION]... INPUT\n"
    "\n"
    "Loads INPUT from the first element named TAG (without TAG: the first element after the\n"
    "prolog) and writes the declaration line and that element's tree to FILE.\n"
    "\n"
    "  --tag TAG      the element to start at; the name must match exactly\n"
    "  --output FILE  where to write (default: Test1.xml; -: standard output)\n"
    "  --quiet        write no warnings\n"
    "  --max-warnings N\n"
    "                 write the first N warnings, then one line saying how many more there were\n"
    "  --no-sync      do not wait for the output to reach the disk before it replaces FILE\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "FILE is replaced whole once it is complete; an interrupt, a hangup or a termination on the way\n"
    "leaves it as it was. Standard output, standard error, /dev/fd/N, devices and pipes are written\n"
    "in place.\n"
    "\n"
    "Exit status: 0 the element was found, 1 it was not (the output is written all the same),\n"
    "2 a usage error or a file that cannot be read or written.\n";

// Each warning on a line of its own, after the input's name and the place of its tag, gathered and
// written to standard error a block at a time; up to a bound, past which only their number is told.
class CStderrSink : public IWarningSink {
public:
    // bQuiet: no warnings, nor their number.
    CStderrSink(std::string strInput, uint64_t nMaxWarnings, bool bQuiet)
        : m_strInput(std::move(strInput)), m_nMaxWarnings(bQuiet ? 0 : nMaxWarnings), m_bQuiet(bQuiet)
    {
    }
    ~CStderrSink() override { Flush(); }
    void Warn(std::string_view strText, const SPlace& place) override
    {
        if (m_nWarnings++ >= m_nMaxWarnings)
            return;
        char szPlace[48];
        std::snprintf(szPlace, sizeof(szPlace), ":%llu:%llu: ", static_cast<unsigned long long>(place.nLine),
                      static_cast<unsigned long long>(place.nColumn));
        m_strBuffer += m_strInput;
        m_strBuffer += szPlace;
        m_strBuffer += strText;
        m_strBuffer += '\n';
        if (m_strBuffer.size() >= s_nBlock)
            Flush();
    }
    // Writes what has gathered; once the input is done (bEnd), with the number of warnings not shown.
    void Flush(bool bEnd = false)
    {
        if (bEnd && m_nWarnings > m_nMaxWarnings && !m_bQuiet)
            m_strBuffer += "quillmark-extract: " + m_strInput + ": " + std::to_string(m_nWarnings - m_nMaxWarnings) +
                           (m_nWarnings - m_nMaxWarnings == 1 ? " more warning" : " more warnings") + " not shown\n";
        std::fflush(stderr);
        size_t nDone = 0;
        while (nDone < m_strBuffer.size()) {
            const ssize_t n = ::write(STDERR_FILENO, m_strBuffer.data() + nDone, m_strBuffer.size() - nDone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // nowhere to tell them
            nDone += static_cast<size_t>(n);
        }
        m_strBuffer.clear();
        if (bEnd)
            m_nWarnings = 0;
    }

    static constexpr size_t s_nBlock = 64 * 1024;
    std::string m_strInput;
    uint64_t m_nMaxWarnings;
    bool m_bQuiet;
    uint64_t m_nWarnings = 0;
    std::string m_strBuffer;
};

int UsageError(const std::string& strMessage)
{
    std::fprintf(stderr, "quillmark-extract: %s\nTry 'quillmark-extract --help'.\n", strMessage.c_str());
    return 2;
}

// A count of warnings: digits only.
bool ParseCount(const std::string& str, uint64_t* pnCount)
{
    if (str.empty() || str.size() > 18 || str.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *pnCount = std::stoull(str);
    return true;
}

// True when strPath names a regular file (through any links), which reads the same twice.
bool IsRegularFile(const std::string& strPath)
{
    struct stat status {};
    return ::stat(strPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

int main(int argc, char** argv)
{
    CReplacementFile::OpenMissingStandardDescriptors();
    CReplacementFile::RemoveTemporaryFilesOnSignals();
    codepage::SetFromLocale();

    std::string strTag;
    std::string strOutput = "Test1.xml";
    std::string strInput;
    bool bHaveInput = false;
    bool bOptions = true;
    uint64_t nMaxWarnings = UINT64_MAX;
    bool bQuiet = false;
    bool bDurable = true;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (bOptions && strArg == "--") {
            bOptions = false;
        } else if (bOptions && strArg == "--help") {
            std::fputs(g_pszUsage, stdout);
            return 0;
        } else if (bOptions && strArg == "--version") {
            std::printf("quillmark-extract %s\n", g_pszVersion);
            return 0;
        } else if (bOptions && (strArg == "--tag" || strArg == "--output")) {
            if (i + 1 >= argc)
                return UsageError("option " + strArg + " needs a value");
            (strArg == "--tag" ? strTag : strOutput) = argv[++i];
        } else if (bOptions && strArg == "--quiet") {
            bQuiet = true;
        } else if (bOptions && strArg == "--no-sync") {
            bDurable = false;
        } else if (bOptions && (strArg == "--max-warnings" || strArg.rfind("--max-warnings=", 0) == 0)) {
            std::string strCount;
            if (strArg.size() > 14) {
                strCount = strArg.substr(15);
            } else if (i + 1 < argc) {
                strCount = argv[++i];
            } else {
                return UsageError("option " + strArg + " needs a value");
            }
            if (!ParseCount(strCount, &nMaxWarnings))
                return UsageError("the number of warnings '" + strCount + "' is not a count");
        } else if (bOptions && strArg.rfind("--tag=", 0) == 0) {
            strTag = strArg.substr(6);
        } else if (bOptions && strArg.rfind("--output=", 0) == 0) {
            strOutput = strArg.substr(9);
        } else if (bOptions && strArg.size() > 1 && strArg[0] == '-') {
            return UsageError("unknown option " + strArg);
        } else if (bHaveInput) {
            return UsageError("only one INPUT may be given");
        } else {
            strInput = strArg;
            bHaveInput = true;
        }
    }
    if (!bHaveInput)
        return UsageError("no INPUT given");
    if (strOutput.empty())
        return UsageError("the output file name is empty");

    CStderrSink sink(strInput, nMaxWarnings, bQuiet);
    // The tree lives until the process ends, which gives its memory back at once: taking a tree of
    // millions of elements apart first would only add a walk through all of it.
    static CXML* s_pRoot = new CXML;
    CXML& xmlRoot = *s_pRoot;
    try {
        CInputFile input;  // read in its own encoding, whose code page stays until the output is written
        input.Open(strInput, &sink);  // an input that cannot be read leaves the output alone
        // The output is made before the read, so that the document can be written while it is read.
        CDocumentOutput output(xmlRoot, strOutput, bDurable);
        // What is written goes from the tree, which then stays small next to the document, when
        // the input can be read once more for a root that turns out to hold text.
        const bool bRereadable = IsRegularFile(strInput);
        if (bRereadable)
            output.ReleaseWrittenChildren();
        const int32_t nFound = xmlRoot.Load(input.GetFile(), strTag, &sink, output.GetChildSink());
        input.Close();
        output.Finish();
        if (output.NeedsWholeTree()) {
            // The same read again, whole this time; its warnings were told the first time.
            xmlRoot.Clear();
            input.Open(strInput, nullptr);
            xmlRoot.Load(input.GetFile(), strTag, nullptr, nullptr);
            input.Close();
            output.Finish();
        }
        output.Commit();
        sink.Flush(true);
        return nFound ? 0 : 1;
    } catch (const CFileError& e) {
        sink.Flush(true);
        std::fprintf(stderr, "quillmark-extract: %s: %s\n", e.GetPath().c_str(), e.GetReason().c_str());
    } catch (const std::bad_alloc&) {
        sink.Flush(true);
        std::fprintf(stderr, "quillmark-extract: %s: out of memory\n", strInput.c_str());
    }
    return 2;
}

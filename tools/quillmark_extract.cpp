// quillmark-extract: loads an XML file from a chosen element and writes that element's tree, as the
// viewer's Read command does, without a window.

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "platform/codepage.h"
#include "reader/load_file.h"
#include "writer/write_file.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr const char* g_pszVersion = "1.0.0.1";

constexpr const char* g_pszUsage =
    "Usage: quillmark-extract [--tag TAG] [--output FILE] INPUT\n"
    "\n"
    "Loads INPUT from the first element named TAG (without TAG: the first element after the\n"
    "prolog) and writes the declaration line and that element's tree to FILE.\n"
    "\n"
    "  --tag TAG      the element to start at; the name must match exactly\n"
    "  --output FILE  where to write (default: Test1.xml; -: standard output)\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 the element was found, 1 it was not (the output is written all the same),\n"
    "2 a usage error or a file that cannot be read or written.\n";

// Each warning on a line of its own, after the input's name and the place of its tag.
struct CStderrSink : IWarningSink {
    explicit CStderrSink(std::string strInput) : m_strInput(std::move(strInput)) {}
    void Warn(std::string_view strText, const SPlace& place) override
    {
        std::fprintf(stderr, "%s:%llu:%llu: ", m_strInput.c_str(), static_cast<unsigned long long>(place.nLine),
                     static_cast<unsigned long long>(place.nColumn));
        std::fwrite(strText.data(), 1, strText.size(), stderr);
        std::fputc('\n', stderr);
    }
    std::string m_strInput;
};

int UsageError(const std::string& strMessage)
{
    std::fprintf(stderr, "quillmark-extract: %s\nTry 'quillmark-extract --help'.\n", strMessage.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    codepage::SetFromLocale();

    std::string strTag;
    std::string strOutput = "Test1.xml";
    std::string strInput;
    bool bHaveInput = false;
    bool bOptions = true;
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

    CStderrSink sink(strInput);
    // The tree lives until the process ends, which gives its memory back at once: taking a tree of
    // millions of elements apart first would only add a walk through all of it.
    static CXML* s_pRoot = new CXML;
    CXML& xmlRoot = *s_pRoot;
    try {
        CInputFile input;  // read in its own encoding, whose code page stays until the output is written
        input.Open(strInput, &sink);  // an input that cannot be read leaves the output alone
        int32_t nFound = 0;
        WriteFile(xmlRoot, strOutput, {}, [&](IChildSink* pChildren) {
            nFound = xmlRoot.Load(input.GetFile(), strTag, &sink, pChildren);
            input.Close();
        });
        return nFound ? 0 : 1;
    } catch (const CFileError& e) {
        std::fprintf(stderr, "quillmark-extract: %s: %s\n", e.GetPath().c_str(), e.GetReason().c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quillmark-extract: %s: out of memory\n", strInput.c_str());
    }
    return 2;
}

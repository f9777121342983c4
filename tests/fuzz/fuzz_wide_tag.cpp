// A start tag of a great many attributes, its attributes taken and written on one thread and on
// several: the settings byte (the code page), a byte for the threads (bits 0-3 how many, bit 4
// merged in ranges, bit 5 the tag left unclosed, bits 6-7 text in the root or a root that closes
// at once), then the tag's attributes, repeated until the tag is a long one. Both must give the
// same tree, the same warnings and the same output bytes. The tool's job, which writes the root's
// attributes from the tag in stretches of a few names, must give the same bytes and warnings as
// the same job on the tree.

#include "fuzz_support.h"

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "reader/extract_support.h"
#include "reader/wide_tag.h"
#include "writer/wide_attributes.h"

#include <string>
#include <vector>

namespace {

struct SWarnings final : IWarningSink {
    void Warn(std::string_view strText, const SPlace& place) override
    {
        vecWarnings.emplace_back(strText);
        vecWarnings.back() += ":" + std::to_string(place.nLine) + ":" + std::to_string(place.nColumn);
    }
    std::vector<std::string> vecWarnings;
};

struct SRun {
    std::string strOutput;
    std::vector<std::string> vecWarnings;
    int32_t nAttributes = 0;
};

SRun ParseAndWrite(const std::string& strDocument)
{
    CMemoryFile in(strDocument);
    SWarnings sink;
    CXML xml;
    xml.Load(&in, "", &sink);
    CMemoryFile out;
    xml.Write(&out, -1);
    return {out.GetContent(), sink.vecWarnings, xml.GetAttributeCount()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const fuzz::SSettings settings = fuzz::TakeSettings(pData, nSize);
    codepage::SetActive(settings.nCodePage);
    const uint8_t nThreads = fuzz::TakeByte(pData, nSize);
    if (nSize == 0)
        return 0;
    const std::string strAttributes(reinterpret_cast<const char*>(pData), nSize);
    std::string strDocument = "<t ";
    while (strDocument.size() < 6000)
        strDocument += strAttributes + " ";
    if (!(nThreads & 32))
        strDocument += (nThreads & 64) ? "> text<c/></t>" : (nThreads & 128) ? "/>" : "><c/></t>";

    SWideTagSettings one;
    one.nThreads = 1;
    CWideTag::SetSettings(one);
    wide_attributes::SetMinCount(SIZE_MAX);
    const SRun sequential = ParseAndWrite(strDocument);

    SWideTagSettings shared;
    shared.nThreads = 2 + (nThreads & 15);
    shared.nMinBytes = 0;
    shared.nMinPieceBytes = 1;
    shared.nMinRangedCount = (nThreads & 16) ? 1 : SIZE_MAX;
    CWideTag::SetSettings(shared);
    wide_attributes::SetMinCount(1);
    wide_attributes::SetThreads(2 + (nThreads & 15));
    const SRun parallel = ParseAndWrite(strDocument);
    if (sequential.strOutput != parallel.strOutput || sequential.vecWarnings != parallel.vecWarnings ||
        sequential.nAttributes != parallel.nAttributes) {
        std::fprintf(stderr, "%u threads change the result (%d attributes against %d)\n", 2 + (nThreads & 15),
                     parallel.nAttributes, sequential.nAttributes);
        std::abort();
    }

    CMemoryFile treeIn(strDocument);
    CWideTag::SetSettings(one);
    const SExtractRun tree = ExtractFrom(treeIn, "", true);
    shared.nStretchCount = 1 + (nThreads & 15) * 7;
    shared.nLeastRunCount = 1 + (nThreads & 7) * 5;
    CWideTag::SetSettings(shared);
    CMemoryFile toolIn(strDocument);
    toolIn.SetPieceSize((nThreads & 15) * 97);  // the tag read from the file's bytes, or copied (0: all at once)
    const SExtractRun tool = ExtractFrom(toolIn, "", true, true);
    if (tree.strOutput != tool.strOutput || tree.vecWarnings != tool.vecWarnings || tree.vecPlaces != tool.vecPlaces ||
        tree.nFound != tool.nFound) {
        std::fprintf(stderr, "the root's attributes written from the tag differ from the tree's\n");
        std::abort();
    }
    return 0;
}

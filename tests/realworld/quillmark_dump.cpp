// The real-world check's quillmark side: loads a file as quillmark-extract does, from the first
// element named TAG or without one from the first element after the prolog, and prints the tree's
// canonical dump (see dump.h).
//   realworld_quillmark_dump INPUT [TAG]
// Exit status 0 with the dump, 1 when no element was found, 2 when the file cannot be read. The
// reader's warnings go to standard error, one per line, after their place.

#include "dump.h"

#include "fileio/xml_file.h"
#include "model/walk.h"
#include "model/xml.h"
#include "platform/codepage.h"
#include "reader/load_file.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

class CStderrSink : public IWarningSink {
public:
    void Warn(std::string_view strText, const SPlace& place) override
    {
        std::fprintf(stderr, "%llu:%llu: %.*s\n", static_cast<unsigned long long>(place.nLine),
                     static_cast<unsigned long long>(place.nColumn), static_cast<int>(strText.size()),
                     strText.data());
    }
};

// The tree in document order, by its walk: a document may nest deeper than the stack allows.
std::vector<dump::SElement> Flatten(const CXML& xmlRoot)
{
    std::vector<dump::SElement> vecElements;
    WalkTree(
        &xmlRoot,
        [&vecElements](const CXML* pElement, int32_t nDepth) {
            dump::SElement& element = vecElements.emplace_back();
            element.nDepth = nDepth;
            element.strName = pElement->GetNameView();
            element.strText = pElement->GetTextView();
            for (const CAttribute* pAttribute = pElement->FirstAttribute(); pAttribute;
                 pAttribute = pElement->NextAttribute(pAttribute))
                element.vecAttributes.emplace_back(pAttribute->GetName(), pAttribute->GetValue());
            return true;
        },
        [](const CXML*, int32_t) {});
    return vecElements;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fputs("Usage: realworld_quillmark_dump INPUT [TAG]\n", stderr);
        return 2;
    }
    codepage::SetFromLocale();
    CStderrSink sink;
    static CXML* s_pRoot = new CXML;
    try {
        // The reader's own way into a file, which the extract tool and the viewer take too.
        if (!LoadFile(*s_pRoot, argv[1], argc == 3 ? argv[2] : "", &sink))
            return 1;
    } catch (const CFileError& e) {
        std::fprintf(stderr, "%s: %s\n", e.GetPath().c_str(), e.GetReason().c_str());
        return 2;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", argv[1]);
        return 2;
    }
    std::vector<dump::SElement> vecElements = Flatten(*s_pRoot);
    dump::Write(vecElements, stdout);
    return 0;
}

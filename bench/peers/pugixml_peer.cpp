// pugixml: "parse" loads the document; "parse+save" also writes it to OUTPUT, unindented as
// quillmark-extract writes (indenting a document a million levels deep would write terabytes).
//   peer_pugixml parse|parse+save INPUT [OUTPUT]
// Built twice: against the system's library, and as peer_pugixml_compact against pugixml's source
// built in its compact mode, which stores the tree in less memory.
#include <pugixml.hpp>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_file(argv[2]);
    if (!result) {
        std::fprintf(stderr, "%s: %s\n", argv[2], result.description());
        return 1;
    }
    if (std::strcmp(argv[1], "parse+save") == 0 && (argc < 4 || !doc.save_file(argv[3], "", pugi::format_raw)))
        return 1;
    return 0;
}

// tinyxml2: loads the document and writes it to OUTPUT, unindented.
//   peer_tinyxml2 parse+save INPUT OUTPUT
#include <tinyxml2.h>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(argv[2]) != tinyxml2::XML_SUCCESS)
        return 1;
    return doc.SaveFile(argv[3], true) == tinyxml2::XML_SUCCESS ? 0 : 1;
}

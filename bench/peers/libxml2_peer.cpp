// libxml2: loads the document into a tree and writes it to OUTPUT.
//   peer_libxml2 parse+save INPUT OUTPUT
#include <libxml/parser.h>
#include <libxml/tree.h>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    xmlDocPtr pDoc = xmlReadFile(argv[2], nullptr, XML_PARSE_HUGE | XML_PARSE_NONET);
    if (!pDoc)
        return 1;
    const int nWritten = xmlSaveFile(argv[3], pDoc);
    xmlFreeDoc(pDoc);
    return nWritten < 0 ? 1 : 0;
}

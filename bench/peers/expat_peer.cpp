// expat: streams through the document in blocks of 1 MiB, counting the elements; builds nothing.
//   peer_expat stream INPUT
#include <expat.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::FILE* pIn = std::fopen(argv[2], "rb");
    if (!pIn)
        return 1;
    XML_Parser parser = XML_ParserCreate(nullptr);
    long nElements = 0;
    XML_SetUserData(parser, &nElements);
    // The lambda captures nothing, so it converts to the plain function pointer expat takes; the
    // count reaches it as user data.
    XML_SetStartElementHandler(parser, [](void* pData, const XML_Char*, const XML_Char**) {
        ++*static_cast<long*>(pData);
    });
    std::vector<char> buffer(1 << 20);
    int nStatus = 0;
    for (;;) {
        const size_t nRead = std::fread(buffer.data(), 1, buffer.size(), pIn);
        // A file of exactly 1 MiB fills the first block, so a second read of 0 bytes ends it.
        const bool bLast = nRead < buffer.size();
        // The final flag makes expat report a document that stops early, such as inside an open
        // element.
        if (XML_Parse(parser, buffer.data(), static_cast<int>(nRead), bLast) == XML_STATUS_ERROR) {
            std::fprintf(stderr, "%s: %s\n", argv[2], XML_ErrorString(XML_GetErrorCode(parser)));
            nStatus = 1;
            break;
        }
        if (bLast)
            break;
    }
    XML_ParserFree(parser);
    std::fclose(pIn);
    // After a parse error this still prints the elements started before it.
    std::printf("%ld elements\n", nElements);
    return nStatus;
}

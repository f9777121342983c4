// RapidXML: "parse" loads the document in place (the file's bytes become the tree's names and
// texts, references decoded); "parse+save" also prints it to OUTPUT, unindented as
// quillmark-extract writes, through a buffer of 64 KiB.
//   peer_rapidxml parse|parse+save INPUT [OUTPUT]
// Its parser and printer recurse once per level, so both run on a thread with a large stack: a
// document a million levels deep would overflow the default one. Only the pages a run touches
// count in its peak.
#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <pthread.h>
#include <vector>

namespace {

// An output iterator's buffer, written out when full.
class CFileSink {
public:
    explicit CFileSink(std::FILE* pOut) : m_pOut(pOut) {}
    ~CFileSink() { Flush(); }
    void Put(char c)
    {
        m_achBuffer[m_nUsed++] = c;
        if (m_nUsed == sizeof(m_achBuffer))
            Flush();
    }
    void Flush()
    {
        if (m_nUsed && std::fwrite(m_achBuffer, 1, m_nUsed, m_pOut) != m_nUsed)
            m_bFailed = true;
        m_nUsed = 0;
    }
    bool Failed() const { return m_bFailed; }

private:
    std::FILE* m_pOut;
    char m_achBuffer[1 << 16];
    size_t m_nUsed = 0;
    bool m_bFailed = false;
};

struct SOutput {
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;
    CFileSink* pSink;
    SOutput& operator=(char c)
    {
        pSink->Put(c);
        return *this;
    }
    SOutput& operator*() { return *this; }
    SOutput& operator++() { return *this; }
    SOutput operator++(int) { return *this; }
};

struct SJob {
    int argc;
    char** argv;
    int nExit = 0;
};

bool ReadFile(const char* pszPath, std::vector<char>& vec)
{
    std::FILE* pIn = std::fopen(pszPath, "rb");
    if (!pIn)
        return false;
    std::fseek(pIn, 0, SEEK_END);
    const long nSize = std::ftell(pIn);
    std::fseek(pIn, 0, SEEK_SET);
    vec.resize(static_cast<size_t>(nSize) + 1);
    const bool bOk = std::fread(vec.data(), 1, static_cast<size_t>(nSize), pIn) == static_cast<size_t>(nSize);
    vec[static_cast<size_t>(nSize)] = '\0';
    std::fclose(pIn);
    return bOk;
}

int Run(int argc, char** argv)
{
    std::vector<char> vecText;
    if (!ReadFile(argv[2], vecText)) {
        std::perror(argv[2]);
        return 1;
    }
    rapidxml::xml_document<char> doc;
    try {
        doc.parse<rapidxml::parse_default>(vecText.data());
    } catch (const rapidxml::parse_error& e) {
        std::fprintf(stderr, "%s: %s\n", argv[2], e.what());
        return 1;
    }
    if (std::strcmp(argv[1], "parse+save") != 0)
        return 0;
    if (argc < 4)
        return 1;
    std::FILE* pOut = std::fopen(argv[3], "wb");
    if (!pOut) {
        std::perror(argv[3]);
        return 1;
    }
    bool bFailed = false;
    {
        CFileSink sink(pOut);
        rapidxml::print(SOutput {&sink}, doc, rapidxml::print_no_indenting);
        sink.Flush();
        bFailed = sink.Failed();
    }
    return std::fclose(pOut) == 0 && !bFailed ? 0 : 1;
}

void* RunJob(void* pv)
{
    auto* pJob = static_cast<SJob*>(pv);
    pJob->nExit = Run(pJob->argc, pJob->argv);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    SJob job {argc, argv};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(4) << 30);
    pthread_t thread;
    if (pthread_create(&thread, &attr, RunJob, &job) != 0) {
        std::perror("pthread_create");
        return 2;
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return job.nExit;
}

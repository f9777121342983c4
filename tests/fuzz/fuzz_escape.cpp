// Escaping and unescaping: unescaping the escaped form gives the input back, and unescaping any
// input never grows it (a reference is never shorter than what it stands for).

#include "fuzz_support.h"

#include "model/xml.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const fuzz::SSettings settings = fuzz::TakeSettings(pData, nSize);
    codepage::SetActive(settings.nCodePage);
    const std::string_view strInput(reinterpret_cast<const char*>(pData), nSize);
    const std::string strEscaped = CXML::EscapeEntities(strInput);
    if (CXML::UnescapeEntities(strEscaped) != strInput) {
        std::fprintf(stderr, "escaping does not round-trip\n");
        std::abort();
    }
    if (CXML::UnescapeEntities(strInput).size() > strInput.size()) {
        std::fprintf(stderr, "unescaping grew the text\n");
        std::abort();
    }
    return 0;
}

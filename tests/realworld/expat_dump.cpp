// The real-world check's reference side: parses a file with expat, without namespace processing, and
// prints the same canonical dump as the quillmark side (see dump.h): of the root element, or of the
// first element named TAG in document order.
//   realworld_expat_dump INPUT [TAG]
// Exit status 0 with the dump, after a first line "# encoding NAME" that the comparison leaves out;
// 3 with one line "skip CLASS: DETAIL" when the file is left out of the check: not well-formed, or
// its tree needs what only a DTD gives (an entity of its own or of an external subset), which
// quillmark has no means of knowing; 2 when the file cannot be read.
//
// Encodings that expat does not know itself are read through iconv, as long as the first byte of a
// character tells how many it has (up to three). Attributes that only the DTD's defaults supply are
// left out: they do not stand in the file.

#include "dump.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

struct SState {
    XML_Parser parser = nullptr;
    std::string strInput;
    std::vector<dump::SElement> vecElements;
    std::vector<size_t> vecOpen;
    std::set<std::string> setDeclared;  // general entities declared by the DTD
    std::string strEncoding;
    std::string strSkip;  // why the file is left out, once known: "CLASS: DETAIL"
};

void SkipBecause(SState& state, const std::string& strClass, const std::string& strDetail)
{
    if (state.strSkip.empty())
        state.strSkip = strClass + ": " + strDetail;
}

bool IsPredefined(std::string_view strName)
{
    return strName == "lt" || strName == "gt" || strName == "amp" || strName == "apos" || strName == "quot";
}

// A reference to the general entity strName leaves the file out: the DTD declares it, or nothing does.
void SkipForEntity(SState& state, std::string_view strName)
{
    const std::string strKey(strName);
    const bool bDeclared = state.setDeclared.count(strKey) != 0;
    SkipBecause(state, bDeclared ? "entity of the internal DTD subset in use" : "undefined entity", "&" + strKey + ";");
}

// Expat always resolves the entities of attribute values itself, so a start tag's own bytes are
// looked at for references other than the predefined and character references. The zero bytes of a
// UTF-16 form are passed over.
void CheckTagReferences(SState& state, const char* p, size_t n)
{
    std::string strTag;
    for (size_t i = 0; i < n; ++i)
        if (p[i] != '\0')
            strTag += p[i];
    for (size_t nAmp = strTag.find('&'); nAmp != std::string::npos; nAmp = strTag.find('&', nAmp + 1)) {
        const size_t nSemicolon = strTag.find(';', nAmp);
        if (nSemicolon == std::string::npos || strTag.compare(nAmp + 1, 1, "#") == 0)
            continue;
        const std::string_view strName = std::string_view(strTag).substr(nAmp + 1, nSemicolon - nAmp - 1);
        if (!IsPredefined(strName))
            SkipForEntity(state, strName);
    }
}

void OnStart(void* pData, const XML_Char* pszName, const XML_Char** ppszAttributes)
{
    SState& state = *static_cast<SState*>(pData);
    dump::SElement& element = state.vecElements.emplace_back();
    element.nDepth = static_cast<int>(state.vecOpen.size());
    element.strName = pszName;
    const int nSpecified = XML_GetSpecifiedAttributeCount(state.parser);
    for (int i = 0; i < nSpecified; i += 2)
        element.vecAttributes.emplace_back(ppszAttributes[i], ppszAttributes[i + 1]);
    state.vecOpen.push_back(state.vecElements.size() - 1);
    const XML_Index nIndex = XML_GetCurrentByteIndex(state.parser);
    const int nCount = XML_GetCurrentByteCount(state.parser);
    if (nIndex >= 0 && nCount > 0 && static_cast<size_t>(nIndex) + static_cast<size_t>(nCount) <= state.strInput.size())
        CheckTagReferences(state, state.strInput.data() + nIndex, static_cast<size_t>(nCount));
}

void OnEnd(void* pData, const XML_Char*)
{
    static_cast<SState*>(pData)->vecOpen.pop_back();
}

void OnText(void* pData, const XML_Char* p, int n)
{
    SState& state = *static_cast<SState*>(pData);
    if (!state.vecOpen.empty())
        state.vecElements[state.vecOpen.back()].strText.append(p, static_cast<size_t>(n));
}

// With a default handler set, expat hands it the references to entities of the DTD in content
// instead of expanding them.
void OnDefault(void* pData, const XML_Char* p, int n)
{
    SState& state = *static_cast<SState*>(pData);
    if (state.vecOpen.empty() || n < 2 || p[0] != '&' || p[1] == '#')
        return;
    SkipForEntity(state, std::string_view(p + 1, static_cast<size_t>(n) - 2));
}

// An entity that expat did not read: declared in a DTD outside the file, or after a reference to one.
void OnSkippedEntity(void* pData, const XML_Char* pszName, int bParameter)
{
    SState& state = *static_cast<SState*>(pData);
    if (!bParameter && state.setDeclared.count(pszName))
        SkipForEntity(state, pszName);
    else
        SkipBecause(state, "entity of an external DTD in use", (bParameter ? "%" : "&") + std::string(pszName) + ";");
}

void OnEntityDeclaration(void* pData, const XML_Char* pszName, int bParameter, const XML_Char*, int,
                         const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
{
    if (!bParameter)
        static_cast<SState*>(pData)->setDeclared.insert(pszName);
}

void OnDeclaration(void* pData, const XML_Char*, const XML_Char* pszEncoding, int)
{
    if (pszEncoding)
        static_cast<SState*>(pData)->strEncoding = pszEncoding;
}

// An encoding of characters of one to three bytes, through iconv; the first byte tells how many.
struct SIconvEncoding {
    iconv_t cd;
    int anLength[256];
};

// The character that the n bytes at p stand for, or -1; errno is EINVAL when they are too few.
int Decode(iconv_t cd, const char* p, size_t n)
{
    char aIn[4] = {};
    std::memcpy(aIn, p, n);
    char* pIn = aIn;
    unsigned char aOut[4];
    char* pOut = reinterpret_cast<char*>(aOut);
    size_t nOut = sizeof aOut;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &pIn, &n, &pOut, &nOut) == static_cast<size_t>(-1) || nOut != 0)
        return -1;
    return (aOut[0] << 24) | (aOut[1] << 16) | (aOut[2] << 8) | aOut[3];
}

int ConvertByIconv(void* pData, const char* p)
{
    const SIconvEncoding& encoding = *static_cast<SIconvEncoding*>(pData);
    return Decode(encoding.cd, p, static_cast<size_t>(encoding.anLength[static_cast<unsigned char>(*p)]));
}

void ReleaseIconv(void* pData)
{
    SIconvEncoding* pEncoding = static_cast<SIconvEncoding*>(pData);
    iconv_close(pEncoding->cd);
    delete pEncoding;
}

int OnUnknownEncoding(void*, const XML_Char* pszName, XML_Encoding* pInfo)
{
    iconv_t cd = iconv_open("UCS-4BE", pszName);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return XML_STATUS_ERROR;
    SIconvEncoding* pEncoding = new SIconvEncoding{cd, {}};
    bool bMultiByte = false;
    for (int nByte = 0; nByte < 256; ++nByte) {
        // A byte that is too few alone starts a character of two bytes, or of three when some byte
        // after it is still too few (the supplementary kanji of EUC-JP).
        char aProbe[2] = {static_cast<char>(nByte), 0};
        pInfo->map[nByte] = Decode(cd, aProbe, 1);
        pEncoding->anLength[nByte] = 1;
        if (pInfo->map[nByte] == -1 && errno == EINVAL) {
            bool bThree = false;
            for (int nTrail = 0x40; nTrail < 0xFF && !bThree; ++nTrail) {
                aProbe[1] = static_cast<char>(nTrail);
                bThree = Decode(cd, aProbe, 2) == -1 && errno == EINVAL;
            }
            pEncoding->anLength[nByte] = bThree ? 3 : 2;
            pInfo->map[nByte] = -pEncoding->anLength[nByte];
            bMultiByte = true;
        }
    }
    if (bMultiByte) {
        pInfo->data = pEncoding;
        pInfo->convert = ConvertByIconv;
        pInfo->release = ReleaseIconv;
    } else {
        ReleaseIconv(pEncoding);
        pInfo->data = nullptr;
        pInfo->convert = nullptr;
        pInfo->release = nullptr;
    }
    return XML_STATUS_OK;
}

// The encoding that the file's first bytes show, before any declaration is read.
std::string EncodingOfStart(const std::string& strInput)
{
    if (strInput.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return "UTF-8 (byte-order mark)";
    if (strInput.compare(0, 2, "\xFE\xFF") == 0 || strInput.compare(0, 2, std::string("<\0", 2)) == 0 ||
        strInput.compare(0, 2, std::string("\0<", 2)) == 0 || strInput.compare(0, 2, "\xFF\xFE") == 0)
        return "UTF-16";
    return "";
}

// The first element named strTag and its descendants, its depth made 0; nothing when there is none.
std::vector<dump::SElement> Subtree(const std::vector<dump::SElement>& vecElements, const std::string& strTag)
{
    std::vector<dump::SElement> vecOut;
    auto it = std::find_if(vecElements.begin(), vecElements.end(),
                           [&](const dump::SElement& element) { return element.strName == strTag; });
    if (it == vecElements.end())
        return vecOut;
    const int nDepth = it->nDepth;
    do {
        vecOut.push_back(*it);
        vecOut.back().nDepth -= nDepth;
    } while (++it != vecElements.end() && it->nDepth > nDepth);
    return vecOut;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fputs("Usage: realworld_expat_dump INPUT [TAG]\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    SState state;
    state.strInput.assign(std::istreambuf_iterator<char>(in), {});
    state.parser = XML_ParserCreate(nullptr);
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(state.parser, OnText);
    XML_SetDefaultHandler(state.parser, OnDefault);
    XML_SetSkippedEntityHandler(state.parser, OnSkippedEntity);
    XML_SetEntityDeclHandler(state.parser, OnEntityDeclaration);
    XML_SetXmlDeclHandler(state.parser, OnDeclaration);
    XML_SetUnknownEncodingHandler(state.parser, OnUnknownEncoding, nullptr);
    const bool bParsed = XML_Parse(state.parser, state.strInput.data(), static_cast<int>(state.strInput.size()),
                                   1) == XML_STATUS_OK;
    const XML_Error nError = XML_GetErrorCode(state.parser);
    if (!bParsed) {
        const std::string strWhere = std::string(XML_ErrorString(nError)) + " at line " +
                                     std::to_string(XML_GetCurrentLineNumber(state.parser));
        state.strSkip.clear();
        if (nError == XML_ERROR_UNDEFINED_ENTITY)
            SkipBecause(state, "undefined entity", strWhere);
        else if (nError == XML_ERROR_UNKNOWN_ENCODING || nError == XML_ERROR_INCORRECT_ENCODING)
            SkipBecause(state, "encoding that expat cannot read", strWhere);
        else
            SkipBecause(state, "not well-formed", strWhere);
    }
    XML_ParserFree(state.parser);
    if (!state.strSkip.empty()) {
        std::printf("skip %s\n", state.strSkip.c_str());
        return 3;
    }
    std::string strEncoding = EncodingOfStart(state.strInput);
    if (!state.strEncoding.empty())
        strEncoding = strEncoding.empty() ? state.strEncoding : strEncoding + ", declared " + state.strEncoding;
    std::printf("# encoding %s\n", strEncoding.empty() ? "UTF-8 (not declared)" : strEncoding.c_str());
    if (argc == 3)
        state.vecElements = Subtree(state.vecElements, argv[2]);
    dump::Write(state.vecElements, stdout);
    return 0;
}

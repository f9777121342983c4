#pragma once

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "reader/tag_name.h"

#include <string>
#include <string_view>
#include <vector>

// The sizes in which a memory file hands out its bytes: results must not depend on them.
inline const size_t g_anPieceSizes[] = {0, 1, 2, 3, 7, 8192};

// Every token of strInput, read on one element, and the text that element gathered.
struct SReadAll {
    std::vector<std::string> vecTokens;
    std::string strText;
};

inline SReadAll ReadAll(std::string_view strInput, size_t nPieceSize)
{
    CMemoryFile file{std::string(strInput)};
    file.SetPieceSize(nPieceSize);
    CXML xml;
    SReadAll result;
    while (!xml.IsEndOfFile())
        result.vecTokens.push_back(xml.ReadToken(&file));
    result.strText = xml.GetTextView();
    return result;
}

class CCollectingSink : public IWarningSink {
public:
    void Warn(std::string_view strText, const SPlace& place) override
    {
        vecWarnings.emplace_back(strText);
        vecPlaces.push_back(place);
    }
    std::vector<std::string> vecWarnings;
    std::vector<SPlace> vecPlaces;
};

// A compact picture of a small tree: name(attr=value,...)[text]{child,...}
inline std::string Dump(CXML& xml)
{
    std::string str(xml.GetNameView());
    if (xml.GetAttributeCount() > 0) {
        str += '(';
        for (CAttribute* p = xml.GetFirstAttribute(); p; p = xml.GetNextAttribute())
            str += p->GetName() + "=" + p->GetValue() + ",";
        str.back() = ')';
    }
    if (!xml.GetTextView().empty())
        str += "[" + std::string(xml.GetTextView()) + "]";
    if (xml.GetChildCount() > 0) {
        str += '{';
        for (CXML* p = xml.GetFirstChild(); p; p = xml.GetNextChild())
            str += Dump(*p) + ",";
        str.back() = '}';
    }
    return str;
}

// Moves through pFile token by token, through the public reader, to the first start tag named
// strTag (comments, instructions, declarations and CDATA sections passed over), as the loader's own
// search must; its token goes to strToken. False when the file ended first.
inline bool SearchByTokens(CXmlFile* pFile, std::string_view strTag, std::string& strToken)
{
    CXML scratch;
    strToken = scratch.ReadToken(pFile);
    while (!scratch.IsEndOfFile() && (IsMarkupDeclaration(strToken) || !CXML::IsStartElement(strToken, strTag)))
        strToken = scratch.ReadToken(pFile);
    return !scratch.IsEndOfFile();
}

// What loading strInput from strTag gives when the search goes token by token through the public
// reader: the tree and where the file stands, or "not found". The loader's own search must agree.
inline std::string LoadByTokens(const std::string& strInput, std::string_view strTag, size_t nPieceSize)
{
    CMemoryFile file(strInput);
    file.SetPieceSize(nPieceSize);
    std::string strToken;
    if (!SearchByTokens(&file, strTag, strToken))
        return "not found";
    CXML xml;
    xml.ParseElement(strToken, &file);
    return Dump(xml) + " @" + std::to_string(file.GetPosition());
}

// The same through Load.
inline std::string LoadByLoader(const std::string& strInput, std::string_view strTag, size_t nPieceSize)
{
    CMemoryFile file(strInput);
    file.SetPieceSize(nPieceSize);
    CXML xml;
    if (!xml.Load(&file, strTag))
        return "not found";
    return Dump(xml) + " @" + std::to_string(file.GetPosition());
}

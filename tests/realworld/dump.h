#pragma once

// The canonical dump of an element tree that the real-world check compares, written the same way by
// the dump through quillmark's reader and the dump through expat. One line per fact, the elements in
// document order:
//   E DEPTH NAME          an element, DEPTH 0 for the root
//   A NAME VALUE          one of its attributes, in byte order of the names
//   T TEXT                its own character data (not its children's), when any is left
// Blanks (bytes up to 0x20) are taken out of texts. In attribute values a CR LF pair is one line feed
// and each tab, line feed and carriage return is a space: a conforming parser normalises values so,
// while quillmark keeps their bytes as they stand. Any other byte below 0x20 and the backslash are
// written as \xHH, so that every fact stays on one line.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dump {

struct SElement {
    int nDepth = 0;
    std::string strName;
    std::vector<std::pair<std::string, std::string>> vecAttributes;
    std::string strText;
};

inline void AppendVisible(std::string& strOut, std::string_view str)
{
    for (const char c : str) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '\\') {
            char aHex[8];
            std::snprintf(aHex, sizeof aHex, "\\x%02X", u);
            strOut += aHex;
        } else {
            strOut += c;
        }
    }
}

inline std::string WithoutBlanks(std::string_view str)
{
    std::string strOut;
    for (const char c : str)
        if (static_cast<unsigned char>(c) > 0x20)
            strOut += c;
    return strOut;
}

inline std::string NormalisedValue(std::string_view str)
{
    std::string strOut;
    for (size_t i = 0; i < str.size(); ++i) {
        const char c = str[i];
        if (c == '\r' && i + 1 < str.size() && str[i + 1] == '\n')
            continue;
        strOut += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    }
    return strOut;
}

inline void Write(std::vector<SElement>& vecElements, std::FILE* pOut)
{
    std::string strLine;
    for (SElement& element : vecElements) {
        strLine = "E " + std::to_string(element.nDepth) + ' ';
        AppendVisible(strLine, element.strName);
        strLine += '\n';
        std::sort(element.vecAttributes.begin(), element.vecAttributes.end());
        for (const auto& [strName, strValue] : element.vecAttributes) {
            strLine += "A ";
            AppendVisible(strLine, strName);
            strLine += ' ';
            AppendVisible(strLine, NormalisedValue(strValue));
            strLine += '\n';
        }
        const std::string strText = WithoutBlanks(element.strText);
        if (!strText.empty()) {
            strLine += "T ";
            AppendVisible(strLine, strText);
            strLine += '\n';
        }
        std::fwrite(strLine.data(), 1, strLine.size(), pOut);
    }
}

}  // namespace dump

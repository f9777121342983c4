#pragma once

// Hostile start tags of a great many attributes, shared by the tests of the reader that takes them
// on several threads and of the writer that writes them from the tag.

#include <functional>
#include <string>

// One attribute of a tag, or whatever stands in its place, by its index.
using FAttribute = std::function<std::string(int n)>;

struct SWideCase {
    const char* pszName;
    FAttribute fnAttribute;
    const char* pszEnd;  // what ends the tag
};

inline std::string Number(int n)
{
    return std::to_string(n);
}

// Tags whose pieces, cut anywhere, begin inside values, inside names, after values that begin with
// white space, or after the attribute list has ended; duplicates across pieces; names alike in
// their keys.
inline const SWideCase g_aWide[] = {
    {"Plain", [](int n) { return " a" + Number(n * 7919 % 5000) + "=\"" + Number(n) + "\""; }, "/>"},
    {"DuplicatesAcrossPieces", [](int n) { return " d" + Number(n % 37) + "=\"" + Number(n) + "\""; }, "/>"},
    {"ValuesBeginningWithWhiteSpace", [](int n) { return " w" + Number(n) + "=\" x" + Number(n) + " \""; }, ">"},
    {"QuotedWhiteSpaceOnly", [](int n) { return " q" + Number(n % 500) + "=\" \t \""; }, "/>"},
    {"UnquotedValuesHoldingQuotationMarks",
     [](int n) { return " u" + Number(n) + "=x\"" + (n % 3 ? " " : "") + "y" + Number(n); }, "/>"},
    {"QuoteParityShiftsHalfWay",
     [](int n) { return " h" + Number(n) + (n == 1000 ? "=\"open " : "=\"" + Number(n) + "\""); }, "/>"},
    {"UnclosedQuoteHalfWay",
     [](int n) { return " o" + Number(n) + (n < 1000 ? "=\"" + Number(n) + "\"" : n == 1000 ? "=\"open" : "=" + Number(n)); },
     "/>"},
    {"ListEndsAtEqualsHalfWay", [](int n) { return n == 1200 ? std::string(" =\"1\"") : " e" + Number(n) + "=\"1\""; },
     "/>"},
    {"NamesWithoutEquals", [](int n) { return " j" + Number(n) + (n % 4 ? "=\"" + Number(n) + "\"" : ""); }, "/>"},
    {"ApostropheRuns", [](int n) { return " s" + Number(n) + "='it\"s " + Number(n) + "'"; }, "/>"},
    {"ApostropheRunsLate",
     [](int n) { return " l" + Number(n) + (n < 2000 ? "=\"" + Number(n) + "\"" : "='it\"s " + Number(n) + "'"); }, "/>"},
    {"ReferencesAndBlanksAroundEquals",
     [](int n) { return "\n\tr" + Number(n % 900) + " = \"&amp;" + Number(n) + "&lt;\""; }, "/>"},
    {"EqualKeysAfterACommonPrefix",
     [](int n) { return " common-prefix-abcdefgh" + Number(n % 300) + "=\"" + Number(n) + "\""; }, "/>"},
    {"NamesAlikeInLaterPiecesOnly",
     [](int n) { return " a" + std::string(n >= 100 ? "bcd" : n % 2 ? "c" : "b") + Number(n * 7919 % 2400) + "=\"1\""; },
     "/>"},
    {"QuotationMarksEverywhere", [](int n) { return n % 5 ? " z" + Number(n) + "=\"\"\" \"" : std::string(" \" \""); },
     "/>"},
    {"IncompleteTag", [](int n) { return " i" + Number(n) + "=\"" + Number(n) + "\""; }, ""},
};


#pragma once

#include "element_list.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CXML;

// What a search looks at, and how it compares.
struct SFindOptions {
    bool bNames = true;
    bool bAttributeNames = true;
    bool bAttributeValues = true;
    bool bTexts = true;
    bool bMatchCase = false;
};

// Finds a term in the loaded elements: in their names, attribute names, attribute values and texts,
// as chosen. It compares the stored bytes, so nothing is converted per element; only a term with
// letters outside ASCII, compared without case, is compared on converted text.
class CElementFinder {
public:
    CElementFinder(const QString& strTerm, const SFindOptions& options);

    // True when pElement holds the term in one of the chosen places; an empty term is never found.
    bool Matches(const CXML* pElement) const;

    // Hears how many of how many elements have been looked at, now and then; may throw to stop.
    using FProgress = std::function<void(size_t nDone, size_t nTotal)>;
    // The index of the first element that matches, looking from nStart on (bForward) or back, and
    // wrapping round once; nStart itself is looked at last. SIZE_MAX when none matches.
    size_t Find(const CElementList& vecElements, size_t nStart, bool bForward,
                const FProgress& fnProgress = {}) const;

private:
    bool Contains(std::string_view strText) const;

    SFindOptions m_options;
    std::string m_strTerm;       // as bytes; folded to lower case for ASCII when case does not count
    QString m_strWideTerm;       // set when the term is compared on converted text
};

/*
 * Searches the elements of a list for a term, walking the list as a ring. The constructor settles
 * once which form of the term is compared, and Contains picks its way of comparing by that form
 * and the case option. Find asks Matches about one element after another, and Matches hands the
 * chosen names, texts and attributes to Contains. Find and Matches both turn away an empty term
 * first, because Contains reads the term's first byte unchecked.
 */
#include "element_search.h"

#include "model/xml.h"
#include "text_codec.h"

#include <cstdint>
#include <cstring>

namespace {

// Bytes from 0x80 up pass unchanged, so the bytes of a multibyte UTF-8 character are not altered;
// 'Q' (0x51) becomes 'q' (0x71).
inline unsigned char FoldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Elements looked at between two progress reports.
constexpr size_t g_nProgressStep = 65536;

}  // namespace

CElementFinder::CElementFinder(const QString& strTerm, const SFindOptions& options)
    : m_options(options), m_strTerm(QStringToDocument(strTerm))
{
    bool bWide = false;
    for (const char c : m_strTerm)
        bWide = bWide || static_cast<unsigned char>(c) >= 0x80;
    // A term such as "é" has bytes that ASCII folding cannot match to "É", so it goes the slower
    // way through QString. With case counting, neither branch runs and the bytes stay exact.
    if (bWide && !options.bMatchCase)
        m_strWideTerm = strTerm;
    else if (!options.bMatchCase)
        for (char& c : m_strTerm)
            c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
}

bool CElementFinder::Contains(std::string_view strText) const
{
    const size_t nTerm = m_strTerm.size();
    // Without this test the subtraction for pLast would wrap round.
    if (strText.size() < nTerm)
        return false;
    if (!m_strWideTerm.isEmpty())
        return DocumentToQString(strText).contains(m_strWideTerm, Qt::CaseInsensitive);
    const char* p = strText.data();
    // The last place where the term can still start: offset 7 for 10 bytes of text and a term of
    // 3. Keeping p at or before it keeps the reads of the whole term inside the text.
    const char* const pLast = p + (strText.size() - nTerm);
    if (m_options.bMatchCase) {
        for (;; ++p) {
            p = static_cast<const char*>(std::memchr(p, m_strTerm[0], static_cast<size_t>(pLast - p) + 1));
            if (!p)
                return false;
            if (std::memcmp(p + 1, m_strTerm.data() + 1, nTerm - 1) == 0)
                return true;
            if (p == pLast)
                return false;
        }
    }
    const unsigned char cFirst = static_cast<unsigned char>(m_strTerm[0]);
    for (; p <= pLast; ++p) {
        if (FoldAscii(static_cast<unsigned char>(*p)) != cFirst)
            continue;
        size_t n = 1;
        while (n < nTerm && FoldAscii(static_cast<unsigned char>(p[n])) == static_cast<unsigned char>(m_strTerm[n]))
            ++n;
        if (n == nTerm)
            return true;
    }
    return false;
}

bool CElementFinder::Matches(const CXML* pElement) const
{
    if (m_strTerm.empty())
        return false;
    if (m_options.bNames && Contains(pElement->GetNameView()))
        return true;
    if (m_options.bTexts && Contains(pElement->GetTextView()))
        return true;
    if (m_options.bAttributeNames || m_options.bAttributeValues) {
        for (const CAttribute* pAttribute = pElement->FirstAttribute(); pAttribute;
             pAttribute = pElement->NextAttribute(pAttribute)) {
            if (m_options.bAttributeNames && Contains(pAttribute->GetNameView()))
                return true;
            if (m_options.bAttributeValues && Contains(pAttribute->GetValueView()))
                return true;
        }
    }
    return false;
}

size_t CElementFinder::Find(const CElementList& vecElements, size_t nStart, bool bForward,
                            const FProgress& fnProgress) const
{
    const size_t nTotal = vecElements.size();
    if (nTotal == 0 || m_strTerm.empty())
        return SIZE_MAX;
    // An index past the end, SIZE_MAX included, counts as the last element, so a forward search
    // then begins at index 0.
    nStart = std::min(nStart, nTotal - 1);
    for (size_t nDone = 1; nDone <= nTotal; ++nDone) {
        // With 5 elements and nStart 2, forward visits 3, 4, 0, 1, 2 and back visits 1, 0, 4, 3,
        // 2. Adding nTotal before subtracting keeps the unsigned value from going below zero.
        const size_t n = bForward ? (nStart + nDone) % nTotal : (nStart + nTotal - nDone % nTotal) % nTotal;
        if (Matches(vecElements[n]))
            return n;
        if (fnProgress && nDone % g_nProgressStep == 0)
            fnProgress(nDone, nTotal);
    }
    return SIZE_MAX;
}

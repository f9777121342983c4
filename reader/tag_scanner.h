#pragma once

#include "platform/codepage.h"
#include "platform/find_bytes.h"
#include "platform/markup_bytes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Where a tag ends: the one reading of markup that the token reader, the in-place reader and the
// loader's search all follow. It starts just after a tag's "<" and follows the tag's bytes, in
// pieces of any size, to its end:
// - a start or end tag ends at the first ">" outside quoted runs (a quotation mark right after "<"
//   or right after a run opens none, nor does one of its kind until the next run has closed);
// - a comment "<!--" at the first "-->" after it, a CDATA section "<![CDATA[" at the first "]]>",
//   a processing instruction "<?" at the first "?>", inside which quotation marks mean nothing;
// - a document type declaration "<!DOCTYPE" at the first ">" outside quoted strings and outside
//   its "[...]" internal subset, in which comments, processing instructions and quoted strings are
//   passed over whole.
// Steering characters are found by the platform's byte searches; under a double-byte code page a
// trail byte never steers.
class CTagScanner {
public:
    enum class EStop {
        More,         // the bytes ran out inside the tag
        End,          // the tag ends just before *ppAt
        SingleOpen,   // *ppAt is an apostrophe that opens a quoted run of a start or end tag
        SingleQuote,  // *ppAt is a double quotation mark inside such a run
        SingleClose,  // *ppAt is the apostrophe that closes it
    };

    // Follows the tag through [p, pEnd), going on from where the last call stopped. At More, *ppAt
    // is where the next piece is to begin: pEnd, or a lead byte at pEnd - 1 that waits for its
    // trail byte. At the apostrophe stops the caller goes on after *ppAt. Inline: the reader calls
    // it for every tag.
    __attribute__((always_inline)) EStop Scan(const char* p, const char* pEnd, const char** ppAt)
    {
        if (codepage::IsDoubleByte())
            return ScanChars(p, pEnd, ppAt);
        return Run(p, pEnd, ppAt, [pEnd](const char* pFrom, const SSteering& steering) __attribute__((always_inline)) {
            const std::string_view str = steering.strSet;
            return str.size() <= 3 ? FindByte(pFrom, pEnd, str[0], str[str.size() > 1], str[str.size() - 1])
                                   : FindFirstOfBytes(pFrom, pEnd, str);
        });
    }
    // Scan under a single-byte code page, with the markup bytes of the range [p, pEnd) found by
    // bytes.
    __attribute__((always_inline)) EStop Scan(CMarkupBytes& bytes, const char* p, const char* pEnd, const char** ppAt)
    {
        return Run(p, pEnd, ppAt, [&bytes, pEnd](const char* pFrom, const SSteering& steering) __attribute__((always_inline)) {
            if (steering.nKinds)
                return bytes.Find(pFrom, steering.nKinds);
            const std::string_view str = steering.strSet;
            return str.size() <= 3 ? FindByte(pFrom, pEnd, str[0], str[str.size() > 1], str[str.size() - 1])
                                   : FindFirstOfBytes(pFrom, pEnd, str);
        });
    }

    // Passes, from p on, whole blocks of 64 bytes of a start or end tag in which it cannot end:
    // blocks without an apostrophe, without a ">" outside double-quoted runs and without a
    // quotation mark right after a run (which would open none). The scan goes on from the place
    // returned, in the state those bytes leave it in, as if Scan had followed them. For the long
    // runs of quoted values of a tag with a great many attributes, under a single-byte code page.
    const char* PassQuotedRuns(const char* p, const char* pEnd)
    {
#if defined(__SSE2__)
        if (m_chIgnored != 0 || (m_nState != EState::Tag && m_nState != EState::TagDouble && m_nState != EState::TagCut))
            return p;
        const __m128i vGreater = _mm_set1_epi8('>');
        const __m128i vDouble = _mm_set1_epi8('"');
        const __m128i vSingle = _mm_set1_epi8('\'');
        while (pEnd - p >= 64) {
            uint64_t nDouble = 0;
            uint64_t nGreater = 0;
            uint64_t nSingle = 0;
            for (int i = 0; i < 64; i += 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                nDouble |= Mask(_mm_cmpeq_epi8(x, vDouble)) << i;
                nGreater |= Mask(_mm_cmpeq_epi8(x, vGreater)) << i;
                nSingle |= Mask(_mm_cmpeq_epi8(x, vSingle)) << i;
            }
            // Bit i: the bytes up to i leave the scan inside a run.
            const uint64_t nInside = PrefixXorByShifts(nDouble) ^ (m_nState == EState::TagDouble ? ~uint64_t(0) : 0);
            if (nSingle != 0 || (nGreater & ~nInside) != 0 || (nDouble & (nDouble >> 1)) != 0 ||
                (m_nState == EState::TagCut && (nDouble & 1) != 0))
                break;
            if ((nInside >> 63) != 0)
                m_nState = EState::TagDouble;
            else
                m_nState = (nDouble >> 63) != 0 ? EState::TagCut : EState::Tag;
            p += 64;
        }
#else
        (void)pEnd;
#endif
        return p;
    }

private:
#if defined(__SSE2__)
    static uint64_t Mask(__m128i x) { return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))); }
#endif

    // The characters that can change the state, and the same as kinds of markup bytes when they
    // all are (else 0). An empty set: the next character steers, whatever it is.
    struct SSteering {
        std::string_view strSet;
        unsigned nKinds;
    };

    // The scan by whole bytes: fnFind(p, steering) gives the first steering byte from p on, or
    // nullptr.
    template <class FFind>
    __attribute__((always_inline)) EStop Run(const char* p, const char* pEnd, const char** ppAt, FFind fnFind)
    {
        while (p < pEnd) {
            const char* q = p;
            // Start and end tags, most of all markup, search for sets known here.
            if (m_nState <= EState::TagCut) {
                // Right after "<" or a run: the next character steers, whatever it is.
            } else if (m_nState == EState::Tag) {
                q = fnFind(p, Steering(EState::Tag));
            } else if (m_nState == EState::TagDouble) {
                q = fnFind(p, Steering(EState::TagDouble));
            } else {
                const SSteering steering = Steering(m_nState);
                if (!steering.strSet.empty())
                    q = fnFind(p, steering);
            }
            if (!q) {
                Passed();
                *ppAt = pEnd;
                return EStop::More;
            }
            if (q != p)
                Passed();
            p = q + 1;
            const EStop nStop = Step(*q);
            if (nStop != EStop::More) {
                *ppAt = nStop == EStop::End ? p : q;
                return nStop;
            }
        }
        *ppAt = pEnd;
        return EStop::More;
    }
    // The scan by whole characters, for a double-byte code page.
    EStop ScanChars(const char* p, const char* pEnd, const char** ppAt);

    // The first byte of [p, pEnd) that is in strSet, or nullptr.
    static const char* FindFirstOfBytes(const char* p, const char* pEnd, std::string_view strSet)
    {
        for (; p < pEnd; ++p)
            if (strSet.find(*p) != std::string_view::npos)
                return p;
        return nullptr;
    }

    enum class EState : uint8_t {
        Start,          // right after "<": what kind of markup is not known yet
        TagCut,         // a start or end tag, right after "<" or after a quoted run
        Tag,            // a start or end tag, outside quoted runs
        TagDouble,
        TagSingle,
        Bang,           // "<!"
        Opening,        // "<!" and more, matching the opening of a comment, CDATA section or document type
        Comment,
        CData,
        Pi,
        Doctype,
        DoctypeDouble,
        DoctypeSingle,
        Subset,
        SubsetDouble,
        SubsetSingle,
        SubsetMarkup,   // "<" in the subset, matching "<!--" or "<?"
        SubsetComment,
        SubsetPi,
    };

    static constexpr SSteering Steering(EState nState)
    {
        using K = CMarkupBytes;
        switch (nState) {
        case EState::Tag:
            return {">\"'", K::Greater | K::Double | K::Single};
        case EState::TagDouble:
        case EState::DoctypeDouble:
        case EState::SubsetDouble:
            return {"\"", K::Double};
        case EState::TagSingle:
            return {"'\"", K::Single | K::Double};
        case EState::DoctypeSingle:
        case EState::SubsetSingle:
            return {"'", K::Single};
        case EState::Comment:
        case EState::SubsetComment:
            return {"->", 0};
        case EState::CData:
            return {"]>", 0};
        case EState::Pi:
        case EState::SubsetPi:
            return {"?>", 0};
        case EState::Doctype:
            return {">\"'[", 0};
        case EState::Subset:
            return {"]\"'<", 0};
        default:
            return {{}, 0};  // right after "<", after a run, in an opening: each character
        }
    }

    // Characters that steer nothing came since the last steering one: a run of "-", "]" or "?"
    // is broken.
    void Passed() { m_nRun = 0; }

    // Matches one more byte of the markup's opening; true when the whole of it is matched.
    bool Match(char c, std::string_view strOpening)
    {
        if (c != strOpening[m_nMatched])
            return false;
        ++m_nMatched;
        return true;
    }

    // One steering character (or, where every character steers, any character): start and end
    // tags here, inline; the other kinds of markup in StepMarkup.
    __attribute__((always_inline)) EStop Step(char c)
    {
        if (m_nState > EState::TagSingle)
            return StepMarkup(c);
        if (m_nState == EState::Start) {
            if (c == '!' || c == '?')
                return StepMarkup(c);
            m_nState = EState::TagCut;
        }
        if (m_nState == EState::TagDouble) {
            AfterRun();
            return EStop::More;
        }
        if (m_nState == EState::TagSingle) {
            if (c == '"')
                return EStop::SingleQuote;
            AfterRun();
            return EStop::SingleClose;
        }
        return TagByte(c);
    }
    // A character of a start or end tag outside its quoted runs.
    __attribute__((always_inline)) EStop TagByte(char c)
    {
        if (m_nState == EState::TagCut) {
            m_nState = EState::Tag;
            if (c == '"' || c == '\'') {
                m_chIgnored = c;
                return EStop::More;
            }
        }
        if (c == m_chIgnored)
            return EStop::More;
        if (c == '>')
            return EStop::End;
        if (c == '"') {
            m_nState = EState::TagDouble;
        } else if (c == '\'') {
            m_nState = EState::TagSingle;
            return EStop::SingleOpen;
        }
        return EStop::More;
    }
    // Step for the openings, comments, CDATA sections, instructions and document types.
    EStop StepMarkup(char c);

    // The opening matched no markup of its own: a tag with a name, which c goes on.
    EStop AsTag(char c)
    {
        m_nState = EState::Tag;
        return TagByte(c);
    }

    // A quoted run of a tag closed: the next character is at a cut.
    void AfterRun()
    {
        m_nState = EState::TagCut;
        m_chIgnored = 0;
    }

    EState m_nState = EState::Start;
    uint8_t m_nMatched = 0;  // how many bytes of an opening have matched, "<" included
    uint8_t m_nOpening = 0;  // which opening after "<!" is being matched
    uint8_t m_nRun = 0;      // "-", "]" or "?" right before the next character, as far as they count
    char m_chIgnored = 0;    // the quotation mark that opens no run, until the next run closes
};

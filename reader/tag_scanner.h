#pragma once

#include "platform/codepage.h"
#include "platform/find_bytes.h"
#include "platform/markup_bytes.h"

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
    // trail byte. At the apostrophe stops the caller goes on after *ppAt.
    // Inline: the reader calls it for every tag.
    __attribute__((always_inline)) EStop Scan(const char* p, const char* pEnd, const char** ppAt)
    {
        auto Find = [pEnd](const char* pFrom, unsigned nKinds) {
            return nKinds == CMarkupBytes::Double ? FindByte(pFrom, pEnd, '"', '"', '"')
                                                  : FindByte(pFrom, pEnd, '>', '"', '\'');
        };
        if (!codepage::IsDoubleByte() && ScanTag(p, pEnd, Find)) {
            *ppAt = p;
            return EStop::End;
        }
        return ScanGeneral(p, pEnd, ppAt);
    }
    // Scan, with the markup bytes of the range [p, pEnd) found by bytes, for a single-byte code page.
    __attribute__((always_inline)) EStop Scan(CMarkupBytes& bytes, const char* p, const char* pEnd, const char** ppAt)
    {
        auto Find = [&bytes](const char* pFrom, unsigned nKinds) { return bytes.Find(pFrom, nKinds); };
        if (ScanTag(p, pEnd, Find)) {
            *ppAt = p;
            return EStop::End;
        }
        return ScanGeneral(p, pEnd, ppAt);
    }

private:
    // The common shapes, start and end tags with double-quoted runs, under a single-byte code page:
    // the state's steps straight through. False when the scan is to go on by the general steps, from p.
    // fnFind(p, nKinds): the first markup byte of those kinds from p on, or nullptr.
    template <class FFind>
    __attribute__((always_inline)) bool ScanTag(const char*& p, const char* pEnd, FFind fnFind)
    {
        if (m_nState == EState::Start) {
            if (p == pEnd || *p == '!' || *p == '?')
                return false;
            m_nState = EState::Tag;
            m_bAtCut = true;
        }
        for (;;) {
            if (m_nState == EState::Tag) {
                if (m_bAtCut) {
                    if (p == pEnd)
                        return false;
                    m_bAtCut = false;
                    if (*p == '"' || *p == '\'')
                        m_chIgnored = *p++;
                }
                const char* q = fnFind(p, CMarkupBytes::Greater | CMarkupBytes::Double | CMarkupBytes::Single);
                if (!q || *q == '\'') {
                    // More bytes to come, or a run in apostrophes, which the caller hears of.
                    p = q ? q : pEnd;
                    return false;
                }
                p = q + 1;
                if (*q == m_chIgnored)
                    continue;
                if (*q == '>') {
                    m_nState = EState::Over;
                    return true;
                }
                m_nState = EState::TagDouble;
            }
            if (m_nState != EState::TagDouble)
                return false;
            const char* q = fnFind(p, CMarkupBytes::Double);
            if (!q) {
                p = pEnd;
                return false;
            }
            p = q + 1;
            AfterRun();
        }
    }

    // Scan by the general steps, one steering character at a time.
    EStop ScanGeneral(const char* p, const char* pEnd, const char** ppAt);

    enum class EState : uint8_t {
        Start,          // right after "<": what kind of markup is not known yet
        Bang,           // "<!"
        PrefixComment,  // "<!-", matching "<!--"
        PrefixCData,    // "<![", matching "<![CDATA["
        PrefixDoctype,  // "<!D", matching "<!DOCTYPE"
        Tag,            // a start or end tag, outside quoted runs
        TagDouble,
        TagSingle,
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
        Over,           // the tag has ended
    };

    // The characters that can change the state; empty where every character can.
    std::string_view Steering() const
    {
        switch (m_nState) {
        case EState::Tag:
            return m_bAtCut ? std::string_view() : std::string_view(">\"'");
        case EState::TagDouble:
        case EState::DoctypeDouble:
        case EState::SubsetDouble:
            return "\"";
        case EState::TagSingle:
            return "'\"";
        case EState::DoctypeSingle:
        case EState::SubsetSingle:
            return "'";
        case EState::Comment:
        case EState::SubsetComment:
            return "->";
        case EState::CData:
            return "]>";
        case EState::Pi:
        case EState::SubsetPi:
            return "?>";
        case EState::Doctype:
            return ">\"'[";
        case EState::Subset:
            return "]\"'<";
        default:
            return {};
        }
    }

    // Matches one more byte of the markup's opening; true when the whole of it is matched.
    bool Match(char c, std::string_view strOpening)
    {
        if (c != strOpening[m_nMatched])
            return false;
        ++m_nMatched;
        return true;
    }

    // One steering character (or, where every character steers, any character).
    EStop Step(char c)
    {
        switch (m_nState) {
        case EState::Start:
            if (c == '!') {
                m_nState = EState::Bang;
                return EStop::More;
            }
            if (c == '?') {
                m_nState = EState::Pi;
                return EStop::More;
            }
            m_nState = EState::Tag;
            m_bAtCut = true;
            return Step(c);
        case EState::Bang:
            m_nMatched = 2;  // of the openings below, "<!" matches
            if (c == '-')
                m_nState = EState::PrefixComment;
            else if (c == '[')
                m_nState = EState::PrefixCData;
            else if (c == 'D')
                m_nState = EState::PrefixDoctype;
            else
                return AsTag(c);
            ++m_nMatched;
            return EStop::More;
        case EState::PrefixComment:
            if (!Match(c, "<!--"))
                return AsTag(c);
            m_nState = EState::Comment;
            return EStop::More;
        case EState::PrefixCData:
            if (!Match(c, "<![CDATA["))
                return AsTag(c);
            if (m_nMatched == 9)
                m_nState = EState::CData;
            return EStop::More;
        case EState::PrefixDoctype:
            if (!Match(c, "<!DOCTYPE"))
                return AsTag(c);
            if (m_nMatched == 9)
                m_nState = EState::Doctype;
            return EStop::More;
        case EState::Tag:
            if (m_bAtCut) {
                m_bAtCut = false;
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
        case EState::TagDouble:
            AfterRun();
            return EStop::More;
        case EState::TagSingle:
            if (c == '"')
                return EStop::SingleQuote;
            AfterRun();
            return EStop::SingleClose;
        case EState::Comment:
        case EState::CData:
            if (c != '>') {
                m_nRun = m_nRun < 2 ? m_nRun + 1 : 2;
                return EStop::More;
            }
            if (m_nRun == 2)
                return EStop::End;
            m_nRun = 0;
            return EStop::More;
        case EState::Pi:
            if (c != '>') {
                m_nRun = 1;
                return EStop::More;
            }
            if (m_nRun == 1)
                return EStop::End;
            return EStop::More;
        case EState::Doctype:
            if (c == '>')
                return EStop::End;
            m_nState = c == '"' ? EState::DoctypeDouble : (c == '\'' ? EState::DoctypeSingle : EState::Subset);
            return EStop::More;
        case EState::DoctypeDouble:
        case EState::DoctypeSingle:
            m_nState = EState::Doctype;
            return EStop::More;
        case EState::Subset:
            if (c == ']') {
                m_nState = EState::Doctype;
            } else if (c == '<') {
                m_nState = EState::SubsetMarkup;
                m_nMatched = 1;
            } else {
                m_nState = c == '"' ? EState::SubsetDouble : EState::SubsetSingle;
            }
            return EStop::More;
        case EState::SubsetDouble:
        case EState::SubsetSingle:
            m_nState = EState::Subset;
            return EStop::More;
        case EState::SubsetMarkup:
            if (m_nMatched == 1 && c == '?') {
                m_nState = EState::SubsetPi;
                m_nRun = 0;
                return EStop::More;
            }
            if (!Match(c, "<!--")) {
                m_nState = EState::Subset;  // a declaration: its quoted strings are the subset's
                return Steering().find(c) != std::string_view::npos ? Step(c) : EStop::More;
            }
            if (m_nMatched == 4) {
                m_nState = EState::SubsetComment;
                m_nRun = 0;
            }
            return EStop::More;
        case EState::SubsetComment:
            if (c != '>') {
                m_nRun = m_nRun < 2 ? m_nRun + 1 : 2;
            } else if (m_nRun == 2) {
                m_nState = EState::Subset;
            } else {
                m_nRun = 0;
            }
            return EStop::More;
        case EState::Over:
            return EStop::More;
        case EState::SubsetPi:
            if (c != '>')
                m_nRun = 1;
            else if (m_nRun == 1)
                m_nState = EState::Subset;
            return EStop::More;
        }
        return EStop::More;
    }

    // The opening matched no markup of its own: a tag with a name, which c goes on.
    EStop AsTag(char c)
    {
        m_nState = EState::Tag;
        m_bAtCut = false;
        return Step(c);
    }

    // A quoted run of a tag closed: the next character is at a cut.
    void AfterRun()
    {
        m_nState = EState::Tag;
        m_bAtCut = true;
        m_chIgnored = 0;
    }

    EState m_nState = EState::Start;
    uint8_t m_nMatched = 0;  // how many bytes of an opening have matched, "<" included
    uint8_t m_nRun = 0;      // "-", "]" or "?" right before the next character, as far as they count
    bool m_bAtCut = false;
    char m_chIgnored = 0;    // the quotation mark that opens no run, until the next run closes
};

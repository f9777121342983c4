#include "reader/tag_scanner.h"

#include <iterator>

CTagScanner::EStop CTagScanner::ScanChars(const char* p, const char* pEnd, const char** ppAt)
{
    while (p < pEnd) {
        const SSteering steering = Steering(m_nState);
        const char* q = p;
        if (!steering.strSet.empty()) {
            const char* pStop = pEnd;
            q = codepage::FindFirstOf(p, pEnd, steering.strSet, &pStop);
            if (q != p)
                Passed();
            if (!q) {
                *ppAt = pStop;
                return EStop::More;
            }
        } else if (codepage::IsLeadByte(static_cast<unsigned char>(*q))) {
            // A character of two bytes, markup of none.
            if (q + 1 == pEnd) {
                *ppAt = q;
                return EStop::More;
            }
            p = q + 2;
            Step(' ');
            continue;
        }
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

CTagScanner::EStop CTagScanner::StepMarkup(char c)
{
    switch (m_nState) {
    case EState::Start:
        m_nState = c == '!' ? EState::Bang : EState::Pi;
        return EStop::More;
    case EState::Bang:
    case EState::Opening: {
        // The openings that follow "<!", each with the state its content is read in.
        struct SOpening {
            std::string_view str;
            EState nContent;
        };
        static constexpr SOpening s_aOpenings[] = {
            {"<!--", EState::Comment}, {"<![CDATA[", EState::CData}, {"<!DOCTYPE", EState::Doctype}};
        if (m_nState == EState::Bang) {
            m_nMatched = 2;  // "<!" matches each of them
            m_nOpening = 0;
            while (m_nOpening < std::size(s_aOpenings) && s_aOpenings[m_nOpening].str[2] != c)
                ++m_nOpening;
            if (m_nOpening == std::size(s_aOpenings))
                return AsTag(c);
            m_nState = EState::Opening;
        }
        const SOpening& opening = s_aOpenings[m_nOpening];
        if (!Match(c, opening.str))
            return AsTag(c);
        if (m_nMatched == opening.str.size())
            m_nState = opening.nContent;
        return EStop::More;
    }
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
            return Steering(m_nState).strSet.find(c) != std::string_view::npos ? StepMarkup(c) : EStop::More;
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
    case EState::SubsetPi:
        if (c != '>')
            m_nRun = 1;
        else if (m_nRun == 1)
            m_nState = EState::Subset;
        return EStop::More;
    default:
        return EStop::More;  // start and end tags take their steps inline
    }
}

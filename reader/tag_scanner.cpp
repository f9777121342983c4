#include "reader/tag_scanner.h"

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

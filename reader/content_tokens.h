#pragma once

#include "fileio/xml_file.h"
#include "model/xml.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/find_bytes.h"
#include "reader/tag_name.h"

#include <memory>
#include <string>
#include <string_view>

// The tokens of an element's content, read one after the other for the element whose content each
// belongs to: straight from the file's buffer when a token lies there whole, or else by ReadToken
// into a string of its own. Tokens are taken from one look at the buffer, token after token, and the
// file moves past them all only when the buffer runs short (or the reading ends); until then nothing
// else touches the file. For the reader's own files.
class CXML::CContentTokens {
public:
    explicit CContentTokens(CXmlFile* pFile) : m_inView{pFile, {}}, m_pFile(pFile) {}
    CContentTokens(const CContentTokens&) = delete;
    CContentTokens& operator=(const CContentTokens&) = delete;

    // Reads the next token, the character data before it going to pReader's text.
    __attribute__((always_inline)) void Next(CXML* pReader)
    {
        if (m_bInView) {
            if (m_inView.strAhead.empty()) {
                m_inView.nAheadOffset = m_pFile->GetPosition();
                m_inView.strAhead = m_pFile->Peek();
            }
            // A tag of a name alone right where the last one ended, or after a line end and its
            // indentation, which never reach the text, or after a short text of an element that
            // has none yet, is taken here.
            const char* const pAt = m_inView.strAhead.data() + m_inView.nTaken;
            const char* const pAheadEnd = m_inView.strAhead.data() + m_inView.strAhead.size();
            if (pAt < pAheadEnd && *pAt == '<') {
                if (const char* pAfter = PlainTagEnd(pAt, pAheadEnd, m_nPlain)) {
                    m_strNext = std::string_view(pAt, static_cast<size_t>(pAfter - pAt));
                    m_nNextOffset = m_inView.nAheadOffset + m_inView.nTaken;
                    m_inView.nTaken += m_strNext.size();
                    return;
                }
            } else if (bool bText; const char* pLess = TagWithinSixteen(pAt, pAheadEnd, &bText)) {
                const char* pAfter;
                if ((!bText || pReader->m_strText.empty()) &&
                    (pAfter = PlainTagEnd(pLess, pAheadEnd, m_nPlain)) != nullptr) {
                    if (bText)
                        pReader->m_strText = std::string_view(pAt, static_cast<size_t>(pLess - pAt));
                    m_strNext = std::string_view(pLess, static_cast<size_t>(pAfter - pLess));
                    const size_t nLess = static_cast<size_t>(pLess - m_inView.strAhead.data());
                    m_nNextOffset = m_inView.nAheadOffset + nLess;
                    m_inView.nTaken = nLess + m_strNext.size();
                    return;
                }
            }
            const size_t nTaken = pReader->ReadTokenInView(
                std::string_view(m_inView.strAhead.data() + m_inView.nTaken, m_inView.strAhead.size() - m_inView.nTaken),
                m_strNext, m_nPlain);
            if (nTaken) {
                m_inView.nTaken += nTaken;
                m_nNextOffset = m_inView.nAheadOffset + static_cast<uint64_t>(m_strNext.data() - m_inView.strAhead.data());
                return;
            }
            m_inView.Settle();
        }
        m_nNextOffset = pReader->ReadToken(m_pFile, true, m_strOwn);
        m_strNext = m_strOwn;
        m_nPlain = EPlainTag::Other;
    }

    // Moves the file past the tokens read, so that another reader may go on from its position.
    void Settle() { m_inView.Settle(); }

    // The token read last, valid until the next; where its "<" lies in the file.
    std::string_view Get() const { return m_strNext; }
    uint64_t GetOffset() const { return m_nNextOffset; }

    // Whether the token is the end tag of an element named strName. White space may stand between
    // the name and ">".
    __attribute__((always_inline)) bool IsEndOf(std::string_view strName) const
    {
        if (m_nPlain == EPlainTag::End)
            return m_strNext.size() == strName.size() + 3 && SameBytes(m_strNext.data() + 2, strName.data(), strName.size());
        return m_nPlain == EPlainTag::Other && IsEndTagOf(m_strNext, strName);
    }

    // What the token, when it is not an end tag, does in the content: adds to the text of the
    // element read (a CDATA section, whose content joins the text where it stands), begins a child,
    // or nothing (other markup).
    enum class EKind { Text, Child, Nothing };
    EKind GetKind() const
    {
        const bool bPlainStart = m_nPlain == EPlainTag::Start || m_nPlain == EPlainTag::Empty;
        if (!bPlainStart && IsCDataSection(m_strNext))
            return EKind::Text;
        return bPlainStart || !IsMarkupDeclaration(m_strNext) ? EKind::Child : EKind::Nothing;
    }
    // For EKind::Text: adds the section's content to pReader's text, in the form the text's final
    // decoding gives back as it was.
    void AddText(CXML* pReader) const { pReader->m_strText += EscapeEntities(CDataContent(m_strNext)); }
    // For EKind::Child: an element for the child's start tag, its name and attributes taken (an
    // unnamed one stays unnamed), and in *pbHasContent whether its content follows. pFresh, when
    // given, is made the element: one without attributes, text or children.
    __attribute__((always_inline)) std::unique_ptr<CXML> NewChild(IWarningSink* pSink, bool* pbHasContent,
                                                                  std::unique_ptr<CXML> pFresh = {}) const
    {
        std::unique_ptr<CXML> pChild(pFresh ? pFresh.release() : new CXML);
        if (m_nPlain == EPlainTag::Start || m_nPlain == EPlainTag::Empty) {
            // A name alone: no warning, no attribute.
            *pbHasContent = m_nPlain == EPlainTag::Start;
            pChild->m_strName = std::string_view(m_strNext.data() + 1, m_strNext.size() - (*pbHasContent ? 2 : 3));
        } else {
            *pbHasContent = pChild->TakeStartTag(m_strNext, pSink, m_pFile, m_nNextOffset);
        }
        return pChild;
    }

private:
    // Asked of every token: a start tag is told apart by its second byte, before the name is looked at.
    static bool IsEndTagOf(std::string_view strToken, std::string_view strName)
    {
        if (strToken.size() < 3 || strToken[1] != '/' || strToken[0] != '<' || strToken.back() != '>')
            return false;
        const size_t nNameEnd = strName.size() + 2;
        if (strToken.size() < nNameEnd + 1 || !SameBytes(strToken.data() + 2, strName.data(), strName.size()))
            return false;
        for (size_t n = nNameEnd; n + 1 < strToken.size(); ++n)
            if (!IsNameEnd(strToken[n]))
                return false;
        return true;
    }

    struct SInView {
        CXmlFile* pFile;
        std::string_view strAhead;  // the bytes of the last look, from the file's position on
        uint64_t nAheadOffset = 0;  // the file's position at that look
        size_t nTaken = 0;          // how many of them the tokens read so far took
        void Settle()
        {
            if (nTaken)
                pFile->Skip(nTaken);
            strAhead = {};
            nTaken = 0;
        }
        ~SInView() { Settle(); }
    } m_inView;
    CXmlFile* const m_pFile;
    const bool m_bInView = !codepage::IsDoubleByte();
    std::string m_strOwn;
    std::string_view m_strNext;
    EPlainTag m_nPlain = EPlainTag::Other;  // what m_strNext was found to be at a glance
    uint64_t m_nNextOffset = 0;
};

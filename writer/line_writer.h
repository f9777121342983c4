#pragma once

#include "fileio/xml_file.h"
#include "model/escape_runs.h"
#include "model/walk.h"
#include "model/xml.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "platform/find_bytes.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// The writer's lines: an element's start tag, text and end tag, gathered into one buffer that
// serves a whole document. For the writer's own files.

namespace line_writer {

// Elements of at least this many attributes have their start tags written on several threads
// (see wide_attributes.h).
inline std::atomic<size_t> g_nWideAttributes{65536};

// Output gathers in blocks of about this size before it goes to the file, and texts up to this size
// are escaped whole; longer ones piece by piece (where a piece cannot end inside a character).
constexpr size_t g_nBlock = 1024 * 1024;

// A line's parts are put through a cursor, a local pointer into the buffer that the compiler can
// keep in a register, with room made once per line or per attribute: a check and a store of the
// buffer's fields for every part would cost more than the part.
class CCursor {
public:
    explicit CCursor(char* p) : m_p(p) {}
    char* Get() const { return m_p; }

    void Put(char c) { *m_p++ = c; }
    void Put(const char* p, size_t n)
    {
        CopyBytes(m_p, p, n);
        m_p += n;
    }
    void Put(std::string_view str) { Put(str.data(), str.size()); }
    // The first n of the sixteen bytes at p (with room for sixteen).
    void PutFirstOf16(const char* p, size_t n)
    {
        std::memcpy(m_p, p, 16);
        m_p += n;
    }
    void PutBlanks(size_t n)
    {
        if (n > 0) {  // a whole document is written unindented
            std::memset(m_p, ' ', n);
            m_p += n;
        }
    }
#if defined(__SSE2__)
    // A stored text or value of at most CCompactString::s_nReadable bytes that needs no reference,
    // found so at one look and put as one word (with room for the word); false for any other.
    __attribute__((always_inline)) bool PutPlainShort(const CCompactString& str)
    {
        const size_t nSize = str.size();
        if (nSize > CCompactString::s_nReadable || codepage::IsDoubleByte() || str.ShortMatches(EscapableBytes) != 0)
            return false;
        std::memcpy(m_p, str.data(), CCompactString::s_nReadable);
        m_p += nSize;
        return true;
    }
#endif
    // An entity reference: four to s_nLongestReference bytes.
    void PutReference(const char* pszReference)
    {
        const size_t n = std::strlen(pszReference);
        SEnds<uint32_t>(pszReference, n).Store(m_p, n);
        m_p += n;
    }
    static constexpr size_t s_nLongestReference = 6;

private:
    char* m_p;
};

// The lines being written, handed to the file whenever a block is full: a write per line would cost
// more than the line.
class COutput {
public:
    // Bytes of room beyond what a line asks for, so that a short part can be put as a whole word.
    static constexpr size_t s_nSpare = 16;

    explicit COutput(CXmlFile* pFile) : m_pFile(pFile) {}
    // Output kept whole in memory instead, in pBuffer (from malloc, or null) of nCapacity bytes,
    // which grows as needed, until Detach.
    COutput(char* pBuffer, size_t nCapacity) : m_pFile(nullptr), m_pBuffer(pBuffer), m_nCapacity(nCapacity) {}
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;
    ~COutput() { std::free(m_pBuffer); }

    // A cursor at the end of what is gathered, with room for n bytes.
    CCursor Begin(size_t n) { return CCursor(Room(m_pBuffer + m_nUsed, n)); }
    // Room for n more bytes at the cursor, which moves when the buffer does.
    void More(CCursor& cursor, size_t n) { cursor = CCursor(Room(cursor.Get(), n)); }
    // Counts what the cursor has put as gathered.
    void End(const CCursor& cursor) { m_nUsed = static_cast<size_t>(cursor.Get() - m_pBuffer); }

    // A stored text or value, escaped, at the cursor: a short one that needs no reference at once.
    __attribute__((always_inline)) void PutEscaped(CCursor& cursor, const CCompactString& str)
    {
#if defined(__SSE2__)
        More(cursor, CCompactString::s_nReadable);
        if (cursor.PutPlainShort(str))
            return;
#endif
        PutEscaped(cursor, std::string_view(str));
    }
    // The escaped form of a text of any length at the cursor; room is made for each run, as the
    // escaped form of a long text could take up to six times its size.
    void PutEscaped(CCursor& cursor, std::string_view str)
    {
        EscapeInRuns(
            str,
            [&](const char* p, size_t n) {
                More(cursor, n);
                cursor.Put(p, n);
            },
            [&](const char* pszReference) {
                More(cursor, CCursor::s_nLongestReference);
                cursor.PutReference(pszReference);
            });
    }

    // Hands the gathered bytes to the file once there are at least nAtLeast of them.
    void Flush(size_t nAtLeast)
    {
        if (m_pFile && m_nUsed >= nAtLeast && m_nUsed > 0) {
            m_pFile->Write(m_pBuffer, m_nUsed);
            m_nFlushed += m_nUsed;
            m_nUsed = 0;
        }
    }
    // Bytes written elsewhere, after what is gathered: they go to the file in blocks, as gathered
    // bytes do.
    void PutWritten(std::string_view str)
    {
        Flush(1);
        for (size_t nAt = 0; nAt < str.size(); nAt += g_nBlock) {
            const size_t n = std::min(g_nBlock, str.size() - nAt);
            m_pFile->Write(str.data() + nAt, n);
            m_nFlushed += n;
        }
    }
    // How many bytes have been put, gathered ones included.
    uint64_t GetCount() const { return m_nFlushed + m_nUsed; }
    // Of output kept in memory: hands over the buffer, whose first *pnUsed of *pnCapacity bytes
    // are the output, and starts again without one.
    char* Detach(size_t* pnUsed, size_t* pnCapacity)
    {
        char* pBuffer = m_pBuffer;
        *pnUsed = m_nUsed;
        *pnCapacity = m_nCapacity;
        m_pBuffer = nullptr;
        m_nUsed = m_nCapacity = 0;
        return pBuffer;
    }
    // Bytes put at the cursor, which may be many: output to a file hands what is gathered and
    // then str to the file, without gathering str first.
    void PutLong(CCursor& cursor, std::string_view str)
    {
        if (m_pFile) {
            End(cursor);
            PutWritten(str);
            cursor = Begin(0);
        } else {
            More(cursor, str.size());
            cursor.Put(str);
        }
    }
    // Of output kept in memory: what is gathered, and starting again with the same buffer.
    std::string_view Gathered() const { return std::string_view(m_pBuffer, m_nUsed); }
    void Empty() { m_nUsed = 0; }
    // Whether the cursor stands a block or more past the start of the buffer.
    bool IsBlockFull(const CCursor& cursor) const { return static_cast<size_t>(cursor.Get() - m_pBuffer) >= g_nBlock; }

private:
    char* Room(char* p, size_t n)
    {
        if (n + s_nSpare > static_cast<size_t>(m_pBuffer + m_nCapacity - p))
            p = Grow(p, n + s_nSpare);
        return p;
    }
    // The buffer grows as needed, so a small document takes a small one.
    char* Grow(char* p, size_t n)
    {
        const size_t nUsed = static_cast<size_t>(p - m_pBuffer);
        size_t nCapacity = m_nCapacity ? 2 * m_nCapacity : 4096;
        while (nCapacity - nUsed < n)
            nCapacity *= 2;
        char* pBuffer = static_cast<char*>(std::realloc(m_pBuffer, nCapacity));
        if (!pBuffer)
            throw std::bad_alloc();
        m_pBuffer = pBuffer;
        m_nCapacity = nCapacity;
        return m_pBuffer + nUsed;
    }

    CXmlFile* m_pFile;
    char* m_pBuffer = nullptr;
    size_t m_nUsed = 0;
    size_t m_nCapacity = 0;
    uint64_t m_nFlushed = 0;
};

}  // namespace line_writer

// Writes elements as lines into one buffer that serves them all.
class CXML::CLineWriter {
    using CCursor = line_writer::CCursor;
    using COutput = line_writer::COutput;
    static constexpr size_t s_nBlock = line_writer::g_nBlock;

public:
    explicit CLineWriter(CXmlFile* pFile) : m_out(pFile) {}
    // Lines kept in memory, in pBuffer (from malloc, or null) of nCapacity bytes, until Detach.
    CLineWriter(char* pBuffer, size_t nCapacity) : m_out(pBuffer, nCapacity) {}

    // The first lines of pElement as WriteTree writes them, for an element that has children when
    // fnChildren() says so, whether its list holds them or not: its start tag and its text, or all of
    // it (then false).
    template <class FChildren>
    __attribute__((always_inline)) bool WriteOpening(CXML* pElement, int32_t nLevel, const FChildren& fnChildren)
    {
        // An unindented element of a name alone is written at once.
        if (pElement->m_strText.empty() && pElement->m_nAttributeCount == 0 && nLevel < 0) {
            ++m_nElements;
            return WriteNameLine(pElement, fnChildren);
        }
        if (pElement->m_nAttributeCount == 0 && nLevel < 0 && !fnChildren() && WriteTextLine(pElement)) {
            ++m_nElements;
            return false;  // written whole, its end tag too
        }
        return WriteStart(pElement, nLevel, fnChildren);
    }
    // Writes the start-tag line and the text of pElement, which has children when fnChildren() says
    // so; false when that was all of it.
    template <class FChildren>
    bool WriteStart(CXML* pElement, int32_t nLevel, const FChildren& fnChildren)
    {
        ++m_nElements;
        CCursor cursor = PutTag(pElement, nLevel);
        const std::string_view strText = pElement->m_strText;
        if (strText.empty())
            return EndStartLine(cursor, fnChildren());
        cursor.Put('>');
        // The text goes in pieces of a block (a piece cannot end inside a character of a
        // double-byte code page, which takes its text whole).
        const size_t nPiece = codepage::IsDoubleByte() ? strText.size() : s_nBlock;
        if (strText.size() <= nPiece) {
            m_out.PutEscaped(cursor, pElement->m_strText);
        } else {
            for (size_t nAt = 0; nAt < strText.size(); nAt += nPiece) {
                m_out.PutEscaped(cursor, strText.substr(nAt, nPiece));
                EndLine(cursor);
                cursor = m_out.Begin(1);
            }
        }
        if (strText.back() != '\n') {
            m_out.More(cursor, 1);
            cursor.Put('\n');
        }
        EndLine(cursor);
        return true;
    }
    // The start-tag line of an element without text of its own that has children.
    void WriteStartOfParent(CXML* pElement, int32_t nLevel)
    {
        ++m_nElements;
        CCursor cursor = PutTag(pElement, nLevel);
        cursor.Put(">\n", 2);
        EndLine(cursor);
    }
    void WriteEnd(CXML* pElement, int32_t nLevel)
    {
        const std::string_view strName = pElement->m_strName.View();
        CCursor cursor = StartLine(nLevel, strName.size() + 4);
        cursor.Put("</", 2);
        cursor.Put(strName);
        cursor.Put(">\n", 2);
        EndLine(cursor);
    }
    // pElement and its subtree, in document order; no element's walk positions move.
    void WriteTree(CXML* pElement, int32_t nLevel)
    {
        auto Level = [nLevel](int32_t nDepth) { return nLevel < 0 ? -1 : nLevel + nDepth; };
        WalkTree(
            pElement,
            [&](CXML* p, int32_t nDepth) __attribute__((always_inline)) {
                return WriteOpening(p, Level(nDepth), [p] { return p->m_nChildCount > 0; });
            },
            [&](CXML* p, int32_t nDepth) __attribute__((always_inline)) {
                if (nLevel < 0)
                    WriteEndLine(p);
                else
                    WriteEnd(p, Level(nDepth));
            });
    }
    // pElement and its subtree as WriteTree writes them unindented, the subtree deleted on the way:
    // each element's children go as the walk leaves it, while they are at hand. pElement stays,
    // without children.
    void WriteTreeAndDelete(CXML* pElement)
    {
        WalkTree(
            pElement,
            [&](CXML* p, int32_t) __attribute__((always_inline)) {
                return WriteOpening(p, -1, [p] { return p->m_nChildCount > 0; });
            },
            [&](CXML* p, int32_t) __attribute__((always_inline)) {
                WriteEndLine(p);
                p->DeleteLeafChildren();
            });
        pElement->DeleteLeafChildren();  // written whole, or left without children by the walk
    }
    // The end-tag line of an unindented element named strName.
    void WriteEndOf(std::string_view strName)
    {
        CCursor cursor = m_out.Begin(strName.size() + 4);
        cursor.Put("</", 2);
        cursor.Put(strName);
        cursor.Put(">\n", 2);
        EndLine(cursor);
    }
    // Hands everything gathered to the file.
    void Flush() { m_out.Flush(1); }
    // The lines of nElements elements that another writer wrote, after those written so far.
    void WriteWritten(std::string_view strLines, size_t nElements)
    {
        m_out.PutWritten(strLines);
        m_nElements += nElements;
    }
    // How many elements have been written.
    size_t GetElementCount() const { return m_nElements; }
    // Of lines kept in memory: hands over their buffer (see COutput::Detach).
    char* Detach(size_t* pnUsed, size_t* pnCapacity) { return m_out.Detach(pnUsed, pnCapacity); }
    // How many bytes have been written, those still gathered included.
    uint64_t GetByteCount() const { return m_out.GetCount(); }
    // " name=\"value\"" of an attribute that stands in no tree, from its name and its value
    // (references decoded), at the cursor into out: the bytes PutTag puts for it.
    static void PutAttribute(COutput& out, CCursor& cursor, std::string_view strName, std::string_view strValue)
    {
        strValue = Trimmed(strValue);
        out.More(cursor, strName.size() + 4);
        cursor.Put(' ');
        cursor.Put(strName);
        cursor.Put("=\"", 2);
        out.PutEscaped(cursor, strValue);
        cursor.Put('"');  // in the spare room
    }

private:
    // The start-tag line of an unindented element of a name alone, the most common of all in some
    // documents, which has children when fnChildren() says so: passes that on.
    template <class FChildren>
    __attribute__((always_inline)) bool WriteNameLine(CXML* pElement, const FChildren& fnChildren)
    {
        const bool bChildren = fnChildren();
        if (const SNameLines* pLines = NameLines(pElement->m_strName)) {
            CCursor cursor = m_out.Begin(16);
            if (bChildren)
                cursor.PutFirstOf16(pLines->achOpen, pLines->nOpen);
            else
                cursor.PutFirstOf16(pLines->achEmpty, pLines->nOpen + 1);
            EndLine(cursor);
            return bChildren;
        }
        const std::string_view strName = pElement->m_strName.View();
        CCursor cursor = m_out.Begin(strName.size() + 4);
        cursor.Put('<');
        cursor.Put(strName);
        return EndStartLine(cursor, bChildren);
    }
    // The lines of an unindented element of a shared name of up to twelve bytes, without
    // attributes or children, whose text is short and needs no reference, the most common of all
    // elements with text: its start tag, text and end tag put at once. False, having put nothing,
    // for any other.
    __attribute__((always_inline)) bool WriteTextLine(CXML* pElement)
    {
#if defined(__SSE2__)
        const CCompactString& strText = pElement->m_strText;
        const size_t nText = strText.size();
        if (nText > CCompactString::s_nReadable || codepage::IsDoubleByte() || strText.ShortMatches(EscapableBytes) != 0)
            return false;
        const SNameLines* pLines = NameLines(pElement->m_strName);
        if (!pLines)
            return false;
        // Room for three words of sixteen bytes: the open tag without its line end, the text and
        // its line end, the end tag.
        CCursor cursor = m_out.Begin(48);
        cursor.PutFirstOf16(pLines->achOpen, pLines->nOpen - 1);
        cursor.PutFirstOf16(strText.data(), nText);  // a short text's sixteen bytes are readable
        if (strText.data()[nText - 1] != '\n')
            cursor.Put('\n');
        cursor.PutFirstOf16(pLines->achClose, pLines->nOpen + 1);
        EndLine(cursor);
        return true;
#else
        (void)pElement;
        return false;
#endif
    }
    // The end-tag line of an unindented element.
    __attribute__((always_inline)) void WriteEndLine(CXML* pElement)
    {
        if (const SNameLines* pLines = NameLines(pElement->m_strName)) {
            CCursor cursor = m_out.Begin(16);
            cursor.PutFirstOf16(pLines->achClose, pLines->nOpen + 1);
            EndLine(cursor);
            return;
        }
        WriteEndOf(pElement->m_strName.View());
    }
    // The unindented lines of an element of a shared name of up to twelve bytes, which most
    // documents repeat: "<name>", "<name/>" and "</name>", each with its line end, in sixteen
    // bytes that are put as one; nullptr for any other name.
    struct SNameLines {
        const char* pszName = nullptr;  // the shared name's bytes, which stay
        size_t nOpen = 0;               // the length of "<name>\n"; the others are a byte longer
        char achOpen[16] = {};
        char achEmpty[16] = {};
        char achClose[16] = {};
    };
    __attribute__((always_inline)) const SNameLines* NameLines(const CSharedName& strName)
    {
        const char* const pszName = strName.c_str();
        // Entries lie a few words apart: the slot is the top bits of their product with an odd
        // number, which all of the address's bits reach.
        SNameLines& lines =
            m_aNameLines[(reinterpret_cast<uintptr_t>(pszName) * uint64_t(0x9E3779B97F4A7C15)) >> (64 - s_nNameBits)];
        if (lines.pszName == pszName)
            return &lines;
        return strName.IsShared() && strName.size() <= 12 ? NewNameLines(lines, strName.View()) : nullptr;
    }
    static const SNameLines* NewNameLines(SNameLines& lines, std::string_view strName)
    {
        const size_t n = strName.size();
        lines.achOpen[0] = lines.achEmpty[0] = lines.achClose[0] = '<';
        lines.achClose[1] = '/';
        std::memcpy(lines.achOpen + 1, strName.data(), n);
        std::memcpy(lines.achEmpty + 1, strName.data(), n);
        std::memcpy(lines.achClose + 2, strName.data(), n);
        std::memcpy(lines.achOpen + 1 + n, ">\n", 2);
        std::memcpy(lines.achEmpty + 1 + n, "/>\n", 3);
        std::memcpy(lines.achClose + 2 + n, ">\n", 2);
        lines.nOpen = n + 3;
        lines.pszName = strName.data();
        return &lines;
    }
    static constexpr unsigned s_nNameBits = 4;
    SNameLines m_aNameLines[size_t(1) << s_nNameBits];
    // A cursor after a new line's indentation, with room for n bytes more.
    CCursor StartLine(int32_t nLevel, size_t n)
    {
        const size_t nIndent = nLevel > 0 ? 2 * static_cast<size_t>(nLevel) : 0;
        CCursor cursor = m_out.Begin(nIndent + n);
        cursor.PutBlanks(nIndent);
        return cursor;
    }
    // The indentation, "<", the name and the attributes of pElement's start tag.
    CCursor PutTag(CXML* pElement, int32_t nLevel)
    {
        const std::string_view strName = pElement->m_strName.View();
        CCursor cursor = StartLine(nLevel, strName.size() + 4);
        cursor.Put('<');
        cursor.Put(strName);
        if (pElement->m_nAttributeCount >= line_writer::g_nWideAttributes.load(std::memory_order_relaxed)) {
            // A cursor of its own, so that the one of the loop below stays in a register.
            CCursor wide = cursor;
            if (PutWideAttributes(pElement, m_out, wide))
                return wide;
        }
        for (CAttribute* pAttribute = pElement->FirstAttribute(); pAttribute;
             pAttribute = pElement->NextAttribute(pAttribute)) {
            PutAttribute(m_out, cursor, pAttribute);
            // A tag of a great many attributes goes to the file a block at a time, so that the
            // buffer never holds more than a block and a part however long the tag is.
            if (m_out.IsBlockFull(cursor)) {
                EndLine(cursor);
                cursor = m_out.Begin(4);
            }
        }
        return cursor;  // with room for "/>" and a line end
    }
    // " name=\"value\"" of pAttribute, its value trimmed, at the cursor into out.
    __attribute__((always_inline)) static void PutAttribute(COutput& out, CCursor& cursor, CAttribute* pAttribute)
    {
        pAttribute->TrimValue();
        const std::string_view strAttribute = pAttribute->m_strName.View();
        out.More(cursor, strAttribute.size() + 4);
        cursor.Put(' ');
        cursor.Put(strAttribute);
        cursor.Put("=\"", 2);
#if defined(__SSE2__)
        // A short value goes into the spare room of the name's: a word and the closing mark.
        if (!cursor.PutPlainShort(pAttribute->m_strValue))
            out.PutEscaped(cursor, std::string_view(pAttribute->m_strValue));
#else
        out.PutEscaped(cursor, pAttribute->m_strValue);
#endif
        cursor.Put('"');  // in the spare room
    }
    // The attributes of an element of a great many of them, put at the cursor as PutTag puts
    // them, but written in parts on several threads (defined in wide_attributes.cpp); false when
    // there are too few of them, having put nothing.
    static bool PutWideAttributes(CXML* pElement, COutput& out, CCursor& cursor);
    // Ends a start-tag line without text: open for the children, or closed at once. Passes on
    // whether it has children.
    __attribute__((always_inline)) bool EndStartLine(CCursor& cursor, bool bChildren)
    {
        if (bChildren)
            cursor.Put(">\n", 2);
        else
            cursor.Put("/>\n", 3);
        EndLine(cursor);
        return bChildren;
    }

    void EndLine(const CCursor& cursor)
    {
        m_out.End(cursor);
        m_out.Flush(s_nBlock);
    }

    COutput m_out;
    size_t m_nElements = 0;
};

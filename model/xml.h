#pragma once

#include "platform/block_pool.h"
#include "platform/bytes.h"
#include "platform/compact_string.h"
#include "platform/linked_list.h"
#include "platform/shared_name.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CXmlFile;
struct SPlace;
struct SReadRun;

// Receives the reader's warnings, in the order the reader meets them, each with the place of the "<"
// of its tag in the input as read. The reader waits while Warn runs.
struct IWarningSink {
    virtual ~IWarningSink() = default;
    virtual void Warn(std::string_view strText, const SPlace& place) = 0;
};

class CXML;

// The attributes of one long start tag, handed over in name order in place of being made, to be
// written: in stretches, each of a few runs that are filled on threads of their own and go out in
// the order of their numbers.
struct IAttributeRuns {
    virtual ~IAttributeRuns() = default;
    // A stretch of nRuns runs begins, each of about nBytes bytes of the tag.
    virtual void Begin(unsigned nRuns, size_t nBytes) = 0;
    // The attribute strName of the value strValue (its references decoded, untrimmed) at the end of
    // run nRun, on that run's thread.
    virtual void Put(unsigned nRun, std::string_view strName, std::string_view strValue) = 0;
    // The stretch is complete: its runs go out in order. Throws what the output throws.
    virtual void End() = 0;
};

// Hears from the reader, on its thread, each time a child of the element being read is complete:
// its text final and its subtree whole. The reader never touches that child again; the sink keeps
// the pointers it is handed, in their order, and never walks the element's list of children, which
// the reader goes on changing.
struct IChildSink {
    virtual ~IChildSink() = default;
    virtual void ChildComplete(CXML* pChild) = 0;

    // What a sink made of children it took over on the thread that read them (see TakeChildren);
    // it may be dropped unheard, when they turn out to have been read for nothing.
    struct ITaken {
        virtual ~ITaken() = default;
    };
    // For a read that reads a part of the content on a thread of its own, into a stand-in for the
    // element being read: called on that thread once the part is read (from nBytes of the input),
    // before it is known to be taken. A sink may take the stand-in's children over there (for a
    // writer, write them while they are at hand; a sink that needs no tree may delete them too,
    // leaving the stand-in's own text) and return what it made of them: it then hears of them
    // through ChildrenComplete, in document order, in place of ChildComplete for each. Children
    // it leaves in the stand-in are linked under the element all the same, and when the sink
    // releases children, told of one by one after those. nullptr (the default): they are linked
    // under the element and told of one by one. May be called on several threads at once.
    virtual std::unique_ptr<ITaken> TakeChildren(CXML& xmlStandIn, uint64_t nBytes)
    {
        (void)xmlStandIn;
        (void)nBytes;
        return nullptr;
    }
    // The same a child at a time, for a sink that releases children: called on that thread as each
    // child of the stand-in is complete, while it is the stand-in's only child, the part's input
    // having come to nBytes with it (less what the reader has looked at but not yet moved past, a
    // window of the input at most). The sink may take it over into *ppTaken (made at the first child
    // it takes), so that it goes while it is still at hand in the processor's caches, and return
    // true; false: it leaves this child and those after it, which are linked under the element and
    // told of one by one after the children taken. When it took none, TakeChildren is asked once
    // the part is read. The default takes none.
    virtual bool TakeChild(CXML& xmlStandIn, uint64_t nBytes, std::unique_ptr<ITaken>* ppTaken)
    {
        (void)xmlStandIn;
        (void)nBytes;
        (void)ppTaken;
        return false;
    }
    // Where the children of pTaken stand among the others, on the thread that ChildComplete hears on.
    virtual void ChildrenComplete(std::unique_ptr<ITaken> pTaken) { (void)pTaken; }
    // True when the sink deletes children it has been handed, so that the tree stays small: a
    // reader then keeps what it reads ahead of the sink small too.
    virtual bool ReleasesChildren() const { return false; }

    // True when the sink also takes a child piece by piece while it is read, as below, instead of
    // whole through ChildComplete: a reader may then hand it a child whose subtree runs too deep to
    // hold as a tree, keeping only the names of the elements still open. Each piece goes to the
    // sink in document order, on the thread that ChildComplete hears on, in the place of the child
    // among the others; the reader is done with it once the call returns.
    virtual bool TakesOpenChild() const { return false; }
    // The start of an element of the open child (the child itself first), which has children: its
    // start tag and its text so far, taken to be all of its text.
    virtual void OpenChildStart(CXML* pElement) { (void)pElement; }
    // A complete element of the open child, its subtree whole, after the start of its parent and the
    // elements before it.
    virtual void OpenChildElement(CXML* pElement) { (void)pElement; }
    // The end of the element named strName whose start came last of those still open; with bChild,
    // the end of the open child itself, which is then complete.
    virtual void OpenChildEnd(std::string_view strName, bool bChild)
    {
        (void)strName;
        (void)bChild;
    }
    // An element whose start was handed on turned out to hold more text after its first child: what
    // the sink was handed is not the document, which it cannot have whole any more. The reader reads
    // on to the end and hands on nothing more of the open child.
    virtual void OpenChildWrong() {}

    // For the start tag of the element being read, named strName, when its attributes fill nBytes
    // of it, a great many: a sink that writes the document as it is read and keeps no tree may
    // take them in name order instead of having them made, once it has written what goes before
    // them. It returns where they go; nullptr (the default): the element gets them as ever.
    virtual std::unique_ptr<IAttributeRuns> TakeRootAttributes(std::string_view strName, size_t nBytes)
    {
        (void)strName;
        (void)nBytes;
        return nullptr;
    }
};

// One attribute: a name and a value, owned by its element.
class CAttribute final : public TListLink<CAttribute> {
public:
    CXML_POOLED_ALLOCATION(CAttribute)

    // A copy of the name.
    std::string GetName() const { return std::string(m_strName.View()); }
    // A copy of the value.
    std::string GetValue() const { return std::string(std::string_view(m_strValue)); }
    // The name and the value in place, valid while the attribute is unchanged.
    std::string_view GetNameView() const { return m_strName.View(); }
    std::string_view GetValueView() const { return m_strValue; }

private:
    friend class CXML;
    friend class CWideTag;
    // Trims the stored value of white space at both ends: the writer leaves every value it writes
    // so, in the tree too. The only change to an attribute besides setting its value.
    void TrimValue()
    {
        const std::string_view strTrimmed = Trimmed(m_strValue);
        if (strTrimmed.size() != m_strValue.size())
            m_strValue = strTrimmed;
    }

    CSharedName m_strName;
    CCompactString m_strValue;
};

// One element node: name, text, attributes in name order, children in document order. An element owns
// its attributes and children; deleting or clearing it deletes its subtree. The reader, the writer and
// the escaping operations are members too.
class CXML final : public TListLink<CXML> {
public:
    CXML_POOLED_ALLOCATION(CXML)

    CXML() : m_nChildCount(0), m_bEndOfFile(0) {}
    CXML(const CXML&) = delete;
    CXML& operator=(const CXML&) = delete;
    // Unlinks the element from its parent, then deletes its subtree.
    ~CXML();

    // Deletes all attributes and children, empties the text and clears the end-of-file flag; keeps the
    // name and the parent link.
    void Clear();
    // Moves the attributes and the children into a new element, unnamed and without a parent, and
    // leaves this one as Clear does. Deleting the new element frees them on whichever thread deletes
    // it, so that a large tree is taken apart out of the way while this element is read into again.
    // The moved children go on naming this element as their parent until then, so nothing but that
    // deletion may walk them.
    std::unique_ptr<CXML> TakeContent();
    // Deletes pElement, an element of a tree that is taken apart whole, with its attributes but
    // without a look at its children or its parent: every element under the tree's root goes this
    // way, each once, in any order and on any thread (such as that of their blocks' addresses), and
    // then the root lets go of its children with ForgetChildren.
    static void DeleteAlone(CXML* pElement);
    // Empties the list of children without a look at them, which went with DeleteAlone.
    void ForgetChildren();
    // Deletes the children and their subtrees, the last element of document order first; keeps
    // the text and the attributes. The pools hand out the block freed last first, so the elements
    // made next get their memory front to back, in the order a read makes them and a walk goes
    // through them, as fresh memory would: taken apart in document order, a tree's blocks would
    // come back to the next one back to front, which costs its read and its walk more.
    void DeleteChildrenBackwards();
    // Deletes the children, none of which has children of its own any more: a walk that takes a
    // tree apart as it leaves each element.
    void DeleteLeafChildren();

    void SetName(std::string_view strName) { m_strName = strName; }
    // The stored name, never null; valid until the name changes.
    const char* GetName() const { return m_strName.c_str(); }
    // The stored text, never null; valid until the text changes.
    const char* GetText() const { return m_strText.c_str(); }
    // The name and the text with their lengths, which may include zero bytes.
    std::string_view GetNameView() const { return m_strName; }
    std::string_view GetTextView() const { return m_strText; }
    // The element this one hangs under, or nullptr.
    CXML* GetParent() const { return m_pParent; }
    // True once a read through this element met the end of the input.
    bool IsEndOfFile() const { return m_bEndOfFile != 0; }

    // Hangs pChild (may be null; made by new, as the element will delete it) at the end of the
    // children, taking it from any other parent; an unnamed child becomes "Unknown".
    void AddChild(CXML* pChild);
    // Unlinks pChild from the children without deleting it; the caller then owns it.
    void RemoveChild(CXML* pChild);
    // Inserts the attribute in name order, or replaces the value of the attribute of that name.
    void SetAttribute(std::string_view strName, std::string_view strValue);

    int32_t GetAttributeCount() const { return static_cast<int32_t>(m_nAttributeCount); }
    int32_t GetChildCount() const { return static_cast<int32_t>(m_nChildCount); }

    // The first child and the next sibling, nullptr where there is none: for walks that move no
    // position (see WalkTree).
    CXML* FirstChild() { return m_listChildren.GetHead(); }
    const CXML* FirstChild() const { return m_listChildren.GetHead(); }
    CXML* NextSibling() { return m_pParent ? m_pParent->m_listChildren.GetNext(this) : nullptr; }
    const CXML* NextSibling() const { return m_pParent ? m_pParent->m_listChildren.GetNext(this) : nullptr; }

    // The first attribute and the one after pAttribute, nullptr where there is none, for walks that
    // move no position.
    CAttribute* FirstAttribute() { return m_listAttributes.GetHead(); }
    const CAttribute* FirstAttribute() const { return m_listAttributes.GetHead(); }
    CAttribute* NextAttribute(const CAttribute* pAttribute) { return m_listAttributes.GetNext(pAttribute); }
    const CAttribute* NextAttribute(const CAttribute* pAttribute) const { return m_listAttributes.GetNext(pAttribute); }

    // The walks: first-step and next-step through one position per list, nullptr at the end.
    CXML* GetFirstChild()
    {
        m_posChild = m_listChildren.GetHead();
        return m_posChild;
    }
    CXML* GetNextChild()
    {
        if (m_posChild)
            m_posChild = m_listChildren.GetNext(m_posChild);
        return m_posChild;
    }
    CAttribute* GetFirstAttribute()
    {
        m_posAttribute = m_listAttributes.GetHead();
        return m_posAttribute;
    }
    CAttribute* GetNextAttribute()
    {
        if (m_posAttribute)
            m_posAttribute = m_listAttributes.GetNext(m_posAttribute);
        return m_posAttribute;
    }

    // strSource with "&", "<", ">", "'" and '"' replaced by their entity references.
    static std::string EscapeEntities(std::string_view strSource);
    // Appends the escaped form of strSource to strOut.
    static void AppendEscaped(std::string& strOut, std::string_view strSource);
    // strSource with the five entity references and the character references resolved, in one pass.
    static std::string UnescapeEntities(std::string_view strSource);

    // Reads the next tag from pFile, handing the character data before it to this element's text.
    std::string ReadToken(CXmlFile* pFile);
    // The text appenders: how much of a piece of character data reaches the text.
    void AppendText(std::string_view strPiece);
    void AppendTextBeforeTag(std::string_view strPiece);
    // Fills this element from the start tag strToken and, unless it closes itself, its content;
    // pChildren, when given, hears of each of its children once it is complete.
    void ParseElement(std::string strToken, CXmlFile* pFile, IWarningSink* pSink = nullptr,
                      IChildSink* pChildren = nullptr);
    // 1 when strToken is a tag named strTag, or when strTag is empty and strToken begins with "<".
    static int32_t IsStartElement(std::string_view strToken, std::string_view strTag);
    // Fills this (cleared) element from the first element of pFile named strTag (empty: the first
    // element after the prolog). 1 when it was found, 0 when the file ended first.
    int32_t Load(CXmlFile* pFile, std::string_view strTag, IWarningSink* pSink = nullptr,
                 IChildSink* pChildren = nullptr);

    // Writes this element and its subtree as XML lines; a negative nDepth indents nothing. Each
    // attribute value is written trimmed of white space at both ends, and stays so in the tree.
    void Write(CXmlFile* pFile, int32_t nDepth);
    // The writer's lines, kept from one element to the next (defined with Write).
    class CLineWriter;
    // The tokens of an element's content, read one after the other (reader/content_tokens.h).
    class CContentTokens;
    // The read of a child too deep to hold as a tree, handed to the child sink piece by piece
    // (reader/deep_stream.h).
    class CDeepStream;
    // What the in-place reader found a token to be at a glance: a tag of a name and nothing else
    // ("<name>", "<name/>", "</name>": the name holds no white space, "/", "<", ">" nor quotation
    // mark), or any other token, which the parser looks at in full.
    enum class EPlainTag : uint8_t { Other, Start, Empty, End };

private:
    // ReadToken into strToken, whose buffer serves token after token; bKeepText false drops the
    // character data instead of gathering it. The offset of the token's "<", whose place pFile
    // holds (at the end of the file: where it ended).
    uint64_t ReadToken(CXmlFile* pFile, bool bKeepText, std::string& strToken);
    // The tag part of ReadToken, from just after its "<". With pMapped, a long token that holds the
    // file's bytes as they stand may come as pFile's mapped bytes (MapRest) in *pMapped instead,
    // valid until the file closes, strToken left empty; *pMapped is empty otherwise.
    void ReadTag(CXmlFile* pFile, std::string& strToken, std::string_view* pMapped = nullptr);
    // Moves through pFile to the first start tag named strTag (empty: any), passing over everything
    // before it, and leaves its token in strToken, or stops at the end of the file. For single-byte
    // code pages, whose markup bytes are characters of their own.
    // The offset of the token's "<", as ReadToken gives it.
    // With pMapped, the token may come as the file's mapped bytes, as ReadTag gives it.
    uint64_t SkipToStartTag(CXmlFile* pFile, std::string_view strTag, std::string& strToken,
                            std::string_view* pMapped = nullptr);
    void FinishText(size_t nStart);
    void FinishTextBeforeTag(size_t nStart);
    void FinishTrailingText(size_t nStart);
    // ParseElement for the start tag strToken whose "<" lies at nTokenOffset of pFile (UINT64_MAX:
    // it does not come from pFile). With bMayShare, the content may be read by several threads
    // (CParallelRead), with the same result.
    // strMapped, when not empty, is the token instead, as pFile's mapped bytes (see ReadTag).
    void ParseElementAt(std::string strToken, uint64_t nTokenOffset, CXmlFile* pFile, IWarningSink* pSink,
                        IChildSink* pChildren, bool bMayShare = false, std::string_view strMapped = {});
    // Reads the content of this element, whose start tag is taken, up to its end. With pRun, only a
    // run of the content from pFile's position on, for a read by several threads: this element
    // stands for the root, whose text is left unfinished.
    void ParseContent(CXmlFile* pFile, IWarningSink* pSink, IChildSink* pChildren, SReadRun* pRun);
    // The text's last touch, once the element is complete.
    void FinishOwnText();
    // Deletes the attributes, all at once.
    void DeleteAttributes()
    {
        if (!m_listAttributes.IsEmpty())
            DeleteAttributeList();
    }
    void DeleteAttributeList();
    // TakeAttributes for a short tag of at most s_nFewAttributes attributes, the most common tag
    // with attributes, under a code page of single-byte markup: a list on the stack, and no keys
    // for the order. False, having taken nothing, when the tag has more.
    bool TakeFewAttributes(std::string_view strRest);
    static constexpr size_t s_nFewAttributes = 32;
    static constexpr size_t s_nFewBytes = 256;  // the most bytes of a tag's attributes taken so
    friend class CParallelRead;
    friend class CWideTag;
    // Takes the name and the attributes of the start tag strToken; false when it closes itself or is
    // no tag. Warnings name the place of nTokenOffset in pFile.
    // With pRootSink, the sink of the element's children, which may take a long list of attributes
    // over (see IChildSink::TakeRootAttributes); bMapped: the token is pFile's mapped bytes.
    bool TakeStartTag(std::string_view strToken, IWarningSink* pSink, CXmlFile* pFile, uint64_t nTokenOffset,
                      IChildSink* pRootSink = nullptr, bool bMapped = false);
    // ReadToken for a single-byte code page, when the character data and the tag that ends it lie
    // whole in strAhead, the bytes at the file's position, and the tag's bytes are its token (no
    // apostrophe run changes them): the token as a view into strAhead, its kind in nPlain, and the
    // number of bytes it ends after, which the caller skips. Otherwise 0, having taken nothing.
    size_t ReadTokenInView(std::string_view strAhead, std::string_view& strToken, EPlainTag& nPlain);
    // Makes the attributes of the start tag strToken, which stand in strRest (a part of it), into the
    // attribute list, which is empty: the parser reads start tags only into cleared or new elements.
    // TOffset holds a place in the tag: 32 bits, unless the tag is longer. With bValues, the list
    // of pending attributes holds where their values stand too, as it is small.
    template <class TOffset, bool bValues>
    void TakeAttributes(std::string_view strToken, std::string_view strRest);

    // An element is laid out in 64 bytes: a large document holds millions of them.
    CLinkedList<CXML> m_listChildren;
    CLinkedList<CAttribute> m_listAttributes;
    TBlockRef<CXML> m_posChild;
    TBlockRef<CAttribute> m_posAttribute;
    uint32_t m_nChildCount : 31;
    uint32_t m_bEndOfFile : 1;
    uint32_t m_nAttributeCount = 0;
    CSharedName m_strName;
    CXML* m_pParent = nullptr;
    CCompactString m_strText;
};

#ifndef CXML_HEAP_BLOCKS
static_assert(sizeof(CXML) == 64, "an element is one cache line");
static_assert(sizeof(CAttribute) == 32, "an attribute is half of one");
#endif

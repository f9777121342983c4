// Writes the benchmark's documents, the same bytes for the same arguments:
//   generate records|prose SIZE-MB OUTPUT     a catalogue of short records, or few long elements
//   generate records-utf16 SIZE-MB OUTPUT     the same catalogue in UTF-16 LE: twice the bytes
//   generate bigtext SIZE-MB OUTPUT           one element holding a text of that size, in lines
//   generate deep|wide COUNT OUTPUT           COUNT nested levels, or one tag with COUNT attributes
//   generate markup SIZE-MB OUTPUT            records between comments, with CDATA sections and
//                                             instructions, after a document type with a subset
//   generate attributes SIZE-MB OUTPUT        rows of 8 to 20 short attributes each, few texts
//   generate entities SIZE-MB OUTPUT          texts and attribute values dense with references
//   generate namespaced SIZE-MB OUTPUT        prefixed names under declarations at the root and
//                                             below it, with a default namespace
// A records file ends with a <summary> element, the one tag found only at its end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A small fixed-seed generator, so the files never change between machines or runs.
class CRandom {
public:
    // An xorshift step: three shift-and-xor moves, each of which can be undone, so a state that is
    // not zero never becomes zero. The new state is itself the number returned, and the shifts and
    // their order fix the whole sequence.
    uint64_t Next()
    {
        m_n ^= m_n << 13;
        m_n ^= m_n >> 7;
        m_n ^= m_n << 17;
        return m_n;
    }
    // The remainder gives 0 to n - 1, so Below(3) is 0, 1 or 2. n must not be zero. Each call
    // moves the sequence on by one, so one draw more or less in a generator changes what follows
    // it.
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

private:
    // Must not be zero, as a zero state would yield zeros for ever. A generator that needs chance
    // makes its own CRandom, so its document starts from this same state.
    uint64_t m_n = 0x9E3779B97F4A7C15ull;
};

// Plain lower-case ASCII with no markup characters, so a word can stand in a text or a quoted
// attribute value without escaping, and can be widened by CWriter. A word added, removed or moved
// changes the documents' bytes.
const char* const g_apszWords[] = {"river", "stone", "light", "paper", "garden", "winter", "silver", "market",
                                   "harbour", "forest", "engine", "window", "letter", "orange", "quiet", "north",
                                   "castle", "thread", "signal", "meadow", "copper", "island", "candle", "summer"};

// Appends to what str already holds, with spaces only between the words: three words bring two
// spaces, and zero words bring nothing and draw no number.
void AppendWords(std::string& str, CRandom& random, size_t nWords)
{
    for (size_t i = 0; i < nWords; ++i) {
        if (i)
            str += ' ';
        str += g_apszWords[random.Below(std::size(g_apszWords))];
    }
}

// Owns the output file from construction to destruction and counts what is put, which is how the
// generators know when to stop. They take it by reference, so there is one count and one close.
class CWriter {
public:
    explicit CWriter(const char* pszPath) : m_pOut(std::fopen(pszPath, "wb"))
    {
        // Ending the program here means a constructed writer has an open file, so the other
        // methods use m_pOut without a test, and the destructor never meets a null one.
        if (!m_pOut) {
            std::perror(pszPath);
            std::exit(2);
        }
    }
    ~CWriter() { std::fclose(m_pOut); }
    // From here on, writes UTF-16 LE after a byte-order mark; what is put must be ASCII. Written()
    // still counts the bytes put, so that the document is the same as in UTF-8.
    void SetWide()
    {
        // Written straight to the file, so the mark is not in the count. It has to come before the
        // first Put, or the mark would stand inside the document.
        std::fwrite("\xFF\xFE", 1, 2, m_pOut);
        m_bWide = true;
    }
    void Put(const std::string& str)
    {
        // An ASCII character in UTF-16 LE is its own byte and then a zero byte, so "A" becomes 41
        // 00. The buffer is a member so that its memory is reused from one call to the next.
        if (m_bWide) {
            m_strWide.clear();
            for (const char c : str) {
                m_strWide += c;
                m_strWide += '\0';
            }
            std::fwrite(m_strWide.data(), 1, m_strWide.size(), m_pOut);
        } else {
            std::fwrite(str.data(), 1, str.size(), m_pOut);
        }
        // Counts str and not the widened bytes: a wide document asked to reach 1,000,000 stops
        // after as many records as a narrow one and takes about two million bytes on disk.
        m_nWritten += str.size();
    }
    uint64_t Written() const { return m_nWritten; }

private:
    std::FILE* m_pOut;
    uint64_t m_nWritten = 0;
    bool m_bWide = false;
    std::string m_strWide;
};

// The size is tested between records, so the last one is always whole and the file ends somewhat
// over nBytes. With zero the loop is skipped, leaving the root and its summary.
void Records(uint64_t nBytes, CWriter& out, const char* pszEncoding = "utf-8")
{
    CRandom random;
    static const char* const apszChildren[] = {"title", "author", "price", "publisher", "note"};
    static const char* const apszAttributes[] = {"id", "type", "lang", "year"};
    out.Put(std::string("<?xml version=\"1.0\" encoding=\"") + pszEncoding + "\"?>\n<catalog>\n");
    std::string str;
    for (uint64_t nRecord = 1; out.Written() < nBytes; ++nRecord) {
        str = "  <record";
        // 2 to 4, which is as many as apszAttributes has; a wider range needs more names there,
        // since i indexes it directly.
        const size_t nAttributes = 2 + random.Below(3);
        for (size_t i = 0; i < nAttributes; ++i) {
            str += ' ';
            str += apszAttributes[i];
            str += "=\"";
            // The first attribute is the id and takes the running number, so ids are unique; the
            // others take a random word.
            str += i == 0 ? std::to_string(nRecord) : std::string(g_apszWords[random.Below(std::size(g_apszWords))]);
            str += '"';
        }
        str += ">\n";
        // 3 to 5 children taken from the front of the list, so title, author and price are in each
        // record, while publisher and note come only in some.
        const size_t nChildren = 3 + random.Below(3);
        for (size_t i = 0; i < nChildren; ++i) {
            str += "    <";
            str += apszChildren[i];
            str += '>';
            // The price. A draw of 1234 gives 12.34, printed as "12.340000" and cut to "12.34"; a
            // draw of 705 gives "7.050000" and so "7.050".
            if (i == 2)
                str += std::to_string(random.Below(10000) / 100.0).substr(0, 5);
            else
                AppendWords(str, random, 1 + random.Below(3));
            // Only the publisher draws here, and one in eight on average gets a reference, so most
            // texts can be taken as they stand and a few need decoding.
            if (i == 3 && random.Below(8) == 0)
                str += " &amp; sons";
            str += "</";
            str += apszChildren[i];
            str += ">\n";
        }
        str += "  </record>\n";
        out.Put(str);
    }
    out.Put("  <summary count=\"all\">the end</summary>\n</catalog>\n");
}

void Markup(uint64_t nBytes, CWriter& out)
{
    CRandom random;
    // The subset holds a > inside a quoted value, and an apostrophe and a ] inside a comment. A
    // reader that looks for the end of the document type by those characters alone would stop too
    // early.
    out.Put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE catalog [\n"
            "  <!ENTITY publisher \"Quill & Sons > all\">\n  <!-- it's the catalogue's ] subset -->\n]>\n<catalog>\n");
    std::string str;
    for (uint64_t nRecord = 1; out.Written() < nBytes; ++nRecord) {
        // Quotes, an unpaired apostrophe and tags inside a comment: none of it may open a string
        // or count as an element.
        str = "  <!-- record " + std::to_string(nRecord) + ": it's \"quoted\", <b>no element</b> -->\n";
        str += "  <record id=\"" + std::to_string(nRecord) + "\"\n          type=\"";
        AppendWords(str, random, 1);
        str += "\">\n    <title>";
        AppendWords(str, random, 1 + random.Below(3));
        // Within CDATA the <, && and quotes are plain text, and only ]]> ends the section. The
        // inserted word is all letters, so it cannot end it early.
        str += "</title>\n    <script><![CDATA[if (a < b && c > \"";
        AppendWords(str, random, 1);
        str += "\") { x = 'y'; }]]></script>\n";
        if (random.Below(4) == 0)
            str += "    <?render mode=\"fast\" ?>\n";
        str += "    <note>";
        AppendWords(str, random, 2 + random.Below(4));
        str += "</note>\n  </record>\n";
        out.Put(str);
    }
    out.Put("  <summary count=\"all\">the end</summary>\n</catalog>\n");
}

void Prose(uint64_t nBytes, CWriter& out)
{
    CRandom random;
    // 64 characters before the closing null, matching the Below(64) that picks from them. The
    // figures are random characters in this alphabet, not the encoding of some data.
    static const char g_szBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.Put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<book>\n");
    std::string str;
    for (uint64_t nChapter = 1; out.Written() < nBytes; ++nChapter) {
        str = "<chapter number=\"" + std::to_string(nChapter) + "\">\n<text>";
        // A long text of sentences, with references and line breaks.
        const size_t nParagraphs = 200 + random.Below(200);
        for (size_t i = 0; i < nParagraphs; ++i) {
            AppendWords(str, random, 40 + random.Below(40));
            str += random.Below(4) == 0 ? " &amp; more.\n" : ".\n";
        }
        str += "</text>\n<figure name=\"plate-" + std::to_string(nChapter) + "\" encoding=\"base64\">\n";
        // A line is 76 characters and a line break, 77 bytes, so the smallest figure of 1400 lines
        // takes 107,800 bytes.
        const size_t nLines = 1400 + random.Below(1400);  // 100 KiB to 200 KiB
        for (size_t i = 0; i < nLines; ++i) {
            for (int j = 0; j < 76; ++j)
                str += g_szBase64[random.Below(64)];
            str += '\n';
        }
        str += "</figure>\n</chapter>\n";
        out.Put(str);
    }
    out.Put("</book>\n");
}

void BigText(uint64_t nBytes, CWriter& out)
{
    CRandom random;
    out.Put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<doc>\n<small>a short one</small>\n<big>");
    std::string str;
    // One block of 1000 lines is put at a time, so the text passes nBytes by less than a block. It
    // has no references or markup: the whole of it is one unbroken run of character data.
    while (out.Written() < nBytes) {
        str.clear();
        for (int i = 0; i < 1000; ++i) {
            AppendWords(str, random, 8 + random.Below(8));
            str += '\n';
        }
        out.Put(str);
    }
    out.Put("</big>\n</doc>\n");
}

void Deep(uint64_t nLevels, CWriter& out)
{
    // Built whole in memory before the one Put, at seven bytes a level: two levels give
    // <d><d></d></d> and a line break.
    std::string str;
    for (uint64_t i = 0; i < nLevels; ++i)
        str += "<d>";
    for (uint64_t i = 0; i < nLevels; ++i)
        str += "</d>";
    out.Put(str + "\n");
}

void Wide(uint64_t nAttributes, CWriter& out)
{
    CRandom random;
    std::vector<uint64_t> vecOrder(nAttributes);
    for (uint64_t i = 0; i < nAttributes; ++i)
        vecOrder[i] = i;
    // A Fisher-Yates shuffle: the last open place swaps with any place up to and including itself.
    // Stopping at 1 keeps Below from getting zero, and since the numbers are only moved, the
    // attribute names stay distinct, as XML demands.
    for (uint64_t i = nAttributes; i > 1; --i)  // names in no order
        std::swap(vecOrder[i - 1], vecOrder[random.Below(i)]);
    std::string str = "<wide";
    // The value is seven times the number in the name, as in a3="21", so a value can be checked
    // against its name wherever the shuffle put it.
    for (const uint64_t n : vecOrder)
        str += " a" + std::to_string(n) + "=\"" + std::to_string(n * 7) + "\"";
    out.Put(str + "/>\n");
}

void Attributes(uint64_t nBytes, CWriter& out)
{
    CRandom random;
    static const char* const apszNames[] = {"id",    "name",  "kind", "code",  "x",     "y",     "w",
                                            "h",     "color", "size", "state", "owner", "group", "rank",
                                            "level", "flag",  "mode", "unit",  "ref",   "tone"};
    out.Put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<table>\n");
    std::string str;
    for (uint64_t nRow = 1; out.Written() < nBytes; ++nRow) {
        // 8 to 20 distinct names, from a random point of the list onwards, so rows differ in order.
        const size_t nAttributes = 8 + random.Below(13);
        const size_t nStart = random.Below(std::size(apszNames));
        str = "  <row";
        for (size_t i = 0; i < nAttributes; ++i) {
            // Wraps round the list of 20: a start of 18 with 8 attributes gives ref, tone, id,
            // name, kind, code, x, y. The count never exceeds 20, so no name comes twice in a row
            // element.
            const char* pszName = apszNames[(nStart + i) % std::size(apszNames)];
            str += ' ';
            str += pszName;
            str += "=\"";
            // The id is the row number where the run reaches it; a start of 1 with 8 attributes
            // ends at color and has none. Other values are, evenly, a number below 1000 or the
            // first 1 to 6 letters of a word.
            if (std::strcmp(pszName, "id") == 0)
                str += std::to_string(nRow);
            else if (random.Below(2) == 0)
                str += std::to_string(random.Below(1000));
            else
                str += std::string(g_apszWords[random.Below(std::size(g_apszWords))]).substr(0, 1 + random.Below(6));
            str += '"';
        }
        // About one row in eight has a text and an end tag; the rest close themselves.
        if (random.Below(8) == 0) {
            str += '>';
            AppendWords(str, random, 1 + random.Below(2));
            str += "</row>\n";
        } else {
            str += "/>\n";
        }
        out.Put(str);
    }
    out.Put("  <summary count=\"all\">the end</summary>\n</table>\n");
}

// A run of words with a reference after most of them: the five named ones and character
// references, decimal and hexadecimal, of characters past ASCII.
void AppendReferences(std::string& str, CRandom& random, size_t nWords)
{
    static const char* const apszNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (size_t i = 0; i < nWords; ++i) {
        if (i)
            str += ' ';
        str += g_apszWords[random.Below(std::size(g_apszWords))];
        // Half the draws give a named reference, a quarter a decimal and a quarter a hexadecimal
        // one. It follows its word with no space between, so decoding has to join the pieces.
        switch (random.Below(4)) {
        case 0:
        case 1:
            str += apszNamed[random.Below(std::size(apszNamed))];
            break;
        case 2:
            // 160 to 999, which starts past the control characters that follow ASCII.
            str += "&#" + std::to_string(160 + random.Below(840)) + ';';
            break;
        default: {
            static const char szHex[] = "0123456789ABCDEF";
            str += "&#x";
            // The first digit is A to F, so the code runs from A0 to FF, again clear of the
            // controls at 80 to 9F. Draws of 2 and 9 give &#xC9;.
            str += szHex[10 + random.Below(6)];
            str += szHex[random.Below(16)];
            str += ';';
        }
        }
    }
}

void Entities(uint64_t nBytes, CWriter& out)
{
    CRandom random;
    out.Put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<glossary>\n");
    std::string str;
    for (uint64_t nEntry = 1; out.Written() < nBytes; ++nEntry) {
        // The attribute values are given references too, so both they and the texts need decoding.
        // A quote within a value comes only as &quot;, which cannot close it.
        str = "  <entry id=\"" + std::to_string(nEntry) + "\" term=\"";
        AppendReferences(str, random, 1 + random.Below(2));
        str += "\" see=\"";
        AppendReferences(str, random, 1);
        str += "\">\n    <text>";
        AppendReferences(str, random, 4 + random.Below(8));
        str += "</text>\n    <example>";
        AppendReferences(str, random, 2 + random.Below(4));
        str += "</example>\n  </entry>\n";
        out.Put(str);
    }
    out.Put("  <summary count=\"all\">the end</summary>\n</glossary>\n");
}

void Namespaced(uint64_t nBytes, CWriter& out)
{
    CRandom random;
    // The default namespace covers elements without a prefix, such as entry, but not attributes:
    // url further down is in no namespace.
    out.Put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<feed xmlns=\"urn:example:feed\" xmlns:dc=\"urn:example:terms\" xmlns:geo=\"urn:example:geo\"\n"
            "      xmlns:media=\"urn:example:media\" xmlns:x=\"urn:example:ext\">\n");
    std::string str;
    for (uint64_t nEntry = 1; out.Written() < nBytes; ++nEntry) {
        str = "  <entry dc:id=\"" + std::to_string(nEntry) + "\" x:kind=\"";
        AppendWords(str, random, 1);
        str += "\">\n    <dc:title>";
        AppendWords(str, random, 1 + random.Below(3));
        str += "</dc:title>\n    <dc:creator>";
        AppendWords(str, random, 2);
        str += "</dc:creator>\n    <geo:point geo:lat=\"" + std::to_string(random.Below(18000)) + "\" geo:long=\"" +
               std::to_string(random.Below(36000)) + "\"/>\n";
        if (random.Below(3) == 0)
            str += "    <media:content media:type=\"image\" url=\"" + std::to_string(nEntry) + ".png\"/>\n";
        // The new meaning of x lasts for this note only: x:level is in urn:example:other, while
        // x:kind on the entry is in urn:example:ext. The p changes the default namespace for
        // itself alone.
        if (random.Below(4) == 0) {
            // A prefix declared again below the root, for another namespace, and a default one.
            str += "    <x:note xmlns:x=\"urn:example:other\" x:level=\"" + std::to_string(random.Below(5)) +
                   "\"><p xmlns=\"urn:example:text\">";
            AppendWords(str, random, 2 + random.Below(3));
            str += "</p></x:note>\n";
        }
        str += "    <summary>";
        AppendWords(str, random, 3 + random.Below(5));
        str += "</summary>\n  </entry>\n";
        out.Put(str);
    }
    // Each entry has a summary of its own, so here the prefixed dc:summary is the name found only
    // at the end.
    out.Put("  <dc:summary count=\"all\">the end</dc:summary>\n</feed>\n");
}

void RecordsWide(uint64_t nBytes, CWriter& out)
{
    // Before Records, whose first Put writes the XML declaration; that then names the encoding the
    // bytes are in.
    out.SetWide();
    Records(nBytes, out, "UTF-16");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: generate records|records-utf16|prose|markup|bigtext|attributes|entities|namespaced "
                     "SIZE-MB OUTPUT | deep|wide COUNT OUTPUT\n");
        return 2;
    }
    // Text that does not start with a number reads as 0, which gives the smallest document of the
    // kind. Sizes are then multiplied by 1,000,000, not 1,048,576; deep and wide take the number
    // as a plain count.
    const uint64_t n = std::strtoull(argv[2], nullptr, 10);
    CWriter out(argv[3]);
    if (std::strcmp(argv[1], "records") == 0)
        Records(n * 1000000, out);
    else if (std::strcmp(argv[1], "records-utf16") == 0)
        RecordsWide(n * 1000000, out);
    else if (std::strcmp(argv[1], "prose") == 0)
        Prose(n * 1000000, out);
    else if (std::strcmp(argv[1], "markup") == 0)
        Markup(n * 1000000, out);
    else if (std::strcmp(argv[1], "attributes") == 0)
        Attributes(n * 1000000, out);
    else if (std::strcmp(argv[1], "entities") == 0)
        Entities(n * 1000000, out);
    else if (std::strcmp(argv[1], "namespaced") == 0)
        Namespaced(n * 1000000, out);
    else if (std::strcmp(argv[1], "bigtext") == 0)
        BigText(n * 1000000, out);
    else if (std::strcmp(argv[1], "deep") == 0)
        Deep(n, out);
    else if (std::strcmp(argv[1], "wide") == 0)
        Wide(n, out);
    else
        return 2;
    // Leaving main destroys the writer, whose fclose writes out what is still buffered.
    return 0;
}

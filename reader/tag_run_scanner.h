#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The search's way over start and end tags and the text between them, 64 bytes at a time. It
// follows where these tags and their quoted runs begin and end as CTagScanner does, and stops at
// each "<" outside markup that the search must look at itself: one that may begin another kind of
// markup ("<!", "<?"), a tag whose name may be the one sought, one that opens with a quotation mark
// (its first run follows rules of its own), or one whose name is not all at hand yet. Whatever
// else lies between two such stops is start and end tags and text, whose bytes only "<", ">" and
// the quotation marks steer. A block whose tags hold runs of both kinds, or a run closing right
// before another quotation mark, it steps through byte by byte.
class CTagRunScanner {
public:
    // How the blocks are read: the fastest this processor runs, or one named (for tests, which show
    // that all agree): byte by byte, with SSE2 (or plain code where there is none), AVX2, AVX-512.
    enum class EForm : uint8_t { Fastest, Bytes, Plain, Avx2, Avx512 };
    // Whether this processor runs nForm.
    static bool Runs(EForm nForm);

    // Stops at every "<" outside markup when strTag is empty: any element is sought then.
    explicit CTagRunScanner(std::string_view strTag, EForm nForm = EForm::Fastest);

    // The first "<" in [p, pEnd) outside markup at which the search must look, or nullptr when the
    // range ends first. The next call goes on where this one stopped: at the stop, once the search
    // has passed over the markup there itself, or at the start of the range that follows.
    const char* Find(const char* p, const char* pEnd);

private:
    enum class EState : uint8_t { Text, Tag, Double, Single };  // Text first: the block scan masks to it

    template <class FMasks>
    const char* Run(const char* p, const char* pEnd, const FMasks& fnMasks);
    const char* FindPlain(const char* p, const char* pEnd);
    const char* FindAvx2(const char* p, const char* pEnd);
    const char* FindAvx512(const char* p, const char* pEnd);
    // Steps through [p, pTo) byte by byte; the bytes at hand end at pEnd.
    const char* Step(const char* p, const char* pTo, const char* pEnd);
    // Whether a "<" outside markup that c follows may be a stop.
    bool IsNext(char c) const { return m_abNext[static_cast<unsigned char>(c)]; }
    // Whether the "<" at pLess, outside markup, begins a tag of another name: its bytes up to the
    // name's end are at hand and differ from the name sought's, with no quotation mark among them.
    bool IsOtherTag(const char* pLess, const char* pEnd) const;
    // Whether the "<" at pLess, outside markup, is a stop.
    bool IsStop(const char* pLess, const char* pEnd) const
    {
        return pLess + 1 == pEnd || (IsNext(pLess[1]) && !IsOtherTag(pLess, pEnd));
    }

    EState m_nState = EState::Text;
    bool m_bCut = false;     // a run of the tag has just closed: a quotation mark next opens none
    char m_chIgnored = 0;    // the quotation mark that opens no run in this tag, until a run closes
    EForm m_nForm;
    const std::string m_strTag;
    const bool m_bAll;
    const char m_chFirst;
    bool m_abNext[256] = {};  // the bytes after which a "<" outside markup is a stop
};

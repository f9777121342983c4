#pragma once

#include "platform/codepage.h"

#include <cstddef>
#include <cstdint>

struct SPlace;

// Tells the place of a byte from its offset, for a file that hands out its bytes through a buffer: the
// bytes the buffer lets go of are counted once, at each refill, so that only a few bytes at hand are
// ever counted when a place is asked for. A held offset is resolved on the way, so that its place
// outlives its bytes. Counts under the active code page.
class CPlaceCounter {
public:
    // What counting a stretch of bytes comes to, worked out apart from any counter (on a thread that
    // reads ahead): its line feeds, and the characters after the last of them (all of them where
    // there is none), under nCodePage.
    struct SCounted {
        uint64_t nLines = 0;
        uint64_t nColumns = 0;
        codepage::ECodePage nCodePage = codepage::ECodePage::Utf8;
    };
    // Counts [p, pEnd) into *pCounted; false under a double-byte code page, where a character may
    // begin in the bytes before.
    static bool CountApart(const char* p, const char* pEnd, codepage::ECodePage nCodePage, SCounted* pCounted);

    // Counts again from nOffset, which becomes line 1, column 1.
    void Restart(uint64_t nOffset = 0);
    // Counts the bytes before nOffset; pBuffer holds the bytes from nBufferStart on, through nOffset,
    // and nBufferStart is no later than what has been counted. A refill calls this with the offset of
    // the first byte it keeps.
    void CountTo(const char* pBuffer, uint64_t nBufferStart, uint64_t nOffset);
    // The same, where the bytes [nFrom, nTo) in the buffer, which reach to nOffset or past it, were
    // counted apart as counted: only the bytes before them, and those from nOffset to nTo (as long
    // as they hold no line feed), are counted here.
    void CountTo(const char* pBuffer, uint64_t nBufferStart, uint64_t nOffset, uint64_t nFrom, uint64_t nTo,
                 const SCounted& counted);
    // The place of the byte at nOffset, given as for CountTo: a byte at hand, or the offset last held.
    SPlace PlaceOf(const char* pBuffer, uint64_t nBufferStart, uint64_t nOffset);
    // Keeps the place of nOffset, no earlier than what has been counted, once the count passes it.
    void Hold(uint64_t nOffset) { m_nHeld = nOffset; }

private:
    // Counts the bytes [p, pEnd), which follow m_nCounted.
    void Count(const char* p, const char* pEnd);
    SPlace Current() const;

    uint64_t m_nCounted = 0;  // the offset of the first byte not yet counted
    uint64_t m_nLine = 1;
    uint64_t m_nColumn = 0;  // the characters that begin on the line before m_nCounted
    bool m_bTrail = false;   // the byte at m_nCounted is the trail byte of a character already counted
    uint64_t m_nHeld = UINT64_MAX;
    uint64_t m_nHeldAt = UINT64_MAX;  // the offset whose place m_nHeldLine and m_nHeldColumn are
    uint64_t m_nHeldLine = 0;
    uint64_t m_nHeldColumn = 0;
};

#pragma once

// Shared by the fuzz targets: a count of the bytes the target holds on the heap, so a target can
// check that memory stays within a small multiple of its input, and the input's first byte as the
// run's settings.

#include "platform/codepage.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace fuzz {

// Counted from every thread: a document may be written on one of its own while it is read.
inline std::atomic<size_t> g_nLive{0};
inline std::atomic<size_t> g_nPeak{0};

// Starts counting the peak from what is held now.
inline void ResetPeak()
{
    g_nPeak = g_nLive.load();
}

// Aborts, so the fuzzer keeps the input, when the heap grew past nLimit bytes during the run.
inline void CheckPeak(size_t nBaseline, size_t nLimit, size_t nInput)
{
    const size_t nPeak = g_nPeak.load();
    if (nPeak - nBaseline > nLimit) {
        std::fprintf(stderr, "heap grew by %zu bytes for %zu input bytes\n", nPeak - nBaseline, nInput);
        std::abort();
    }
}

// The settings byte: bits 0-1 the code page, bits 2-3 the piece size for the second reading.
struct SSettings {
    codepage::ECodePage nCodePage;
    size_t nPieceSize;
};

inline SSettings TakeSettings(const uint8_t*& pData, size_t& nSize)
{
    static const codepage::ECodePage s_anPages[] = {codepage::ECodePage::Utf8, codepage::ECodePage::SingleByte,
                                                    codepage::ECodePage::ShiftJis, codepage::ECodePage::Big5};
    static const size_t s_anPieces[] = {1, 2, 3, 7};
    if (nSize == 0)
        return {codepage::ECodePage::Utf8, 1};
    const uint8_t n = *pData++;
    --nSize;
    return {s_anPages[n & 3], s_anPieces[(n >> 2) & 3]};
}

// The next byte of the input, which a fuzzer reads as settings of its own (0 when there is none),
// taken off the input.
inline uint8_t TakeByte(const uint8_t*& pData, size_t& nSize)
{
    if (nSize == 0)
        return 0;
    --nSize;
    return *pData++;
}

}  // namespace fuzz

namespace fuzz {

inline void* Allocate(size_t nSize) noexcept
{
    void* p = std::malloc(nSize ? nSize : 1);
    if (p) {
        const size_t nLive = g_nLive.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
        size_t nPeak = g_nPeak.load(std::memory_order_relaxed);
        while (nLive > nPeak && !g_nPeak.compare_exchange_weak(nPeak, nLive, std::memory_order_relaxed)) {
        }
    }
    return p;
}

inline void Free(void* p) noexcept
{
    if (!p)
        return;
    g_nLive.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace fuzz

// Counting replacements of the global allocation functions, every plain form of them, so that
// whatever is allocated through one is freed through another of the same family.
void* operator new(size_t nSize)
{
    if (void* p = fuzz::Allocate(nSize))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t nSize)
{
    return operator new(nSize);
}
void* operator new(size_t nSize, const std::nothrow_t&) noexcept
{
    return fuzz::Allocate(nSize);
}
void* operator new[](size_t nSize, const std::nothrow_t&) noexcept
{
    return fuzz::Allocate(nSize);
}
void operator delete(void* p) noexcept
{
    fuzz::Free(p);
}
void operator delete[](void* p) noexcept
{
    fuzz::Free(p);
}
void operator delete(void* p, size_t) noexcept
{
    fuzz::Free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    fuzz::Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    fuzz::Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    fuzz::Free(p);
}

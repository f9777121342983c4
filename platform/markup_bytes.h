#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#include <wmmintrin.h>
#endif

// Where the bytes that steer markup, "<", ">", '"' and "'", lie in a range of bytes, found 64 at a
// time and handed out one after the other: for long runs of short tags and texts, where a search
// started anew for each of them would cost more than the bytes it passes. Bytes only, for
// single-byte and UTF-8 text.
class CMarkupBytes {
public:
    enum : unsigned { Less = 1, Greater = 2, Double = 4, Single = 8 };

    CMarkupBytes(const char* pBegin, const char* pEnd) : m_pBlock(pBegin), m_pEnd(pEnd) { Load(pBegin); }

    // The first byte at or after p (within the range) of the kinds in nKinds, or nullptr.
    const char* Find(const char* p, unsigned nKinds)
    {
        // One comparison tells whether p lies in the block: before it, the distance wraps around.
        size_t nOffset = static_cast<size_t>(p - m_pBlock);
        if (nOffset >= 64) {
            if (p >= m_pEnd)
                return nullptr;
            Load(p);
            nOffset = 0;
        }
        uint64_t nBits = Bits(nKinds) & (~uint64_t(0) << nOffset);
        while (nBits == 0) {
            if (m_pEnd - m_pBlock <= 64)
                return nullptr;
            Load(m_pBlock + 64);
            nBits = Bits(nKinds);
        }
        return m_pBlock + __builtin_ctzll(nBits);
    }

private:
    uint64_t Bits(unsigned nKinds) const
    {
        // Written out, so that a set known where this is inlined costs no loop.
        return ((nKinds & Less) ? m_anBits[0] : 0) | ((nKinds & Greater) ? m_anBits[1] : 0) |
               ((nKinds & Double) ? m_anBits[2] : 0) | ((nKinds & Single) ? m_anBits[3] : 0);
    }

    // The block of up to 64 bytes from pBlock on.
    void Load(const char* pBlock)
    {
        m_pBlock = pBlock;
        const size_t nCount = m_pEnd - pBlock < 64 ? static_cast<size_t>(m_pEnd - pBlock) : 64;
        for (uint64_t& nBits : m_anBits)
            nBits = 0;
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i vLess = _mm_set1_epi8('<');
        const __m128i vGreater = _mm_set1_epi8('>');
        const __m128i vDouble = _mm_set1_epi8('"');
        const __m128i vSingle = _mm_set1_epi8('\'');
        for (; i + 16 <= nCount; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlock + i));
            m_anBits[0] |= Movemask(_mm_cmpeq_epi8(x, vLess)) << i;
            m_anBits[1] |= Movemask(_mm_cmpeq_epi8(x, vGreater)) << i;
            m_anBits[2] |= Movemask(_mm_cmpeq_epi8(x, vDouble)) << i;
            m_anBits[3] |= Movemask(_mm_cmpeq_epi8(x, vSingle)) << i;
        }
#endif
        for (; i < nCount; ++i) {
            const char c = pBlock[i];
            const int n = c == '<' ? 0 : c == '>' ? 1 : c == '"' ? 2 : c == '\'' ? 3 : -1;
            if (n >= 0)
                m_anBits[n] |= uint64_t(1) << i;
        }
    }

#if defined(__SSE2__)
    static uint64_t Movemask(__m128i x) { return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))); }
#endif

    const char* m_pBlock;
    const char* m_pEnd;
    uint64_t m_anBits[4];  // the bytes of the block that are "<", ">", '"' and "'"
};

// Bit i of the result: whether an odd number of the bits 0 to i of n are set.
inline uint64_t PrefixXorByShifts(uint64_t n)
{
    n ^= n << 1;
    n ^= n << 2;
    n ^= n << 4;
    n ^= n << 8;
    n ^= n << 16;
    n ^= n << 32;
    return n;
}

// Where the markup bytes lie in 64 bytes, and the bytes that can follow a "<" the search must look
// at: the quotation marks, "!", "?" and the first byte of the name sought. One bit a byte.
struct SMarkupMasks {
    uint64_t nLess;
    uint64_t nGreater;
    uint64_t nDouble;
    uint64_t nSingle;
    uint64_t nNext;
};

#if defined(__SSE2__)
// The masks, sixteen bytes at a time.
class CMarkupMasker {
public:
    explicit CMarkupMasker(char chFirst) : m_vFirst(_mm_set1_epi8(chFirst)) {}

    SMarkupMasks operator()(const char* p) const
    {
        SMarkupMasks masks{};
        for (int i = 0; i < 64; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i vDouble = _mm_cmpeq_epi8(x, m_vDouble);
            const __m128i vSingle = _mm_cmpeq_epi8(x, m_vSingle);
            const __m128i vNext = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(vDouble, vSingle), _mm_cmpeq_epi8(x, m_vFirst)),
                _mm_or_si128(_mm_cmpeq_epi8(x, m_vBang), _mm_cmpeq_epi8(x, m_vQuestion)));
            masks.nLess |= Bits(_mm_cmpeq_epi8(x, m_vLess)) << i;
            masks.nGreater |= Bits(_mm_cmpeq_epi8(x, m_vGreater)) << i;
            masks.nDouble |= Bits(vDouble) << i;
            masks.nSingle |= Bits(vSingle) << i;
            masks.nNext |= Bits(vNext) << i;
        }
        return masks;
    }

    // Bit i of the result: whether an odd number of the bits 0 to i of n are set.
    static uint64_t PrefixXor(uint64_t n) { return PrefixXorByShifts(n); }
    // Whether an odd number of the bits of n are set.
    static bool Parity(uint64_t n) { return __builtin_parityll(n); }

private:
    static uint64_t Bits(__m128i x) { return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))); }

    const __m128i m_vLess = _mm_set1_epi8('<');
    const __m128i m_vGreater = _mm_set1_epi8('>');
    const __m128i m_vDouble = _mm_set1_epi8('"');
    const __m128i m_vSingle = _mm_set1_epi8('\'');
    const __m128i m_vBang = _mm_set1_epi8('!');
    const __m128i m_vQuestion = _mm_set1_epi8('?');
    const __m128i m_vFirst;
};
#else
class CMarkupMasker {
public:
    explicit CMarkupMasker(char chFirst) : m_chFirst(chFirst) {}

    SMarkupMasks operator()(const char* p) const
    {
        SMarkupMasks masks{};
        for (int i = 0; i < 64; ++i) {
            const char c = p[i];
            const uint64_t nBit = uint64_t(1) << i;
            masks.nLess |= c == '<' ? nBit : 0;
            masks.nGreater |= c == '>' ? nBit : 0;
            masks.nDouble |= c == '"' ? nBit : 0;
            masks.nSingle |= c == '\'' ? nBit : 0;
            masks.nNext |= c == '"' || c == '\'' || c == '!' || c == '?' || c == m_chFirst ? nBit : 0;
        }
        return masks;
    }

    static uint64_t PrefixXor(uint64_t n) { return PrefixXorByShifts(n); }
    static bool Parity(uint64_t n) { return __builtin_parityll(n); }

private:
    const char m_chFirst;
};
#endif

#if defined(__x86_64__)
// The same, 32 bytes at a time, for processors that have AVX2 (see HasAvx2); only code built for
// AVX2 uses it.
class CMarkupMaskerAvx2 {
public:
    __attribute__((target("avx2"))) explicit CMarkupMaskerAvx2(char chFirst)
        : m_vLess(_mm256_set1_epi8('<')), m_vGreater(_mm256_set1_epi8('>')), m_vDouble(_mm256_set1_epi8('"')),
          m_vSingle(_mm256_set1_epi8('\'')), m_vBang(_mm256_set1_epi8('!')), m_vQuestion(_mm256_set1_epi8('?')),
          m_vFirst(_mm256_set1_epi8(chFirst))
    {
    }

    __attribute__((target("avx2"))) SMarkupMasks operator()(const char* p) const
    {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        SMarkupMasks masks;
        masks.nLess = Bits(_mm256_cmpeq_epi8(x0, m_vLess), _mm256_cmpeq_epi8(x1, m_vLess));
        masks.nGreater = Bits(_mm256_cmpeq_epi8(x0, m_vGreater), _mm256_cmpeq_epi8(x1, m_vGreater));
        const __m256i vDouble0 = _mm256_cmpeq_epi8(x0, m_vDouble);
        const __m256i vDouble1 = _mm256_cmpeq_epi8(x1, m_vDouble);
        const __m256i vSingle0 = _mm256_cmpeq_epi8(x0, m_vSingle);
        const __m256i vSingle1 = _mm256_cmpeq_epi8(x1, m_vSingle);
        masks.nDouble = Bits(vDouble0, vDouble1);
        masks.nSingle = Bits(vSingle0, vSingle1);
        masks.nNext =
            Bits(Next(x0, _mm256_or_si256(vDouble0, vSingle0)), Next(x1, _mm256_or_si256(vDouble1, vSingle1)));
        return masks;
    }

    // A carry-less multiplication by all ones.
    __attribute__((target("avx2,pclmul"))) static uint64_t PrefixXor(uint64_t n)
    {
        const __m128i x = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(n)), _mm_set1_epi8(-1), 0);
        return static_cast<uint64_t>(_mm_cvtsi128_si64(x));
    }
    __attribute__((target("avx2,popcnt"))) static bool Parity(uint64_t n) { return __builtin_popcountll(n) & 1; }

private:
    __attribute__((target("avx2"))) static uint64_t Bits(__m256i x0, __m256i x1)
    {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(x0))) |
               static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(x1))) << 32;
    }
    __attribute__((target("avx2"))) __m256i Next(__m256i x, __m256i vQuotes) const
    {
        return _mm256_or_si256(_mm256_or_si256(vQuotes, _mm256_cmpeq_epi8(x, m_vFirst)),
                               _mm256_or_si256(_mm256_cmpeq_epi8(x, m_vBang), _mm256_cmpeq_epi8(x, m_vQuestion)));
    }

    const __m256i m_vLess;
    const __m256i m_vGreater;
    const __m256i m_vDouble;
    const __m256i m_vSingle;
    const __m256i m_vBang;
    const __m256i m_vQuestion;
    const __m256i m_vFirst;
};

// Whether this processor runs the AVX2 forms (with the carry-less multiplication and the bit count
// that come with it); asked once.
inline bool HasAvx2()
{
    static const bool s_bHas =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("popcnt");
    return s_bHas;
}
// The same, all 64 bytes at once, for processors that have AVX-512 for bytes (see HasAvx512).
class CMarkupMaskerAvx512 {
public:
    __attribute__((target("avx512f,avx512bw"))) explicit CMarkupMaskerAvx512(char chFirst)
        : m_vLess(_mm512_set1_epi8('<')), m_vGreater(_mm512_set1_epi8('>')), m_vDouble(_mm512_set1_epi8('"')),
          m_vSingle(_mm512_set1_epi8('\'')), m_vBang(_mm512_set1_epi8('!')), m_vQuestion(_mm512_set1_epi8('?')),
          m_vFirst(_mm512_set1_epi8(chFirst))
    {
    }

    __attribute__((target("avx512f,avx512bw"))) SMarkupMasks operator()(const char* p) const
    {
        const __m512i x = _mm512_loadu_si512(p);
        SMarkupMasks masks;
        masks.nLess = _mm512_cmpeq_epi8_mask(x, m_vLess);
        masks.nGreater = _mm512_cmpeq_epi8_mask(x, m_vGreater);
        masks.nDouble = _mm512_cmpeq_epi8_mask(x, m_vDouble);
        masks.nSingle = _mm512_cmpeq_epi8_mask(x, m_vSingle);
        masks.nNext = masks.nDouble | masks.nSingle | _mm512_cmpeq_epi8_mask(x, m_vBang) |
                      _mm512_cmpeq_epi8_mask(x, m_vQuestion) | _mm512_cmpeq_epi8_mask(x, m_vFirst);
        return masks;
    }

    static uint64_t PrefixXor(uint64_t n) { return CMarkupMaskerAvx2::PrefixXor(n); }
    static bool Parity(uint64_t n) { return CMarkupMaskerAvx2::Parity(n); }

private:
    const __m512i m_vLess;
    const __m512i m_vGreater;
    const __m512i m_vDouble;
    const __m512i m_vSingle;
    const __m512i m_vBang;
    const __m512i m_vQuestion;
    const __m512i m_vFirst;
};

// Whether this processor runs the AVX-512 forms, and the AVX2 ones with them; asked once.
inline bool HasAvx512()
{
    static const bool s_bHas =
        HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return s_bHas;
}

#else
inline bool HasAvx2()
{
    return false;
}
inline bool HasAvx512()
{
    return false;
}
#endif

#include "platform/compact_string.h"
#include "platform/find_bytes.h"
#include "platform/shared_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <sys/mman.h>

namespace {

void ExpectSame(const CCompactString& str, const std::string& strExpected)
{
    ASSERT_EQ(std::string_view(str), strExpected);
    ASSERT_EQ(str.c_str()[str.size()], '\0');
    // Bytes past the end, left from longer contents, never count.
    for (const char c : {'&', 'a'})
        ASSERT_EQ(str.ContainsByte(c), strExpected.find(c) != std::string::npos) << c;
}

// Every operation, on strings that cross from inside to the pooled blocks and to the heap and
// back, gives what a plain string gives; also when the bytes come from the string itself.
TEST(CompactString, BehavesAsAPlainString)
{
    std::mt19937 rng(7);
    for (int nRound = 0; nRound < 200; ++nRound) {
        CCompactString str;
        std::string strExpected;
        for (int nStep = 0; nStep < 40; ++nStep) {
            const size_t nSize = strExpected.size();
            const int nOp = static_cast<int>(rng() % 6);
            if (nOp <= 1) {
                const size_t n = rng() % (rng() % 4 == 0 ? 200 : 12);
                const std::string strPiece(n, "ab&xyz"[rng() % 6]);
                str.append(strPiece.data(), n);
                strExpected += strPiece;
            } else if (nOp == 2 && nSize > 0) {
                const size_t nAt = rng() % nSize;
                const size_t n = rng() % (nSize - nAt + 1);
                str.append(str.data() + nAt, n);
                strExpected += strExpected.substr(nAt, n);
            } else if (nOp == 3 && nSize > 0) {
                const size_t nAt = rng() % nSize;
                const size_t n = rng() % (nSize - nAt + 1);
                str = std::string_view(str).substr(nAt, n);
                strExpected = strExpected.substr(nAt, n);
            } else if (nOp == 4 && nSize > 0) {
                const size_t nAt = rng() % nSize;
                const size_t n = rng() % (nSize - nAt + 1);
                str.erase(nAt, n);
                strExpected.erase(nAt, n);
            } else if (nOp == 5) {
                const size_t n = nSize ? rng() % (nSize + 1) : 0;
                str.resize(n);
                strExpected.resize(n);
            }
            ExpectSame(str, strExpected);
        }
    }
}

// The short move that inside strings use gives what the library move gives, for every length it
// takes and overlaps in either direction.
TEST(CompactString, ShortMovesMatchTheLibraryMove)
{
    for (size_t n = 0; n <= 16; ++n) {
        for (int nShift = -5; nShift <= 5; ++nShift) {
            char achExpected[40];
            char achActual[40];
            for (size_t i = 0; i < sizeof(achExpected); ++i)
                achExpected[i] = achActual[i] = static_cast<char>('A' + i);
            const size_t nTo = static_cast<size_t>(10 + nShift);
            std::memmove(achExpected + nTo, achExpected + 10, n);
            MoveFewBytes(achActual + nTo, achActual + 10, n);
            EXPECT_EQ(std::string(achActual, sizeof(achActual)), std::string(achExpected, sizeof(achExpected)))
                << n << " bytes moved by " << nShift;
        }
    }
}

TEST(CompactString, SizesAroundEachBoundary)
{
    for (const size_t n : {0u, 1u, 15u, 16u, 23u, 24u, 31u, 32u, 47u, 48u, 63u, 64u, 65u, 4096u}) {
        SCOPED_TRACE(n);
        const std::string strExpected(n, 'x');
        CCompactString str;
        str = strExpected;
        ExpectSame(str, strExpected);
        CCompactString strGrown;
        for (size_t i = 0; i < n; ++i)
            strGrown.append("x", 1);
        ExpectSame(strGrown, strExpected);
    }
}

// A name of more than 4 GiB keeps every byte. The bytes come from pages of zeros that take no
// memory; the name's copy takes 4 GiB, which ThreadSanitizer would shadow several times over.
TEST(SharedName, PastFourGibibytesKeepsItsLength)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "too large under ThreadSanitizer";
#else
    constexpr size_t nSize = (size_t(4) << 30) + 16;
    void* pZeros = ::mmap(nullptr, nSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pZeros, MAP_FAILED);
    const std::string_view strZeros(static_cast<const char*>(pZeros), nSize);
    {
        CSharedName name(strZeros);
        EXPECT_EQ(name.size(), nSize);
        EXPECT_EQ(name.View().back(), '\0');
        EXPECT_EQ(name.c_str()[nSize], '\0');
    }
    ::munmap(pZeros, nSize);
#endif
}

}  // namespace

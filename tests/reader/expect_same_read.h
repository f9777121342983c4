#pragma once

#include "extract_support.h"

#include <gtest/gtest.h>

// A read done another way (shared out, or streamed) gives what the plain read gave; a kept tree is
// whole, whether its children were written where they were read or not.
inline void ExpectSameRead(const SExtractRun& result, const SExtractRun& expected, bool bRelease)
{
    EXPECT_EQ(result.nFound, expected.nFound);
    EXPECT_EQ(result.strOutput, expected.strOutput);
    EXPECT_EQ(result.vecWarnings, expected.vecWarnings);
    EXPECT_EQ(result.vecPlaces, expected.vecPlaces);
    EXPECT_EQ(result.nPosition, expected.nPosition);
    EXPECT_EQ(result.bEndOfFile, expected.bEndOfFile);
    if (!bRelease) {
        EXPECT_EQ(result.strTree, expected.strTree);
    }
}

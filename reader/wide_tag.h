#pragma once

#include <cstddef>
#include <string_view>

class CXML;
class CXmlFile;
struct IChildSink;

// How a very long start tag's attributes are taken by several threads. Tests make the bound small,
// so that the tag's pieces fall everywhere.
struct SWideTagSettings {
    // Threads to take them with, the caller's included; 0: as many as the content's read uses.
    unsigned nThreads = 0;
    // The attributes of a shorter tag are taken on one thread: the threads would cost more than
    // they gain.
    size_t nMinBytes = size_t(1) << 20;
    // Each thread's piece of the tag is at least this long.
    size_t nMinPieceBytes = size_t(256) << 10;
    // The attributes of a tag of fewer are merged and made on the caller's thread alone.
    size_t nMinRangedCount = 65536;
    // Attributes handed over in order (PutInOrder) are found, sorted and handed over in stretches
    // of names of about this many each, every stretch found anew in the whole tag, so that the
    // lists take little memory however many attributes the tag holds.
    size_t nStretchCount = 131072;
    // and each thread merges at least this many of a stretch.
    size_t nLeastRunCount = 4096;
};

// The attributes of one start tag of a great many of them (a file can hold a single element with
// millions): the tag is cut into pieces near equal offsets, each found, keyed and put in name order
// on a thread of its own, as if it began between two attributes; the pieces are then checked in
// order, each kept only if the one before ended exactly where it begins, and else found again from
// there. The sorted pieces are merged in ranges of names, each range made into attributes on a
// thread of its own, and the ranges linked in order. The element is the one the tag is parsed on
// one thread into: the same attributes, values and order, duplicates dropped alike.
class CWideTag {
public:
    // Makes the attributes of the start tag strToken, which stand in strRest (a part of it), into
    // xml's attribute list, which is empty, when the tag is worth sharing out (long enough, a
    // single-byte code page, more than one thread); false when it did nothing: the caller takes
    // them on one thread.
    static bool Take(CXML& xml, std::string_view strToken, std::string_view strRest);
    // The same attributes (names, values, order, duplicates dropped alike) of the start tag
    // strToken of the element strName, handed to the runs that sink takes them into
    // (IChildSink::TakeRootAttributes) instead of being made, when the tag is long enough under a
    // single-byte code page, on as many threads as Take would use, one included. With pMappedFile,
    // the token is that file's mapped bytes, which are given back behind each look at them. False
    // when the sink does not take them, or the tag is not worth it: the caller makes them.
    static bool PutInOrder(std::string_view strName, std::string_view strToken, std::string_view strRest,
                           IChildSink& sink, CXmlFile* pMappedFile = nullptr);

    // The settings every later tag follows.
    static SWideTagSettings GetSettings();
    static void SetSettings(const SWideTagSettings& settings);
    // How many tags have been taken so, and how many of them were merged in more than one range.
    struct SReport {
        size_t nTaken = 0;
        size_t nRanged = 0;
        size_t nPutInOrder = 0;  // of them, handed over in order
    };
    static SReport GetReport();

private:
    class CTag;
    class CPieces;
};

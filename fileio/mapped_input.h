#pragma once

#include <cstddef>

// An input file mapped into memory is read as plain bytes, but when the file shrinks while it is
// mapped, reading a page past its new end raises SIGBUS, which would end the process. A watched
// mapping instead has such a page replaced by zeros, so the reading goes on to its end, and says so:
// its owner then reports the file as changed while it was read.
namespace mapped_input {

// Watches the mapping [pBegin, pBegin + nSize): a number for Changed and Unwatch, or -1 when too many
// mappings are watched already (the caller then reads without mapping).
int Watch(const char* pBegin, size_t nSize);
// True once a page of mapping nWatch was found gone from the file.
bool Changed(int nWatch);
// Ends the watch, before the mapping goes.
void Unwatch(int nWatch);

}  // namespace mapped_input

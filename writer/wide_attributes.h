#pragma once

#include "fileio/xml_file.h"
#include "model/xml.h"

#include <cstddef>
#include <memory>

// The start tag of an element of a great many attributes (a file can hold one of millions) is
// written in parts on several threads, each part a run of the attributes in their order, and the
// parts put out in turn: the same bytes as when one thread writes them.
namespace wide_attributes {

// Elements of at least this many attributes are written so (65536 unless set; tests make it small).
void SetMinCount(size_t nCount);
size_t GetMinCount();
// How many threads write them, the caller's included; 0: one for each core the process may run on.
// QUILLMARK_READ_THREADS gives the first value, as for the reader.
void SetThreads(unsigned nThreads);

// Where the attributes of a start tag handed over in order go (see IChildSink::TakeRootAttributes):
// each run into memory, as the writer puts the attributes of an element, and at the end of each
// stretch the runs to pFile in turn, so that no more than a stretch is ever held.
std::unique_ptr<IAttributeRuns> NewRuns(CXmlFile* pFile);

}  // namespace wide_attributes

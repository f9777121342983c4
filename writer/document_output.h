#pragma once

#include "fileio/replace_file.h"
#include "fileio/xml_file.h"
#include "model/xml.h"
#include "writer/write_along.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// The output of a document that is being read, step by step: the output file is made first, the read
// is handed a child sink (a write-along) when the output can be written over from its start, and
// once the read is over Finish writes whatever the write-along did not, and Commit puts the output in
// its place. An output that is not committed leaves the named file as it was.
class CDocumentOutput {
public:
    // Output to the file strPath ("-": standard output), which is replaced whole on Commit; with
    // bDurable its content is on the disk before it takes the old file's place. Throws CFileError.
    CDocumentOutput(CXML& xmlRoot, const std::string& strPath, bool bDurable = true);
    // Output to pFile, which Commit leaves to its owner; bRewritable when it can be written over
    // from its start.
    CDocumentOutput(CXML& xmlRoot, CXmlFile* pFile, bool bRewritable);
    CDocumentOutput(const CDocumentOutput&) = delete;
    CDocumentOutput& operator=(const CDocumentOutput&) = delete;
    // Stops any writing still going on.
    ~CDocumentOutput();

    // Before the read: the write-along deletes the children of the root it has written, so that the
    // tree stays small whatever the size of the document. A root that turns out to hold text then
    // cannot be written from the tree: see NeedsWholeTree.
    void ReleaseWrittenChildren() { m_bRelease = true; }
    // Before the read: which thread the write-along writes on (CWriteAlong::EWriter::Auto unless
    // told).
    void SetWriter(CWriteAlong::EWriter eWriter) { m_eWriter = eWriter; }
    // The sink for the read of xmlRoot: a write-along when the output can be written over, else
    // nullptr (it is all written by Finish).
    IChildSink* GetChildSink();
    // Once the read is over: writes what is not written yet, the whole document from its start when
    // the write-along could not, and ends the output there. fnProgress hears how many bytes are
    // written now and then, and may throw to stop the writing. The number of elements written when
    // the write-along counted them, else 0. Throws what the writing threw.
    size_t Finish(const CDiskFile::FProgress& fnProgress = {});
    // After Finish: true when it wrote nothing, as the write-along had let children go that the
    // whole document, which it had to write, needs. The caller loads xmlRoot again, whole, and calls
    // Finish once more, which writes it from the start.
    bool NeedsWholeTree() const { return m_bNeedsWholeTree; }
    // After Finish, before Commit: has the output's content go to the disk, where Commit would wait
    // for it, so that this can be done beside other work (on another thread, while this output is
    // left alone). Throws CFileError.
    void Sync();
    // Puts the finished output in the named file's place. Throws CFileError.
    void Commit();

private:
    CXML& m_xmlRoot;
    std::unique_ptr<CReplacementFile> m_pReplacement;
    CXmlFile* m_pFile;
    bool m_bRewritable;
    bool m_bRelease = false;
    CWriteAlong::EWriter m_eWriter = CWriteAlong::EWriter::Auto;
    bool m_bNeedsWholeTree = false;
    std::optional<CWriteAlong> m_along;  // after the file, so that it ends first
};

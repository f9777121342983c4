#pragma once

#include "fileio/xml_file.h"

#include <string>

// Output that replaces a named file whole or not at all. A regular file, or a name that does not
// exist yet, is written to a temporary file in the same folder, which Commit renames over it; until
// then, and after any failure, the named file stays as it was and the temporary file goes with this
// object. Anything else (standard output as "-", a device, a FIFO) is written in place, since
// replacing it would remove it rather than write to it.
class CReplacementFile {
public:
    explicit CReplacementFile(const std::string& strPath);
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;
    ~CReplacementFile();

    // Where the new content goes; errors name the file being replaced.
    CDiskFile* GetFile() { return &m_file; }
    // True when the content goes to a temporary file (which can be written over from its start),
    // false when it is written in place.
    bool IsReplacing() const { return !m_strTemporary.empty(); }
    // Finishes the output and puts it in the named file's place. Throws CFileError.
    void Commit();

private:
    std::string m_strPath;       // the file as named; errors name it
    std::string m_strTarget;     // the file that is replaced: m_strPath with its links followed
    std::string m_strTemporary;  // empty when writing in place
    CDiskFile m_file;
};

#pragma once

#include "fileio/xml_file.h"

#include <string>
#include <sys/types.h>

// Output that replaces a named file whole or not at all. A regular file, or a name that does not
// exist yet, is written to a temporary file in the same folder, which Commit renames over it; until
// then, and after any failure, the named file stays as it was and the temporary file goes with this
// object. The temporary file can be read by its owner alone until its content is complete; only then
// does it take the old file's permissions and owner (a new file: those the umask leaves of 0666).
// A symbolic link stays a link: the file it names is replaced, or made when it does not exist.
// Anything else is written in place, since replacing it would remove it rather than write to it:
// standard output as "-", a descriptor the process holds (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, written as it stands, so appending stays appending), a device, a FIFO.
class CReplacementFile {
public:
    // With bDurable, Commit has the new content on the disk before it takes the old file's place,
    // and the folder's new entry after, so that a power cut leaves the old file or the new one.
    explicit CReplacementFile(const std::string& strPath, bool bDurable = true);
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;
    ~CReplacementFile();

    // Where the new content goes; errors name the file being replaced.
    CDiskFile* GetFile() { return &m_file; }
    // True when the content goes to a temporary file (which can be written over from its start),
    // false when it is written in place.
    bool IsReplacing() const { return !m_strTemporary.empty(); }
    // Puts what is written so far on the disk, where the output is durable and replaces a file, so
    // that Commit waits for little more; it may run on a thread of its own while nothing is written.
    // Throws CFileError.
    void Sync();
    // Finishes the output and puts it in the named file's place. Throws CFileError.
    void Commit();

    // Has SIGINT, SIGTERM, SIGHUP and SIGPIPE (each unless the process ignores it) remove the
    // temporary files of every replacement under way, then end the process as the signal would.
    // For a program's start, before any output.
    static void RemoveTemporaryFilesOnSignals();
    // Opens standard input, output and error that the process was started without on /dev/null, so
    // that no file the process opens takes one of their numbers and gets what is meant for them.
    // For a program's start, before any other file.
    static void OpenMissingStandardDescriptors();

private:
    // Gives the temporary file the permissions and owner the replaced file is to have.
    void SetModeAndOwner();
    // Removes the temporary file, if any, and lets go of the folder.
    void Discard();

    std::string m_strPath;       // the file as named; errors name it
    std::string m_strName;       // the name that is replaced, in m_nFolder: links followed
    std::string m_strTemporary;  // the temporary file's name in m_nFolder; empty when writing in place
    int m_nFolder = -1;          // the folder of both names
    int m_nFd = -1;              // the temporary file, which m_file owns
    int m_nSlot = -1;            // where a signal finds the temporary file; -1: nowhere
    bool m_bDurable;
    bool m_bExists = false;      // the replaced file exists, with this mode and owner:
    mode_t m_nMode = 0;
    uid_t m_nUid = 0;
    gid_t m_nGid = 0;
    CDiskFile m_file;
};

#pragma once

#include "fileio/xml_file.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

class CReplacementSpare;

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
    // With pSpare (which must outlive this), the new content is written over the file it holds,
    // where that is the same folder's and nobody else can see it change, instead of a new file; and
    // the file replaced goes to pSpare for the next replacement, instead of being freed (the content
    // thrown away likewise).
    explicit CReplacementFile(const std::string& strPath, bool bDurable = true, CReplacementSpare* pSpare = nullptr);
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
    // Makes the file pSpare holds the temporary file, where it can be written over; false when
    // there is none to take (pSpare is then empty).
    bool TakeSpare(CReplacementSpare& spare);
    // Gives the temporary file's name (which now holds a file that is no longer wanted) to
    // m_pSpare, where it takes it; false when it holds one already or there is none.
    bool GiveToSpare();

    std::string m_strPath;       // the file as named; errors name it
    std::string m_strName;       // the name that is replaced, in m_nFolder: links followed
    std::string m_strTemporary;  // the temporary file's name in m_nFolder; empty when writing in place
    int m_nFolder = -1;          // the folder of both names
    int m_nFd = -1;              // the temporary file, which m_file owns
    int m_nSlot = -1;            // where a signal finds the temporary file; -1: nowhere
    bool m_bDurable;
    bool m_bOverwriting = false;  // the temporary file held other content: what lies past the new goes
    CReplacementSpare* m_pSpare = nullptr;
    bool m_bExists = false;      // the replaced file exists, with this mode and owner:
    mode_t m_nMode = 0;
    uid_t m_nUid = 0;
    gid_t m_nGid = 0;
    CDiskFile m_file;
};

// A file that replacements of files in one folder take turns with, for a program that replaces the
// same file again and again: each replacement writes over the file that the one before put out of
// its name, where the file system swaps two names at once, instead of making a new file and freeing
// the old one. For a large output that saves the system as much work again as the writing (on some
// disks, freeing a gigabyte takes as long as writing it) and the memory it caches the file in. A
// small file is freed as before, as keeping it would gain little. The file keeps a temporary name
// that a signal removes (see CReplacementFile) and goes with this object.
class CReplacementSpare {
public:
    // Files shorter than nLeastBytes are not kept.
    explicit CReplacementSpare(uint64_t nLeastBytes = s_nLeastBytes) : m_nLeastBytes(nLeastBytes) {}
    CReplacementSpare(const CReplacementSpare&) = delete;
    CReplacementSpare& operator=(const CReplacementSpare&) = delete;
    ~CReplacementSpare() { Drop(); }

    // True while it holds a file.
    bool IsHeld() const { return !m_strName.empty(); }
    // Removes the file it holds, which the system then takes apart on a thread of its own; nFd, a
    // descriptor of it or -1, is closed there.
    void Drop(int nFd = -1);

    // The least size of a file kept, unless told: about where freeing it starts to take the disk
    // a noticeable while.
    static constexpr uint64_t s_nLeastBytes = 64 << 20;

private:
    friend class CReplacementFile;

    uint64_t m_nLeastBytes;
    int m_nFolder = -1;     // the folder it is in, its own descriptor
    std::string m_strName;  // its name there; empty when it holds none
    int m_nSlot = -1;       // where a signal finds it
};

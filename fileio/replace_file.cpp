#include "fileio/replace_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Temporary file names: a fixed prefix and random letters, short whatever the replaced name, so that
// every name the file system accepts can be replaced.
constexpr char g_szTemporaryPrefix[] = ".qm-";
constexpr size_t g_nRandomLetters = 10;
constexpr size_t g_nTemporaryName = sizeof(g_szTemporaryPrefix) - 1 + g_nRandomLetters;

// The temporary files a signal removes. A slot is filled while it is taken and read by the signal
// handler only once it is armed, so the handler never reads a name being written.
struct STemporarySlot {
    enum : int { stateFree, stateTaken, stateArmed };
    std::atomic<int> nState{stateFree};
    int nFolder = -1;
    char szName[g_nTemporaryName + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");
constexpr int g_nSlots = 16;
STemporarySlot g_aSlots[g_nSlots];

const int g_anCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Only async-signal-safe calls: the names were made before, and the process ends here.
void RemoveTemporariesAndEnd(int nSignal)
{
    for (STemporarySlot& slot : g_aSlots) {
        if (slot.nState.load(std::memory_order_acquire) == STemporarySlot::stateArmed)
            ::unlinkat(slot.nFolder, slot.szName, 0);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(nSignal, &action, nullptr);
    // The signal is blocked while its handler runs: raised again, it ends the process once unblocked.
    ::raise(nSignal);
    sigset_t setSignal;
    sigemptyset(&setSignal);
    sigaddset(&setSignal, nSignal);
    ::pthread_sigmask(SIG_UNBLOCK, &setSignal, nullptr);
    ::_exit(128 + nSignal);  // not reached
}

// A free slot for a temporary file of nFolder, taken; -1 when all are in use.
int TakeSlot(int nFolder, const std::string& strName)
{
    for (int n = 0; n < g_nSlots; ++n) {
        int nFree = STemporarySlot::stateFree;
        if (g_aSlots[n].nState.compare_exchange_strong(nFree, STemporarySlot::stateTaken)) {
            g_aSlots[n].nFolder = nFolder;
            std::memcpy(g_aSlots[n].szName, strName.c_str(), g_nTemporaryName + 1);
            return n;
        }
    }
    return -1;
}

void SetSlotState(int nSlot, int nState)
{
    if (nSlot >= 0)
        g_aSlots[nSlot].nState.store(nState, std::memory_order_release);
}

// A name for a temporary file that no other is likely to have.
std::string TemporaryName()
{
    static constexpr char s_szLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char abRandom[g_nRandomLetters] = {};
    if (::getrandom(abRandom, sizeof(abRandom), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(abRandom))) {
        // Without the system's randomness, the process and the time still make names apart.
        uint64_t nSeed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                         static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&abRandom)) ^
                         static_cast<uint64_t>(std::rand());
        for (unsigned char& b : abRandom) {
            nSeed = nSeed * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<unsigned char>(nSeed >> 56);
        }
    }
    std::string str = g_szTemporaryPrefix;
    for (const unsigned char b : abRandom)
        str += s_szLetters[b % (sizeof(s_szLetters) - 1)];
    return str;
}

// The folder part of strPath with its slash ("" for a bare name) and the name part.
std::pair<std::string, std::string> SplitPath(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos)
        return {std::string(), strPath};
    return {strPath.substr(0, nSlash + 1), strPath.substr(nSlash + 1)};
}

// The descriptor that a name stands for which is written as it stands: "-" and /dev/stdout for
// standard output, /dev/stdin and /dev/stderr, /dev/fd/N and /proc/self/fd/N; -1 for any other name.
int InheritedDescriptor(const std::string& strPath)
{
    if (strPath == "-" || strPath == "/dev/stdout")
        return STDOUT_FILENO;
    if (strPath == "/dev/stderr")
        return STDERR_FILENO;
    if (strPath == "/dev/stdin")
        return STDIN_FILENO;
    for (const std::string_view strFolder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (strPath.size() <= strFolder.size() || strPath.compare(0, strFolder.size(), strFolder) != 0 ||
            strPath.size() - strFolder.size() > 9)
            continue;
        int nFd = 0;
        for (size_t n = strFolder.size(); n < strPath.size(); ++n) {
            if (strPath[n] < '0' || strPath[n] > '9')
                return -1;
            nFd = nFd * 10 + (strPath[n] - '0');
        }
        return nFd;
    }
    return -1;
}

// strPath with its symbolic links followed as far as they lead: the name of the file a write
// through strPath reaches, which need not exist.
std::string FollowLinks(const std::string& strPath)
{
    std::string str = strPath;
    for (int nLinks = 0; nLinks <= 40; ++nLinks) {
        char szLink[PATH_MAX];
        const ssize_t nLength = ::readlink(str.c_str(), szLink, sizeof(szLink));
        if (nLength < 0) {
            if (errno == EINVAL || errno == ENOENT)
                return str;  // not a link, or nothing there
            throw CFileError(strPath, std::strerror(errno));
        }
        if (static_cast<size_t>(nLength) >= sizeof(szLink))
            throw CFileError(strPath, std::strerror(ENAMETOOLONG));
        const std::string strLink(szLink, static_cast<size_t>(nLength));
        str = strLink[0] == '/' ? strLink : SplitPath(str).first + strLink;
    }
    throw CFileError(strPath, std::strerror(ELOOP));
}

// The process's umask, read without changing it where the system tells it (another thread may be
// making files).
mode_t CurrentUmask()
{
    if (FILE* pStatus = std::fopen("/proc/self/status", "re")) {
        char szLine[256];
        unsigned nMask = 0;
        bool bFound = false;
        while (!bFound && std::fgets(szLine, sizeof(szLine), pStatus))
            bFound = std::sscanf(szLine, "Umask: %o", &nMask) == 1;
        std::fclose(pStatus);
        if (bFound)
            return static_cast<mode_t>(nMask);
    }
    const mode_t nMask = ::umask(022);
    ::umask(nMask);
    return nMask;
}

}  // namespace

CReplacementFile::CReplacementFile(const std::string& strPath, bool bDurable)
    : m_strPath(strPath), m_bDurable(bDurable)
{
    if (const int nFd = InheritedDescriptor(strPath); nFd >= 0) {
        if (::fcntl(nFd, F_GETFL) < 0)
            throw CFileError(strPath, std::strerror(EBADF));
        m_file.OpenDescriptor(nFd, false, strPath == "-" ? "standard output" : strPath);
        return;
    }
    struct stat st {};
    if (::stat(strPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw CFileError(strPath, std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode)) {
            const int nFd = ::open(strPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (nFd < 0)
                throw CFileError(strPath, std::strerror(errno));
            m_file.OpenDescriptor(nFd, true, strPath);
            return;
        }
        m_bExists = true;
        m_nMode = st.st_mode;
        m_nUid = st.st_uid;
        m_nGid = st.st_gid;
    } else if (errno != ENOENT) {
        throw CFileError(strPath, std::strerror(errno));  // a link loop among others
    }

    const auto [strFolder, strName] = SplitPath(FollowLinks(strPath));
    if (strName.empty() || strName == "." || strName == "..")
        throw CFileError(strPath, std::strerror(EISDIR));
    m_strName = strName;
    const char* pszFolder = strFolder.empty() ? "." : strFolder.c_str();
    m_nFolder = ::open(pszFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_nFolder < 0 && errno == EACCES)
        m_nFolder = ::open(pszFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);  // one that cannot be listed
    if (m_nFolder < 0)
        throw CFileError(strPath, std::strerror(errno));

    for (unsigned nAttempt = 0;; ++nAttempt) {
        const std::string strTemporary = TemporaryName();
        m_nSlot = TakeSlot(m_nFolder, strTemporary);
        m_nFd = ::openat(m_nFolder, strTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_nFd >= 0) {
            SetSlotState(m_nSlot, STemporarySlot::stateArmed);
            m_strTemporary = strTemporary;
            break;
        }
        const int nError = errno;
        SetSlotState(m_nSlot, STemporarySlot::stateFree);
        m_nSlot = -1;
        if (nError != EEXIST || nAttempt >= 100) {
            Discard();
            throw CFileError(strPath, std::strerror(nError));
        }
    }
    m_file.OpenDescriptor(m_nFd, true, strPath);
}

CReplacementFile::~CReplacementFile()
{
    if (!m_strTemporary.empty()) {
        m_file.SetProgress({});  // nobody hears how output that is thrown away goes
        try {
            m_file.Close();
        } catch (const CFileError&) {
            // The output is thrown away; the reason does not matter any more.
        }
    }
    Discard();
}

void CReplacementFile::Discard()
{
    if (!m_strTemporary.empty())
        ::unlinkat(m_nFolder, m_strTemporary.c_str(), 0);
    m_strTemporary.clear();
    SetSlotState(m_nSlot, STemporarySlot::stateFree);
    m_nSlot = -1;
    if (m_nFolder >= 0)
        ::close(m_nFolder);
    m_nFolder = -1;
}

void CReplacementFile::SetModeAndOwner()
{
    if (!m_bExists) {
        if (::fchmod(m_nFd, 0666 & ~CurrentUmask()) != 0)
            throw CFileError(m_strPath, std::strerror(errno));
        return;
    }
    // The owner first: a change of owner clears the set-user and set-group bits that the mode then
    // gives back. Someone else's file keeps its mode and gets this user as its owner.
    if (::fchown(m_nFd, m_nUid, m_nGid) != 0 && errno != EPERM)
        throw CFileError(m_strPath, std::strerror(errno));
    if (::fchmod(m_nFd, m_nMode & 07777) != 0)
        throw CFileError(m_strPath, std::strerror(errno));
}

void CReplacementFile::Sync()
{
    if (m_bDurable && !m_strTemporary.empty())
        m_file.Sync();
}

void CReplacementFile::Commit()
{
    if (m_strTemporary.empty()) {
        m_file.Close();
        return;
    }
    // The content complete, the file takes its mode and owner, then goes to the disk.
    m_file.Drain();
    SetModeAndOwner();
    if (m_bDurable)
        m_file.Sync();
    m_file.Close();
    if (::renameat(m_nFolder, m_strTemporary.c_str(), m_nFolder, m_strName.c_str()) != 0)
        throw CFileError(m_strPath, std::strerror(errno));
    // Armed until here: a signal after the rename finds no file of that name any more.
    m_strTemporary.clear();
    // The new name reaches the disk with the folder; a folder opened only as a path cannot be synced.
    const bool bSynced = !m_bDurable || ::fsync(m_nFolder) == 0 || errno == EBADF || errno == EINVAL;
    const int nError = errno;
    Discard();
    if (!bSynced)
        throw CFileError(m_strPath, std::strerror(nError));
}

void CReplacementFile::RemoveTemporaryFilesOnSignals()
{
    for (const int nSignal : g_anCleanedSignals) {
        struct sigaction old {};
        if (::sigaction(nSignal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;  // ignored, as under nohup: it stays so
        struct sigaction action {};
        action.sa_handler = RemoveTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (const int nOther : g_anCleanedSignals)
            sigaddset(&action.sa_mask, nOther);
        ::sigaction(nSignal, &action, nullptr);
    }
}

void CReplacementFile::OpenMissingStandardDescriptors()
{
    for (int nFd = STDIN_FILENO; nFd <= STDERR_FILENO; ++nFd) {
        if (::fcntl(nFd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int nNull = ::open("/dev/null", nFd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (nNull >= 0 && nNull != nFd) {
            ::dup2(nNull, nFd);
            ::close(nNull);
        }
    }
}

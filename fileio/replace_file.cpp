#include "fileio/replace_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder part of strPath with its slash ("" for a bare name) and the name part.
std::pair<std::string, std::string> SplitPath(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos)
        return {std::string(), strPath};
    return {strPath.substr(0, nSlash + 1), strPath.substr(nSlash + 1)};
}

}  // namespace

CReplacementFile::CReplacementFile(const std::string& strPath) : m_strPath(strPath), m_strTarget(strPath)
{
    if (strPath == "-") {
        m_file.OpenStandardOutput("standard output");
        return;
    }
    struct stat st {};
    const bool bExists = ::stat(strPath.c_str(), &st) == 0;
    if (bExists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        m_file.Open(strPath, CDiskFile::modeCreate | CDiskFile::modeWrite);
        return;
    }
    if (bExists && S_ISDIR(st.st_mode))
        throw CFileError(strPath, std::strerror(EISDIR));
    // Through a symbolic link the file it points to is replaced, and the link stays.
    struct stat stLink {};
    if (bExists && ::lstat(strPath.c_str(), &stLink) == 0 && S_ISLNK(stLink.st_mode)) {
        char szTarget[PATH_MAX];
        if (::realpath(strPath.c_str(), szTarget))
            m_strTarget = szTarget;
    }

    const auto [strFolder, strName] = SplitPath(m_strTarget);
    for (unsigned nAttempt = 0;; ++nAttempt) {
        const std::string strTemporary = strFolder + "." + strName + "." + std::to_string(::getpid()) + "-" +
                                         std::to_string(nAttempt) + ".tmp";
        try {
            m_file.Open(strTemporary, CDiskFile::modeCreate | CDiskFile::modeExclusive | CDiskFile::modeWrite,
                        strPath);
            m_strTemporary = strTemporary;
            break;
        } catch (const CFileError& e) {
            if (e.GetReason() != std::strerror(EEXIST) || nAttempt >= 100)
                throw;
        }
    }
    if (bExists) {
        // The new file takes the place of the old one with its permissions, and its owner where
        // that may be kept.
        if (::chmod(m_strTemporary.c_str(), st.st_mode & 07777) != 0 ||
            (::chown(m_strTemporary.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM)) {
            const int nError = errno;
            ::unlink(m_strTemporary.c_str());
            m_strTemporary.clear();
            throw CFileError(strPath, std::strerror(nError));
        }
    }
}

CReplacementFile::~CReplacementFile()
{
    if (m_strTemporary.empty())
        return;
    m_file.SetProgress({});  // nobody hears how output that is thrown away goes
    try {
        m_file.Close();
    } catch (const CFileError&) {
        // The output is thrown away; the reason does not matter any more.
    }
    ::unlink(m_strTemporary.c_str());
}

void CReplacementFile::Commit()
{
    m_file.Close();
    if (m_strTemporary.empty())
        return;
    if (::rename(m_strTemporary.c_str(), m_strTarget.c_str()) != 0)
        throw CFileError(m_strPath, std::strerror(errno));
    m_strTemporary.clear();
}

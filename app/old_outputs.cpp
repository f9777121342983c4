#include "old_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <exception>
#include <new>

namespace {

// How much of a file one step frees: a few hundredths of a second of the disk's time here.
constexpr off_t g_nStep = off_t(64) << 20;

}  // namespace

COldOutputs::~COldOutputs()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void COldOutputs::Take(int nFd) noexcept
{
    if (!m_thread.joinable() && !m_bNoThread) {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::exception&) {  // no thread, or no memory for one
            m_bNoThread = true;
        }
    }
    if (m_bNoThread) {
        ::close(nFd);
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dequeFds.push_back(nFd);
    } catch (const std::bad_alloc&) {
        ::close(nFd);
        return;
    }
    m_cv.notify_all();
}

COldOutputs::CHold::CHold(COldOutputs& outputs) : m_outputs(outputs)
{
    std::lock_guard<std::mutex> lock(m_outputs.m_mutex);
    ++m_outputs.m_nHolds;
}

COldOutputs::CHold::~CHold()
{
    {
        std::lock_guard<std::mutex> lock(m_outputs.m_mutex);
        --m_outputs.m_nHolds;
    }
    m_outputs.m_cv.notify_all();
}

void COldOutputs::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_bStop || !m_dequeFds.empty(); });
        if (m_dequeFds.empty())
            return;
        const int nFd = m_dequeFds.front();
        m_dequeFds.pop_front();
        lock.unlock();
        Free(nFd);
        lock.lock();
    }
}

void COldOutputs::Free(int nFd)
{
    // Once a file has no name it never gets one again: until then it is someone's file, and it is
    // only closed. A nameless one is opened again for writing, through the descriptor, to be cut.
    struct stat st {};
    int nWrite = -1;
    if (::fstat(nFd, &st) == 0 && st.st_nlink == 0) {
        char szPath[32];
        std::snprintf(szPath, sizeof szPath, "/proc/self/fd/%d", nFd);
        nWrite = ::open(szPath, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    }
    ::close(nFd);
    if (nWrite < 0)
        return;
    // Nor is it cut while another holds it open or mapped (a reader of the old output, say, or one
    // who opens it later through this process's descriptors to save what is left): a lease for
    // writing is granted only to the one descriptor of a file. One is taken for each step and let go
    // of right after it, so that whoever opens the file between steps stops the cut, and whoever opens
    // it during one waits only for that step. The signal that tells this process of such an open is
    // one whose default is to be ignored.
    ::fcntl(nWrite, F_SETSIG, SIGURG);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_bStop || m_nHolds == 0; });
        }
        if (::fstat(nWrite, &st) != 0 || st.st_nlink != 0 || st.st_size == 0)
            break;
        if (::fcntl(nWrite, F_SETLEASE, F_WRLCK) != 0)
            break;
        const bool bCut = ::ftruncate(nWrite, st.st_size > g_nStep ? st.st_size - g_nStep : 0) == 0;
        ::fcntl(nWrite, F_SETLEASE, F_UNLCK);
        if (!bCut)
            break;
    }
    ::close(nWrite);
}

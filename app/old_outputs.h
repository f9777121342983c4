#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Frees the outputs that Reads have replaced, one after the other, on a thread of its own. The disk
// takes a fraction of a second to free a file of a gigabyte, and a Read that waits meanwhile for
// its own output to reach the disk waits that much longer; so a file is cut from its end in steps,
// which pause while a Read waits so (see CHold). A file that still has a name (the Read that was to
// replace it failed, or another name links to it), or that another holds open or mapped, is only
// closed, never cut; one that another opens while it is cut is cut no further.
class COldOutputs {
public:
    COldOutputs() = default;
    COldOutputs(const COldOutputs&) = delete;
    COldOutputs& operator=(const COldOutputs&) = delete;
    // Frees what it holds, without pausing any more, and ends the thread.
    ~COldOutputs();

    // Takes over nFd, a descriptor of a regular file that an output has replaced.
    void Take(int nFd) noexcept;

    // While one lives, the freeing pauses between steps.
    class CHold {
    public:
        explicit CHold(COldOutputs& outputs);
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;
        ~CHold();

    private:
        COldOutputs& m_outputs;
    };

private:
    void Run();
    // Cuts the file of nFd from its end while it has no name, step by step, then closes it.
    void Free(int nFd);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<int> m_dequeFds;  // under m_mutex: the files to free, in the order taken
    unsigned m_nHolds = 0;       // under m_mutex
    bool m_bStop = false;        // under m_mutex
    bool m_bNoThread = false;    // the system gave no thread: files are closed at once
    std::thread m_thread;
};

#include "platform/on_threads.h"

#include <deque>
#include <system_error>

namespace {

// The kept threads and the jobs handed to them. Ended with the process: the threads are told to
// stop and joined, each Run having waited for its jobs.
class CKeptThreads {
public:
    ~CKeptThreads()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cvJob.notify_all();
        for (std::thread& thread : m_vecThreads)
            thread.join();
    }

    bool Post(std::function<void()> fnJob)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nIdle == 0) {
            try {
                m_vecThreads.emplace_back([this] { Serve(); });
            } catch (const std::system_error&) {
                return false;
            }
        } else {
            --m_nIdle;
        }
        m_queJobs.push_back(std::move(fnJob));
        m_cvJob.notify_one();
        return true;
    }

private:
    void Serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cvJob.wait(lock, [this] { return m_bStop || !m_queJobs.empty(); });
            if (m_queJobs.empty())
                return;
            std::function<void()> fnJob = std::move(m_queJobs.front());
            m_queJobs.pop_front();
            lock.unlock();
            fnJob();
            fnJob = nullptr;
            lock.lock();
            ++m_nIdle;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cvJob;
    std::deque<std::function<void()>> m_queJobs;  // under m_mutex
    std::vector<std::thread> m_vecThreads;        // under m_mutex
    size_t m_nIdle = 0;                           // threads without a job, under m_mutex
    bool m_bStop = false;                         // under m_mutex
};

}  // namespace

bool on_threads::Post(std::function<void()> fnJob)
{
    static CKeptThreads s_threads;
    return s_threads.Post(std::move(fnJob));
}

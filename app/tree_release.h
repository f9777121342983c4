#pragma once

#include "model/xml.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Frees documents on a thread of its own, so that a Read which replaces a large tree does not wait
// for the old one to be taken apart: the blocks freed there serve the new tree as it is read. The
// thread lives as long as this object: a thread's last few freed blocks stay with it, and would be
// lost with a thread that ends after each document.
class CTreeRelease {
public:
    CTreeRelease() = default;
    CTreeRelease(const CTreeRelease&) = delete;
    CTreeRelease& operator=(const CTreeRelease&) = delete;
    // Frees what is still handed over, then ends the thread.
    ~CTreeRelease();

    // Empties xml as CXML::Clear does and frees what it held on the release thread, after the
    // document handed over before it.
    void Release(CXML& xml);
    // Returns once every document handed over is freed.
    void Wait();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_cvWork;  // the thread waits here for a document or the end
    std::condition_variable m_cvDone;  // Wait waits here for the thread's document to go
    std::unique_ptr<CXML> m_pDoomed;   // under m_mutex: the document to free next
    bool m_bBusy = false;              // under m_mutex: the thread is freeing one
    bool m_bStop = false;              // under m_mutex
    bool m_bNoThread = false;          // the system gave no thread: documents are freed at once
    std::thread m_thread;
};

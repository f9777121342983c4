#pragma once

#include "element_list.h"
#include "model/xml.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Frees documents before the next is read into their root, so that a Read which replaces a large
// tree does not wait long for the old one to be taken apart. A tree whose elements are listed (as
// the element model lists them) goes at once, on several threads; any other goes on a thread of
// its own, beside the next Read, where the blocks freed serve the new tree as it is read. The
// threads live as long as this object or the process: a thread's last few freed blocks stay with
// it, and would be lost with a thread that ends after each document.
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
    // Empties xml as CXML::Clear does, there and then, where vecElements lists every element of its
    // tree once, in pre-order (xml first), and it is large; false, having done nothing, where it
    // is not.
    bool ReleaseListed(CXML& xml, const CElementList& vecElements);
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

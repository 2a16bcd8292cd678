/*
 * Keeps port waits in a queue served by one worker thread: drain() adds a job under the mutex and
 * wakes run(), which takes the oldest, waits, closes the duplicate and reports the tag.
 */
#include "link/LineDrain.h"

LineDrain::LineDrain(std::function<void(std::uint64_t)> done)
    : m_done(std::move(done)) {}

LineDrain::~LineDrain()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Jobs that never started still own their duplicates; they are closed without a done call, and
    // the joined thread leaves nobody to lock against.
    for (const Job& job : m_jobs)
        release(job.port);
}

bool LineDrain::drain(LineDrain::PortHandle port, std::uint64_t tag)
{
    PortHandle copy;
    if (!duplicate(port, &copy))
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({copy, tag});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
    return true;
}

void LineDrain::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = m_jobs.front();
            m_jobs.pop_front();
        }
        // A port that fails (device gone) ends the wait as well: nothing more
        // will leave that line.
        waitUntilSent(job.port, m_stopping);
        release(job.port);
        m_done(job.tag);
    }
}

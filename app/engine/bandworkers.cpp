/*
 * Splits a job into bands that run at the same time. run() publishes a pointer to the job, raises
 * a generation number, does band 0 itself and spins until the pending count falls to zero; each
 * helper loops between awaitJob(), which watches that number, and its own band. The pointer and
 * the count serve one job at a time, so calls of run() must not overlap.
 */
#include "bandworkers.h"

#include <chrono>

namespace {

// How long a helper spins for the next job before it sleeps.
constexpr std::chrono::microseconds kSpinTime(2000);

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

BandWorkers::BandWorkers(int helpers)
{
    for (int band = 1; band <= helpers; ++band)
        m_threads.emplace_back([this, band] { serve(band); });
}

BandWorkers::~BandWorkers()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void BandWorkers::run(const std::function<void(int)>& job)
{
    // Needs no ordering of its own: raising m_generation with release publishes it to helpers that
    // load that with acquire.
    m_job = &job;
    m_pending.store(int(m_threads.size()), std::memory_order_relaxed);
    bool sleeping = false;
    {
        // Under the lock, so that a helper going to sleep either sees the new job or is woken.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_generation.fetch_add(1, std::memory_order_release);
        sleeping = m_sleepers > 0;
    }
    if (sleeping)
        m_wake.notify_all();
    job(0);
    // Keeps the caller's job alive until the last band ends, and makes the bands' writes visible
    // here.
    while (m_pending.load(std::memory_order_acquire) > 0)
        relax();
    m_job = nullptr;
}

int BandWorkers::sleepingHelpers()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleepers;
}

bool BandWorkers::awaitJob(unsigned long long seen)
{
    const auto giveUp = std::chrono::steady_clock::now() + kSpinTime;
    while (m_generation.load(std::memory_order_acquire) == seen && !m_quit.load(std::memory_order_relaxed)) {
        if (std::chrono::steady_clock::now() < giveUp) {
            relax();
            continue;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_sleepers;
        m_wake.wait(lock, [&] { return m_generation.load(std::memory_order_acquire) != seen || m_quit; });
        --m_sleepers;
    }
    return !m_quit.load(std::memory_order_relaxed);
}

void BandWorkers::serve(int band)
{
    // Starting from 0 lets a helper that starts late still find job 1.
    unsigned long long seen = 0;
    while (awaitJob(seen)) {
        seen = m_generation.load(std::memory_order_acquire);
        (*m_job)(band);
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
    }
}

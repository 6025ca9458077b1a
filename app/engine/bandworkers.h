#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs each job in bands at once on a few threads of its own, the calling thread taking the first
// band. Jobs come every millisecond or two while a show is encoded, and waking a sleeping thread
// can cost a good part of that (several tenths of a millisecond in a virtual machine), so the
// helpers wait for the next job spinning for a short while before they sleep.
class BandWorkers
{
public:
    explicit BandWorkers(int helpers);
    ~BandWorkers();

    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    int bands() const { return int(m_threads.size()) + 1; }
    // How many helpers have stopped spinning and sleep until the next job.
    int sleepingHelpers();
    // Calls job(band) for every band from 0 to bands() - 1 and returns when all have returned.
    void run(const std::function<void(int)>& job);

private:
    void serve(int band);
    // Waits for a job after the one seen; false when the workers are to stop.
    bool awaitJob(unsigned long long seen);

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_sleepers = 0;                         // under m_mutex
    std::atomic<unsigned long long> m_generation{0};
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_quit{false};
    const std::function<void(int)>* m_job = nullptr;
};

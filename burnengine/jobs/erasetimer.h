#pragma once

#include <QTimer>

#include <atomic>
#include <functional>

// Counts an erase's seconds against a duration chosen by the disc's profile and the erase mode and
// turns them into percentages. It ticks on its owner's thread; the worker that erases initialises
// and finishes the estimate, so the count is atomic.
class EraseTimer : public QTimer {
public:
    explicit EraseTimer(QObject* parent = nullptr);

    // Seconds an erase is expected to take: quick (mode 0) or full; 0 for an unknown profile.
    static int EstimatedSeconds(int profile, int eraseMode);

    void InitTime(int profile, int eraseMode);
    // One more second: the percentage reached, 0 while no duration is known.
    int GetPos();
    // The percentage a tick shows while the erase runs: never 100 before it has ended.
    int TickPercent() { return qMin(GetPos(), 99); }
    // Closes the estimate of an ended erase: two jumps towards the end while time remained, then 100.
    void DoLastTime(const std::function<void(int percent)>& post);

private:
    std::atomic<int> m_total{0};
    std::atomic<int> m_ticks{0};
};

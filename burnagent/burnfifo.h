#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// The ring between the agent's main thread, which reads the image, and the service's producer,
// which takes it for the burn. At most the total size passes through it; both sides wait on
// condition variables.
class BurnFifo {
public:
    static constexpr std::size_t kCapacity = 512 * 1024;

    // `handedOver` counts the bytes of every FIFO of the run, for the progress lines.
    BurnFifo(uint64_t total, std::atomic<uint64_t>& handedOver);

    // Takes all `len` bytes, waiting for room; bytes beyond the total are dropped. 0, or -1 when
    // `threadFlag` leaves the running state (the writer thread ended) or the FIFO was cancelled.
    // Prints the bytes handed over so far after each piece that enters.
    int write(const unsigned char* data, int len, const std::atomic<int>* threadFlag);
    // Delivers `len` bytes, or fewer where the total ends; -1 once cancelled.
    int read(unsigned char* destination, int len);
    // True once the whole total was read out.
    bool drained();
    // Makes every waiting and later write and read fail.
    void cancel();
    // Wakes a waiting writer to look at its thread flag again.
    void wake();

private:
    std::vector<unsigned char> m_buffer;
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::condition_variable m_data;
    uint64_t m_total;
    std::atomic<uint64_t>& m_handedOver;
    uint64_t m_written = 0;
    uint64_t m_read = 0;
    std::size_t m_head = 0;  // ring offset of the next byte to read
    std::size_t m_count = 0; // bytes held
    bool m_cancelled = false;
};

inline constexpr int ORVIBURNER_FIFO_RUNNING = 0;
inline constexpr int ORVIBURNER_FIFO_FINISH = 1;
inline constexpr int ORVIBURNER_FIFO_FAILED = -1;
inline constexpr int ORVIBURNER_FIFO_STARTING = 2;

BurnFifo* OrviBurnerFifoOpen(uint64_t total, std::atomic<uint64_t>& handedOver);
int OrviBurnerFifoWrite(BurnFifo* fifo, const unsigned char* data, int len, const std::atomic<int>* threadFlag);
int OrviBurnerFifoRead(BurnFifo* fifo, unsigned char* destination, int len);
int OrviBurnerFifoClose(BurnFifo* fifo);

/*
 * Carries bytes from a writing thread to a reading one through a fixed ring guarded by one mutex.
 * The held bytes start at m_head and run for m_count, wrapping at the buffer's end, and m_written
 * minus m_read equals m_count. Each piece written signals m_data and each piece read signals
 * m_room, so the two sides pace each other until the total has passed.
 */
#include "burnfifo.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "agentoutput.h"
#include "agentprotocol.h"

namespace {

// A waiting writer wakes once this much room is free (or what is left of its piece), so that a
// producer taking small pieces does not wake it for every one.
constexpr std::size_t kWakeRoom = 64 * 1024;

} // namespace

BurnFifo::BurnFifo(uint64_t total, std::atomic<uint64_t>& handedOver)
    : m_buffer(kCapacity)
    , m_total(total)
    , m_handedOver(handedOver)
{
}

int BurnFifo::write(const unsigned char* data, int len, const std::atomic<int>* threadFlag)
{
    if (!data || len <= 0 || !threadFlag) {
        err("\ninvalid parameters.\n");
        return -1;
    }
    std::size_t left = std::size_t(len);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_written >= m_total || left == 0)
            return 0;
        left = std::size_t(std::min<uint64_t>(left, m_total - m_written));
        const std::size_t wanted = std::min(left, kWakeRoom);
        // wanted never exceeds the ring, so a reader that keeps taking satisfies it in the end.
        // With 4 MiB left the writer sleeps until 64 KiB are free; with 10 KiB left, 10 KiB are
        // enough.
        m_room.wait(lock, [&] {
            return threadFlag->load() != ORVIBURNER_FIFO_RUNNING || m_cancelled || kCapacity - m_count >= wanted;
        });
        if (threadFlag->load() != ORVIBURNER_FIFO_RUNNING) {
            lock.unlock();
            err("\thread flag != ORVIBURNER_FIFO_RUNNING.\n");
            return -1;
        }
        if (m_cancelled)
            return -1;

        const std::size_t n = std::min(left, kCapacity - m_count);
        const std::size_t tail = (m_head + m_count) % kCapacity;
        // The piece is split where the ring wraps. In KiB, with the head at 400, 100 held and 64
        // to copy, tail is 500: 12 go to the end of the buffer and 52 to its start.
        const std::size_t first = std::min(n, kCapacity - tail);
        std::memcpy(m_buffer.data() + tail, data, first);
        std::memcpy(m_buffer.data(), data + first, n - first);
        m_count += n;
        m_written += n;
        data += n;
        left -= n;
        const uint64_t handedOver = m_handedOver += n;
        m_data.notify_all();

        // Printed without the lock, so that slow output does not hold up the reader.
        lock.unlock();
        outLine("%s%" PRIu64 "\n", AgentProtocol::kWrittenSize, handedOver);
        lock.lock();
    }
}

int BurnFifo::read(unsigned char* destination, int len)
{
    if (!destination || len <= 0) {
        err("\ninvalid parameters.\n");
        return -1;
    }
    int delivered = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_read >= m_total || delivered == len)
            return delivered;
        const std::size_t want = std::size_t(std::min<uint64_t>(uint64_t(len - delivered), m_total - m_read));
        // A writer that gave up before the total leaves this wait hanging until cancel() is
        // called.
        m_data.wait(lock, [&] { return m_cancelled || m_count > 0; });
        if (m_cancelled)
            return -1;

        const std::size_t n = std::min(want, m_count);
        const std::size_t first = std::min(n, kCapacity - m_head);
        std::memcpy(destination + delivered, m_buffer.data() + m_head, first);
        std::memcpy(destination + delivered + first, m_buffer.data(), n - first);
        m_head = (m_head + n) % kCapacity;
        m_count -= n;
        m_read += n;
        delivered += int(n);
        m_room.notify_all();
    }
}

bool BurnFifo::drained()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_read >= m_total;
}

void BurnFifo::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    m_room.notify_all();
    m_data.notify_all();
}

void BurnFifo::wake()
{
    // The thread flag changes outside this mutex. Taking it here keeps the notification from
    // falling between a writer's test of the flag and its sleep, where it would be lost.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_room.notify_all();
}

BurnFifo* OrviBurnerFifoOpen(uint64_t total, std::atomic<uint64_t>& handedOver)
{
    return new BurnFifo(total, handedOver);
}

int OrviBurnerFifoWrite(BurnFifo* fifo, const unsigned char* data, int len, const std::atomic<int>* threadFlag)
{
    if (!fifo) {
        err("\ninvalid parameters.\n");
        return -1;
    }
    return fifo->write(data, len, threadFlag);
}

int OrviBurnerFifoRead(BurnFifo* fifo, unsigned char* destination, int len)
{
    if (!fifo) {
        err("\ninvalid parameters.\n");
        return -1;
    }
    return fifo->read(destination, len);
}

int OrviBurnerFifoClose(BurnFifo* fifo)
{
    if (!fifo)
        return -1;
    // No thread may still be inside read or write here.
    delete fifo;
    return 0;
}

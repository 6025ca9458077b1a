#pragma once

#include <QElapsedTimer>
#include <QString>

#include "sharedsegment.h"

// The wake-up beside a stream's ring and control block: a third small segment (the stream name
// followed by "_wake") with a futex word that every change of the stream bumps, and the process
// ids of the objects that hold the stream. A waiting side sleeps on the word instead of polling,
// and gives up once a holder has died. Tools that know only the ring and the control block still
// work: a waiting side also wakes on its own after each polling interval.
class StreamWake {
public:
    // The side that waits: a reader for bytes in the ring, a writer for free room.
    enum Side { Reader = 0, Writer = 1 };

    StreamWake();
    ~StreamWake();

    // Makes the segment of a new stream and holds it; false when it cannot be made.
    bool create(const QString& streamKey);
    // Joins the segment of an existing stream, when its creator made one.
    bool open(const QString& streamKey);
    // Lets go of the stream: this object's process no longer holds it.
    void release();

    // The change count to pass to wait(), read before looking at the stream.
    unsigned sequence() const;
    // Wakes every waiting side (the stream ended or stopped).
    void notify();
    // Wakes a waiting `side` when it waits for no more than `available` bytes.
    void notify(Side side, int available);
    // Sleeps until the change count moves from `seen`, or at most `timeoutMs` milliseconds, as a
    // `side` that needs `wants` bytes; false at once when the stream has no wake-up, so the caller
    // sleeps on its own.
    bool wait(unsigned seen, Side side, int wants, int timeoutMs);
    // True once a process that holds the stream has ended without letting go of it. Looks at the
    // processes at most every few hundred milliseconds.
    bool holderDied();
    // Why the last create() or open() failed.
    QString problem() const { return m_memory.problem(); }

private:
    struct Block;
    Block* block();
    void bump(Block* wake, bool wakeSleepers);
    bool claimSlot();

    SharedSegment m_memory;
    int m_slot;
    QElapsedTimer m_lastHolderCheck;
    bool m_holderDied;
};

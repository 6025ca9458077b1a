#pragma once

#include <QByteArray>

#include "iconduitfile.h"
#include "mythread.h"
#include "sharedsegment.h"
#include "streamwake.h"

class ConduitFileImp : public IConduitFile {
public:
    ConduitFileImp();
    ~ConduitFileImp() override;

    int Create(char* key, int size) override;
    int Open(char* key) override;
    long long GetISOSize() override;
    void SetISOSize(long long size) override;
    int WriteBuffer(unsigned char* data, int len, int wait) override;
    int GetLeftSize() override;
    int GetLeftData() override;
    int ReadBuf(unsigned char* buf, int len, int wait) override;
    int Flush() override;
    int Stop() override;
    int IsStoped() override;
    int IsEnd() override;

    // Moves `len` bytes from the read position into `dst` and advances the read position; the
    // caller holds the lock and adjusts the byte count. -1 when the block's positions are unusable.
    int CopyData(CBurnerJobRecCmd* cmd, unsigned char* ring, unsigned char* dst, int len);
    // Bytes held and free room without taking the lock, for callers that hold it; 0 when the
    // block is not attached or does not describe the attached ring.
    int GetLeftDataNotLock();
    int GetLeftSizeNotLock();

    // What the last failed step was and why; empty when none failed.
    const char* problem() const { return m_problem.constData(); }

private:
    CBurnerJobRecCmd* control();
    // One word read without the lock; 0, logged under `line`, when the block is not attached.
    int unlockedWord(int CBurnerJobRecCmd::*word, const char* what, int line);
    // Takes the lock and copies the control block into `block`. Returns the shared block with the
    // lock held, or nullptr with the lock released when the stream cannot be used.
    CBurnerJobRecCmd* lockBlock(CBurnerJobRecCmd* block);
    // Copies the control block into `block` and checks it; false, logged under `line`, when it
    // is not attached or does not describe the attached ring.
    bool checkedBlock(CBurnerJobRecCmd* block, const char* what, int line);
    // Records what failed and why, and writes it to the error log under `line`.
    void fail(int line, const QString& what);
    // Free room (or bytes held) under the lock; -1 when the stream cannot be used.
    int lockedCount(bool freeRoom);
    // Sleeps until the stream changes so that `side` may go on with `wants` bytes (or one polling
    // interval); false when a holder of the stream died, so that waiting never outlasts the peer.
    bool waitForChange(unsigned seen, StreamWake::Side side, int wants);

    SharedSegment m_ring;
    SharedSegment m_cmd;
    MyThread m_thread;
    int m_attached;
    StreamWake m_wake;
    QByteArray m_problem;
};

#include "conduitfileimp.h"

#include <QString>

#include <cstring>

#include "writelog.h"

namespace {

// A waiting side is woken by its peer, and looks again after this long on its own: tools that
// only poll the block never wake it, and they wait the same time between their attempts.
constexpr int kPollMs = 20;


// The other side may touch a word without the lock (the flags) or from another process: every
// word of the block is read and written whole, never torn or cached.
int loadWord(const int& word)
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

void storeWord(int& word, int value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}

CBurnerJobRecCmd snapshot(const CBurnerJobRecCmd* shared)
{
    CBurnerJobRecCmd block;
    block.endFlag = loadWord(shared->endFlag);
    block.isoSizeLow = loadWord(shared->isoSizeLow);
    block.isoSizeHigh = loadWord(shared->isoSizeHigh);
    block.readPos = loadWord(shared->readPos);
    block.writePos = loadWord(shared->writePos);
    block.reserved = loadWord(shared->reserved);
    block.ringSize = loadWord(shared->ringSize);
    block.stopFlag = loadWord(shared->stopFlag);
    block.dataSize = loadWord(shared->dataSize);
    return block;
}

// The block is written by other processes: it is used only when it describes a ring that lies
// inside the attached segment and its positions agree with its byte count.
bool isConsistent(const CBurnerJobRecCmd& block, qsizetype segmentBytes)
{
    if (block.ringSize <= 0 || block.ringSize > segmentBytes)
        return false;
    if (block.readPos < 0 || block.readPos >= block.ringSize)
        return false;
    if (block.writePos < 0 || block.writePos >= block.ringSize)
        return false;
    if (block.dataSize < 0 || block.dataSize > block.ringSize)
        return false;
    return (qint64(block.readPos) + block.dataSize) % block.ringSize == block.writePos;
}

} // namespace

IConduitFile* IConduitFile::CreateInstance()
{
    return new ConduitFileImp;
}

int IConduitFile::Release()
{
    delete this;
    return 0;
}

ConduitFileImp::ConduitFileImp()
    : m_attached(0)
{
}

ConduitFileImp::~ConduitFileImp()
{
    // Whoever held a stream marks it ended when letting go: the writer's release is the end signal.
    if (m_attached == 1)
        Flush();
    m_wake.release();
    m_ring.detach();
    m_cmd.detach();
}

const char* IConduitFile::LastProblem()
{
    return static_cast<ConduitFileImp*>(this)->problem();
}

int ConduitFileImp::Create(char* key, int size)
{
    m_problem.clear();
    // What crashed or killed holders of earlier streams left goes first, so a crash costs nothing lasting.
    SharedSegment::clearOrphans();
    const QString ringKey = QString::fromLatin1(key);
    m_ring.setKey(ringKey);
    m_cmd.setKey(ringKey + QStringLiteral("_cmd"));

    if (!m_ring.create(size)) {
        m_cmd.detach();
        m_ring.detach();
        fail(__LINE__, QStringLiteral("the stream's ring cannot be made: ") + m_ring.problem());
        return 0;
    }
    if (!m_cmd.create(sizeof(CBurnerJobRecCmd))) {
        fail(__LINE__, QStringLiteral("the stream's control block cannot be made: ") + m_cmd.problem());
        return 0;
    }

    // Under the lock, so that a peer quick to open never takes a half-written block for a bad one.
    const bool locked = m_ring.lock();
    if (!locked)
        fail(__LINE__, QStringLiteral("a new stream's lock cannot be taken: ") + m_ring.problem());
    CBurnerJobRecCmd* cmd = control();
    storeWord(cmd->endFlag, 0);
    storeWord(cmd->isoSizeLow, -1);
    storeWord(cmd->isoSizeHigh, -1);
    storeWord(cmd->readPos, 0);
    storeWord(cmd->writePos, 0);
    storeWord(cmd->reserved, 0);
    storeWord(cmd->ringSize, size);
    storeWord(cmd->stopFlag, 0);
    storeWord(cmd->dataSize, 0);
    if (locked)
        m_ring.unlock();
    // A peer would otherwise look for the wake-up under this name and find whatever is there.
    if (!m_wake.create(ringKey)) {
        fail(__LINE__, QStringLiteral("the stream's wake-up cannot be made: ") + m_wake.problem());
        return 0;
    }
    m_attached = 1;
    return 1;
}

int ConduitFileImp::Open(char* key)
{
    m_problem.clear();
    const QString ringKey = QString::fromLatin1(key);
    m_ring.setKey(ringKey);
    // Not joining is an answer a caller may expect (a name to try): told, not logged.
    if (!m_ring.attach()) {
        m_problem = (QStringLiteral("the stream's ring cannot be joined: ") + m_ring.problem()).toLocal8Bit();
        return 0;
    }
    m_cmd.setKey(ringKey + QStringLiteral("_cmd"));
    if (!m_cmd.attach()) {
        m_problem = (QStringLiteral("the stream's control block cannot be joined: ") + m_cmd.problem()).toLocal8Bit();
        return 0;
    }
    if (!control()) {
        // Too small to hold a control block: not one of ours.
        fail(__LINE__, QStringLiteral("the control block '%1' holds only %2 bytes").arg(m_cmd.key()).arg(m_cmd.size()));
        m_cmd.detach();
        return 0;
    }
    m_wake.open(ringKey);
    m_attached = 1;
    return 1;
}

long long ConduitFileImp::GetISOSize()
{
    if (!m_ring.lock()) {
        m_problem = (QStringLiteral("the stream's lock cannot be taken: ") + m_ring.problem()).toLocal8Bit();
        return -1;
    }
    CBurnerJobRecCmd* cmd = control();
    if (!cmd) {
        m_ring.unlock();
        fail(__LINE__, QStringLiteral("the image size was asked of a stream without a control block"));
        return -1;
    }
    const quint64 high = quint32(loadWord(cmd->isoSizeHigh));
    const quint64 low = quint32(loadWord(cmd->isoSizeLow));
    m_ring.unlock();
    return static_cast<long long>((high << 32) | low);
}

void ConduitFileImp::SetISOSize(long long size)
{
    if (!m_ring.lock()) {
        m_problem = (QStringLiteral("the stream's lock cannot be taken: ") + m_ring.problem()).toLocal8Bit();
        return;
    }
    CBurnerJobRecCmd* cmd = control();
    if (!cmd) {
        m_ring.unlock();
        fail(__LINE__, QStringLiteral("the image size was stored into a stream without a control block"));
        return;
    }
    const quint64 bits = static_cast<quint64>(size);
    storeWord(cmd->isoSizeLow, static_cast<int>(quint32(bits)));
    storeWord(cmd->isoSizeHigh, static_cast<int>(quint32(bits >> 32)));
    m_ring.unlock();
}

int ConduitFileImp::WriteBuffer(unsigned char* data, int len, int wait)
{
    int sum = 0;
    while (len > 0) {
        const unsigned seen = m_wake.sequence();
        CBurnerJobRecCmd block;
        CBurnerJobRecCmd* cmd = lockBlock(&block);
        if (!cmd)
            return -1;
        const int free = block.ringSize - block.dataSize;
        if (free == 0) {
            m_ring.unlock();
            if (!wait)
                return sum;
            if (IsStoped())
                return -1;
        } else if (IsStoped()) {
            m_ring.unlock();
            return sum;
        } else if (len <= free) {
            unsigned char* ring = static_cast<unsigned char*>(m_ring.data());
            const int w = block.writePos;
            const int toEnd = block.ringSize - w;
            // With a consistent block the room runs past the end only when the data wrap.
            if (toEnd < len) {
                std::memcpy(ring + w, data, toEnd);
                std::memcpy(ring, data + toEnd, len - toEnd);
                storeWord(cmd->writePos, len - toEnd);
            } else {
                std::memcpy(ring + w, data, len);
                storeWord(cmd->writePos, (w + len) % block.ringSize);
            }
            storeWord(cmd->dataSize, block.dataSize + len);
            m_ring.unlock();
            m_wake.notify(StreamWake::Reader, block.dataSize + len);
            return sum + len;
        } else {
            // The data do not fit: without waiting nothing is written, with waiting the free
            // part goes in now and the rest as the reader makes room.
            m_ring.unlock();
            if (!wait)
                return -1;
            const int written = WriteBuffer(data, free, wait);
            if (written < 0)
                return written;
            sum += written;
            if (written < free)
                return sum;
            data += free;
            len -= free;
            continue;
        }
        // Any room lets the write go on.
        if (!waitForChange(seen, StreamWake::Writer, 1))
            return -1;
    }
    return sum;
}

int ConduitFileImp::GetLeftSize()
{
    const int room = lockedCount(true);
    return room < 0 ? 0 : room;
}

int ConduitFileImp::GetLeftData()
{
    const int held = lockedCount(false);
    return held < 0 ? 0 : held;
}

int ConduitFileImp::ReadBuf(unsigned char* buf, int len, int wait)
{
    if (len <= 0)
        return 0;
    for (;;) {
        const unsigned seen = m_wake.sequence();
        CBurnerJobRecCmd block;
        CBurnerJobRecCmd* cmd = lockBlock(&block);
        if (!cmd)
            return -1;
        // Only whole requests, or the rest of the stream once the writer has finished.
        int take = 0;
        if (block.dataSize >= len)
            take = len;
        else if (block.endFlag == 1)
            take = block.dataSize;
        if (take > 0) {
            const int copied = CopyData(cmd, static_cast<unsigned char*>(m_ring.data()), buf, take);
            if (copied < 0) {
                m_ring.unlock();
                fail(__LINE__, QStringLiteral("the read position %1 of the stream '%2' lies outside its ring")
                                   .arg(block.readPos)
                                   .arg(m_ring.key()));
                return -1;
            }
            storeWord(cmd->dataSize, block.dataSize - copied);
            m_ring.unlock();
            m_wake.notify(StreamWake::Writer, block.ringSize - (block.dataSize - copied));
            return copied;
        }
        m_ring.unlock();
        if (!wait)
            return 0;
        if (IsStoped())
            return -1;
        // Woken once the whole request is there (or the stream ends or stops).
        if (!waitForChange(seen, StreamWake::Reader, len))
            return -1;
    }
}

int ConduitFileImp::Flush()
{
    if (!m_ring.lock()) {
        fail(__LINE__, QStringLiteral("the stream cannot be marked ended, its lock cannot be taken: ") + m_ring.problem());
        return 0;
    }
    CBurnerJobRecCmd* cmd = control();
    if (!cmd) {
        m_ring.unlock();
        fail(__LINE__, QStringLiteral("a stream without a control block cannot be marked ended"));
        return 0;
    }
    storeWord(cmd->endFlag, 1);
    m_ring.unlock();
    m_wake.notify();
    return 1;
}

int ConduitFileImp::Stop()
{
    CBurnerJobRecCmd* cmd = control();
    if (!cmd) {
        fail(__LINE__, QStringLiteral("a stream without a control block cannot be stopped"));
        return 0;
    }
    storeWord(cmd->stopFlag, 1);
    m_wake.notify();
    return 1;
}

int ConduitFileImp::IsStoped()
{
    return unlockedWord(&CBurnerJobRecCmd::stopFlag, "stop flag", __LINE__);
}

int ConduitFileImp::IsEnd()
{
    return unlockedWord(&CBurnerJobRecCmd::endFlag, "end flag", __LINE__);
}

int ConduitFileImp::CopyData(CBurnerJobRecCmd* cmd, unsigned char* ring, unsigned char* dst, int len)
{
    if (len == 0)
        return 0;
    // Read once and checked again: the copy must stay inside the attached ring whatever the block says.
    const int size = loadWord(cmd->ringSize);
    const int r = loadWord(cmd->readPos);
    if (len < 0 || size <= 0 || size > m_ring.size() || len > size || r < 0 || r >= size)
        return -1;
    const int toEnd = size - r;
    // With a consistent block the data run past the end only when they wrap.
    if (toEnd < len) {
        std::memcpy(dst, ring + r, toEnd);
        std::memcpy(dst + toEnd, ring, len - toEnd);
        storeWord(cmd->readPos, len - toEnd);
    } else {
        std::memcpy(dst, ring + r, len);
        storeWord(cmd->readPos, (r + len) % size);
    }
    return len;
}

int ConduitFileImp::GetLeftDataNotLock()
{
    CBurnerJobRecCmd block;
    return checkedBlock(&block, "bytes held", __LINE__) ? block.dataSize : 0;
}

int ConduitFileImp::GetLeftSizeNotLock()
{
    CBurnerJobRecCmd block;
    return checkedBlock(&block, "free room", __LINE__) ? block.ringSize - block.dataSize : 0;
}

CBurnerJobRecCmd* ConduitFileImp::control()
{
    if (!m_cmd.isAttached() || m_cmd.size() < qsizetype(sizeof(CBurnerJobRecCmd)))
        return nullptr;
    return static_cast<CBurnerJobRecCmd*>(m_cmd.data());
}

int ConduitFileImp::unlockedWord(int CBurnerJobRecCmd::*word, const char* what, int line)
{
    CBurnerJobRecCmd* cmd = control();
    if (!cmd) {
        fail(line, QStringLiteral("the %1 was asked of a stream without a control block").arg(QLatin1String(what)));
        return 0;
    }
    return loadWord(cmd->*word);
}

CBurnerJobRecCmd* ConduitFileImp::lockBlock(CBurnerJobRecCmd* block)
{
    if (!m_ring.lock()) {
        fail(__LINE__, QStringLiteral("the stream's lock cannot be taken: ") + m_ring.problem());
        return nullptr;
    }
    if (!checkedBlock(block, "ring", __LINE__)) {
        m_ring.unlock();
        return nullptr;
    }
    return control();
}

bool ConduitFileImp::checkedBlock(CBurnerJobRecCmd* block, const char* what, int line)
{
    CBurnerJobRecCmd* cmd = control();
    if (!cmd) {
        fail(line, QStringLiteral("the %1 was asked of a stream without a control block").arg(QLatin1String(what)));
        return false;
    }
    *block = snapshot(cmd);
    // Checked against the attached ring, so a ring that is not attached fails here too.
    if (!isConsistent(*block, m_ring.size())) {
        fail(line, QStringLiteral("the control block of the stream '%1' does not describe its ring of %2 bytes: "
                                  "ring size %3, read position %4, write position %5, bytes held %6")
                       .arg(m_ring.key())
                       .arg(m_ring.size())
                       .arg(block->ringSize)
                       .arg(block->readPos)
                       .arg(block->writePos)
                       .arg(block->dataSize));
        return false;
    }
    return true;
}

void ConduitFileImp::fail(int line, const QString& what)
{
    m_problem = what.toLocal8Bit();
    WriteLogHeader("conduitfileimp", line);
    WriteLog("%s", m_problem.constData());
}

bool ConduitFileImp::waitForChange(unsigned seen, StreamWake::Side side, int wants)
{
    // A holder killed outright never stops the stream: its peer would wait for ever.
    if (m_wake.holderDied()) {
        fail(__LINE__, QStringLiteral("a holder of the stream '%1' ended without letting go of it").arg(m_ring.key()));
        return false;
    }
    if (!m_wake.wait(seen, side, wants, kPollMs))
        m_thread.MySleep(kPollMs);
    return true;
}

int ConduitFileImp::lockedCount(bool freeRoom)
{
    CBurnerJobRecCmd block;
    if (!lockBlock(&block))
        return -1;
    m_ring.unlock();
    return freeRoom ? block.ringSize - block.dataSize : block.dataSize;
}

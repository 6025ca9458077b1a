#include "streamwake.h"

#include <QByteArray>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr unsigned kMagic = 0x57414b31; // "WAK1": set last by the creator
constexpr int kHolderSlots = 16;
// Looking at other processes costs a system call each: often enough to end a wait on a dead peer
// well within a second, rarely enough to cost nothing.
constexpr int kHolderCheckMs = 200;

// The process is gone, or is a zombie that its parent has not reaped yet: either way it holds
// nothing any more. A process we may not signal still exists.
bool processGone(int pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    // "pid (name) S ...": the name may hold anything, the state follows its last parenthesis.
    const QByteArray stat(text, int(got));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return false;
    const char state = stat.at(close + 2);
    return state == 'Z' || state == 'X';
}

long futex(unsigned* word, int op, unsigned value, const timespec* timeout)
{
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

} // namespace

// Written by every process of the stream: each word is read and written whole, atomically.
struct StreamWake::Block {
    unsigned magic;
    unsigned sequence;  // the futex word: bumped after every change a waiting side may wait for
    unsigned sleepers;  // sides inside a futex wait, so that a change wakes only when somebody waits
    int wants[2];       // bytes (Reader) or free room (Writer) the waiting side needs to go on
    int holders[kHolderSlots]; // process ids of the objects that hold the stream; 0 is a free slot
};

StreamWake::StreamWake()
    : m_slot(-1)
    , m_holderDied(false)
{
}

StreamWake::~StreamWake()
{
    release();
}

bool StreamWake::create(const QString& streamKey)
{
    m_memory.setKey(streamKey + QStringLiteral("_wake"));
    if (!m_memory.create(sizeof(Block)))
        return false;
    Block* wake = static_cast<Block*>(m_memory.data());
    for (int& holder : wake->holders)
        __atomic_store_n(&holder, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&wake->sequence, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&wake->sleepers, 0u, __ATOMIC_RELAXED);
    for (int& wants : wake->wants)
        __atomic_store_n(&wants, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&wake->magic, kMagic, __ATOMIC_RELEASE);
    return claimSlot();
}

bool StreamWake::open(const QString& streamKey)
{
    m_memory.setKey(streamKey + QStringLiteral("_wake"));
    if (!m_memory.attach())
        return false;
    if (!block()) {
        // Not made by one of our streams: wait by polling.
        m_memory.detach();
        return false;
    }
    return claimSlot();
}

void StreamWake::release()
{
    Block* wake = block();
    if (wake && m_slot >= 0) {
        int mine = int(::getpid());
        __atomic_compare_exchange_n(&wake->holders[m_slot], &mine, 0, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_RELAXED);
    }
    m_slot = -1;
    m_memory.detach();
}

unsigned StreamWake::sequence() const
{
    const auto* wake = const_cast<StreamWake*>(this)->block();
    return wake ? __atomic_load_n(&wake->sequence, __ATOMIC_SEQ_CST) : 0;
}

void StreamWake::notify()
{
    if (Block* wake = block())
        bump(wake, true);
}

void StreamWake::notify(Side side, int available)
{
    if (Block* wake = block())
        bump(wake, available >= __atomic_load_n(&wake->wants[side], __ATOMIC_SEQ_CST));
}

// Paired with the sleeper, which stores what it wants and counts itself before its futex wait
// compares the sequence: either it sees the new sequence and does not sleep, or this sees it
// and what it wants. A side woken too early looks again and sleeps once more.
void StreamWake::bump(Block* wake, bool wakeSleepers)
{
    __atomic_add_fetch(&wake->sequence, 1u, __ATOMIC_SEQ_CST);
    if (wakeSleepers && __atomic_load_n(&wake->sleepers, __ATOMIC_SEQ_CST) != 0)
        futex(&wake->sequence, FUTEX_WAKE, INT_MAX, nullptr);
}

bool StreamWake::wait(unsigned seen, Side side, int wants, int timeoutMs)
{
    Block* wake = block();
    if (!wake)
        return false;
    const timespec timeout{timeoutMs / 1000, long(timeoutMs % 1000) * 1000000L};
    __atomic_store_n(&wake->wants[side], wants, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&wake->sleepers, 1u, __ATOMIC_SEQ_CST);
    futex(&wake->sequence, FUTEX_WAIT, seen, &timeout);
    __atomic_sub_fetch(&wake->sleepers, 1u, __ATOMIC_SEQ_CST);
    return true;
}

bool StreamWake::holderDied()
{
    Block* wake = block();
    if (!wake || m_holderDied)
        return m_holderDied;
    if (m_lastHolderCheck.isValid() && m_lastHolderCheck.elapsed() < kHolderCheckMs)
        return false;
    m_lastHolderCheck.start();
    const int self = int(::getpid());
    for (const int& slot : wake->holders) {
        const int pid = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
        // Anything but a plain process id (a group or every process to kill()) is not a holder.
        if (pid > 0 && pid != self && processGone(pid))
            m_holderDied = true;
    }
    return m_holderDied;
}

StreamWake::Block* StreamWake::block()
{
    if (!m_memory.isAttached() || m_memory.size() < qsizetype(sizeof(Block)))
        return nullptr;
    auto* wake = static_cast<Block*>(m_memory.data());
    return __atomic_load_n(&wake->magic, __ATOMIC_ACQUIRE) == kMagic ? wake : nullptr;
}

bool StreamWake::claimSlot()
{
    Block* wake = block();
    if (!wake)
        return false;
    for (int i = 0; i < kHolderSlots; ++i) {
        int none = 0;
        if (__atomic_compare_exchange_n(&wake->holders[i], &none, int(::getpid()), false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
            m_slot = i;
            return true;
        }
    }
    // Every slot taken: this holder goes unrecorded, and the stream works as before.
    return true;
}

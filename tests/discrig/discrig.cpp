/*
 * Keeps a JSON file that describes simulated disc drives, and times disc swaps against the
 * processes that watch it. DiscRig's edits go through rewrite(), which locks the file, parses it,
 * lets a function change the root object and writes it back in place. A count of disc changes per
 * drive makes a swap show even when the new disc equals the old one. SwapTiming puts the next disc
 * in while a WatcherHold keeps the watcher stopped, or after an observing watcher has reported the
 * old disc gone; in the first case burning() has to come before insertNext().
 */
#include "discrig.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "testsupport.h"

namespace {

const QString kDrives = QStringLiteral("drives");
const QString kDisc = QStringLiteral("disc");
const QString kTrayOpen = QStringLiteral("trayOpen");
const QString kDiscChanges = QStringLiteral("discChanges");

double countOf(const QJsonObject& drive)
{
    return drive.value(kDiscChanges).toDouble();
}

// A missing disc and a null one are the same: no disc.
QJsonValue discOf(const QJsonObject& drive)
{
    const QJsonValue disc = drive.value(kDisc);
    return disc.isUndefined() ? QJsonValue() : disc;
}

bool holdsDisc(const QJsonObject& drive)
{
    return drive.value(kDisc).isObject();
}

bool trayOpen(const QJsonObject& drive)
{
    return drive.value(kTrayOpen).toBool();
}

// The disc changes from `before` to `after`: another disc, and a tray that moved over a disc.
int changesBetween(const QJsonObject& before, const QJsonObject& after)
{
    // Taking the disc out while the tray opens counts 2, a swap with the tray unmoved 1, and
    // opening an empty tray 0.
    int changes = discOf(before) != discOf(after) ? 1 : 0;
    if (trayOpen(before) != trayOpen(after) && (holdsDisc(before) || holdsDisc(after)))
        ++changes;
    return changes;
}

// Holds a flock on the file for its own lifetime; closing the descriptor gives it up. A missing
// file is created empty, a symbolic link is refused, and O_CLOEXEC keeps the lock from living on
// in a program started meanwhile. fd() is -1 when opening or locking failed.
class FileLock {
public:
    FileLock(const QString& path, int operation)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (m_fd >= 0 && ::flock(m_fd, operation) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[16384];
    ssize_t got;
    while ((got = ::pread(fd, buffer, sizeof buffer, bytes.size())) > 0)
        bytes.append(buffer, int(got));
    return bytes;
}

} // namespace

DiscRig::DiscRig(const QString& drivesFile)
    : m_file(drivesFile)
{
}

// When edit returns false the file keeps its content. A file that is empty or not valid JSON
// reaches edit as an empty root.
bool DiscRig::rewrite(const std::function<bool(QJsonObject& root)>& edit)
{
    const FileLock lock(m_file, LOCK_EX);
    if (lock.fd() < 0)
        return false;
    QJsonObject root = QJsonDocument::fromJson(readAll(lock.fd())).object();
    for (const QJsonValue& drive : root.value(kDrives).toArray())
        m_highest = std::max(m_highest, countOf(drive.toObject()));
    if (!edit(root))
        return false;
    for (const QJsonValue& drive : root.value(kDrives).toArray())
        m_highest = std::max(m_highest, countOf(drive.toObject()));
    // In place: the file keeps its inode, so that a watcher of the file sees the change.
    const QByteArray bytes = QJsonDocument(root).toJson();
    // The lock is held across both steps, so a reader that takes the shared lock does not meet the
    // emptied file.
    return ::ftruncate(lock.fd(), 0) == 0 && ::pwrite(lock.fd(), bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
}

bool DiscRig::setDrives(const QJsonArray& drives, const QJsonArray& fail)
{
    return rewrite([&](QJsonObject& root) {
        const QJsonArray before = root.value(kDrives).toArray();
        QJsonArray after;
        for (int i = 0; i < drives.size(); ++i) {
            QJsonObject drive = drives.at(i).toObject();
            // A count given for a drive already listed stands only if it differs from the file's.
            // With 4 in the file, a drive given with 4 and another disc gets 5, one given with 9
            // keeps 9.
            const bool counted = drive.contains(kDiscChanges)
                                 && (i >= before.size() || countOf(drive) != countOf(before.at(i).toObject()));
            if (!counted) {
                // A drive beyond the old list starts above the highest count seen so far, so that
                // one taken away and added again does not repeat an old count: after 4 it gets 5.
                const double count = i < before.size()
                                         ? countOf(before.at(i).toObject()) + changesBetween(before.at(i).toObject(), drive)
                                         : (m_highest > 0 ? m_highest + 1 : 0);
                if (count > 0)
                    drive.insert(kDiscChanges, count);
            }
            after.append(drive);
        }
        // The root starts afresh, so an earlier fail list goes unless a new one is given.
        root = QJsonObject{{kDrives, after}};
        if (!fail.isEmpty())
            root.insert(QStringLiteral("fail"), fail);
        return true;
    });
}

QJsonObject DiscRig::drive(int index) const
{
    const FileLock lock(m_file, LOCK_SH);
    if (lock.fd() < 0)
        return {};
    return QJsonDocument::fromJson(readAll(lock.fd())).object().value(kDrives).toArray().at(index).toObject();
}

// Merges the fields into the disc that is there and leaves the change count alone, so a reader of
// the count sees no swap. Fails when the drive holds no disc.
bool DiscRig::changeDisc(int index, const QJsonObject& fields)
{
    return rewrite([&](QJsonObject& root) {
        QJsonArray drives = root.value(kDrives).toArray();
        if (index < 0 || index >= drives.size() || !holdsDisc(drives.at(index).toObject()))
            return false;
        QJsonObject drive = drives.at(index).toObject();
        QJsonObject disc = drive.value(kDisc).toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            disc.insert(it.key(), it.value());
        drive.insert(kDisc, disc);
        drives.replace(index, drive);
        root.insert(kDrives, drives);
        return true;
    });
}

bool DiscRig::change(int index, const std::function<void(QJsonObject&)>& edit)
{
    return rewrite([&](QJsonObject& root) {
        QJsonArray drives = root.value(kDrives).toArray();
        if (index < 0 || index >= drives.size())
            return false;
        const QJsonObject before = drives.at(index).toObject();
        QJsonObject after = before;
        edit(after);
        // Counted from before, so a count that edit set itself is overwritten.
        after.insert(kDiscChanges, countOf(before) + changesBetween(before, after));
        drives.replace(index, after);
        root.insert(kDrives, drives);
        return true;
    });
}

// Does not go through change(), which would count 0 for an equal disc in a closed tray. From a
// count of 7, a disc in the closed tray makes it 9, an empty or open tray 8.
bool DiscRig::insertDisc(int index, const QJsonValue& disc)
{
    return rewrite([&](QJsonObject& root) {
        QJsonArray drives = root.value(kDrives).toArray();
        if (index < 0 || index >= drives.size())
            return false;
        QJsonObject drive = drives.at(index).toObject();
        // The disc in the closed tray goes out first; the new one counts even when it looks the same.
        const double changes = (holdsDisc(drive) && !trayOpen(drive) ? 1 : 0) + 1;
        drive.insert(kTrayOpen, false);
        drive.insert(kDisc, disc);
        drive.insert(kDiscChanges, countOf(drive) + changes);
        drives.replace(index, drive);
        root.insert(kDrives, drives);
        return true;
    });
}

bool DiscRig::removeDisc(int index)
{
    return change(index, [](QJsonObject& drive) { drive.insert(kDisc, QJsonValue()); });
}

// Over a disc this counts one change and closeTray() another; repeating either adds nothing.
bool DiscRig::openTray(int index)
{
    return change(index, [](QJsonObject& drive) { drive.insert(kTrayOpen, true); });
}

bool DiscRig::closeTray(int index)
{
    return change(index, [](QJsonObject& drive) { drive.insert(kTrayOpen, false); });
}

WatcherHold::WatcherHold(pid_t watcher, const QString& drivesFile)
    : m_pid(watcher)
{
    if (m_pid <= 0) {
        m_error = QStringLiteral("no watcher process");
        return;
    }
    // Under the exclusive lock the watcher is not within a read of the file, and cannot enter
    // one: once stopped it holds no lock that the burn agent would wait for.
    const FileLock lock(drivesFile, LOCK_EX);
    if (lock.fd() < 0) {
        m_error = QStringLiteral("cannot lock %1: %2").arg(drivesFile, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (::kill(m_pid, SIGSTOP) != 0) {
        m_error = QStringLiteral("cannot stop %1: %2").arg(m_pid).arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Set before the wait, so that release() wakes the watcher again if the wait runs out.
    m_held = true;
    const QDeadlineTimer deadline(10000);
    char state = 0;
    // kill() may return before the process has stopped, so its state is polled for up to 10 s.
    while ((state = processState(m_pid)) != 'T' && state != 't' && !deadline.hasExpired())
        ::usleep(1000);
    if (state != 'T' && state != 't') {
        m_error = QStringLiteral("watcher %1 did not stop (state %2)").arg(m_pid).arg(QLatin1Char(state));
        release();
    }
}

WatcherHold::~WatcherHold()
{
    release();
}

void WatcherHold::release()
{
    if (m_held)
        ::kill(m_pid, SIGCONT);
    m_held = false;
}

SwapTiming::SwapTiming(Kind kind, DiscRig& discs, const QString& driveName)
    : m_kind(kind)
    , m_discs(discs)
    , m_goneLine(QStringLiteral("Device Name: %1;Disc Type: No Disc;").arg(driveName))
{
    if (m_kind == Held) {
        const QList<pid_t> watchers = childrenNamed(QStringLiteral("devmonitor"));
        if (watchers.size() == 1)
            m_watcher = watchers.first();
        else
            m_error = QStringLiteral("%1 device watchers run here, not one").arg(watchers.size());
        return;
    }
    // The drives file reaches it as it reaches the watcher under test: through the environment.
    m_observer.start(qEnvironmentVariable("TESSALY_STAGE_DIR") + QStringLiteral("/bin/devmonitor"), QStringList());
    QByteArray said;
    // Waits for the observer's word that it watches, since a disc leaving before that could go
    // unreported. The text is gathered across reads because it may arrive in pieces.
    m_error = waitUntil(QStringLiteral("the observing watcher to watch"),
                        [&] {
                            said += m_observer.readAllStandardError();
                            return said.contains("watching");
                        },
                        [&] { return QString::fromLocal8Bit(said) + m_observer.errorString(); }, 30);
}

SwapTiming::~SwapTiming()
{
    // Comes first, so that a stopped watcher does not stay so while the observer is being ended.
    // With Held no observer was started, and ending it does nothing.
    m_hold.reset();
    m_observer.kill();
    m_observer.waitForFinished();
}

// Can be called repeatedly during a burn: an existing hold is kept until insertNext() lets it go.
void SwapTiming::burning()
{
    if (m_kind == Held && !m_hold)
        m_hold = std::make_unique<WatcherHold>(m_watcher, m_discs.file());
}

QString SwapTiming::insertNext(const QJsonValue& disc)
{
    ++m_swaps;
    QString failure;
    if (m_kind == Held && !(m_hold && m_hold->isHeld())) {
        failure = QStringLiteral("the watcher was not held: ") + (m_hold ? m_hold->error() : QStringLiteral("no burn progress"));
    } else if (m_kind == Apart) {
        // Compares totals over all swaps, so a report that came early still counts: the second
        // swap needs two in all.
        failure = waitUntil(QStringLiteral("a watcher's report of the disc's going"),
                            [this] {
                                while (m_observer.canReadLine()) {
                                    if (m_observer.readLine().startsWith(m_goneLine.toUtf8()))
                                        ++m_goneSeen;
                                }
                                return m_goneSeen >= m_swaps;
                            },
                            [this] { return QStringLiteral("%1 reports for %2 swaps").arg(m_goneSeen).arg(m_swaps); }, 30);
    }
    if (failure.isEmpty() && !m_discs.insertDisc(0, disc))
        failure = QStringLiteral("the disc could not go in");
    // Let go after the insert, so that a held watcher wakes to the finished swap. A failure lets
    // it go too.
    m_hold.reset();
    return failure;
}

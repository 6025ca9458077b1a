#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

#include <sys/types.h>

// Processes events until `done` holds or `seconds` pass. Empty when it held; else a sentence that
// says what was awaited and what `seen` gave last.
QString waitUntil(const QString& what, const std::function<bool()>& done, const std::function<QString()>& seen,
                  int seconds);

// In a test function: fails it with `failure`, a sentence that says what went wrong, unless that is
// empty.
#define VERIFY_NO_FAILURE(failure)                                                                     \
    do {                                                                                               \
        const QString failure_ = (failure);                                                            \
        QVERIFY2(failure_.isEmpty(), qPrintable(failure_));                                           \
    } while (false)

// In a test function: fails it, saying what was awaited and what was seen last, unless
// `condition` holds within `seconds`.
#define WAIT_UNTIL(what, condition, seen, seconds)                                                     \
    VERIFY_NO_FAILURE(waitUntil((what), [&] { return bool(condition); }, [&] { return QString(seen); }, (seconds)))

// A child of this process as /proc shows it.
struct ChildProcess {
    pid_t pid = 0;
    QString command;  // the name the system gives it, the executable's file name cut short
    char state = 0;   // the scheduler's letter: R, S, T, ... and Z for one not yet waited for
};

// Every child of this process, those not yet waited for included.
QList<ChildProcess> childrenOfThisProcess();
// Each as "<pid> <command>", to compare and to show.
QStringList described(const QList<ChildProcess>& children);
// Every child of this process described so.
QStringList childProcesses();
// The ids of the children running `command` that have not ended.
QList<pid_t> childrenNamed(const QString& command);
// The scheduler's letter for process `pid` (R, S, T, ...), or 0 when it is gone.
char processState(qint64 pid);

// Another user who can write a folder, swapping two of its names for each other as fast as the
// kernel lets them (an atomic exchange), on a thread of its own: whatever a walk checked under one
// name may, at any moment, be the other.
class NameSwapper {
public:
    NameSwapper(const QString& folder, const QString& first, const QString& second);
    ~NameSwapper();
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    int swaps() const { return m_swaps; }
    // Waits until the names have been swapped at least once; false when they never could be.
    bool waitForFirstSwap() const;

private:
    void swapUntilStopped();

    int m_folderFd;
    QByteArray m_first;
    QByteArray m_second;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_gaveUp{false};
    std::atomic<int> m_swaps{0};
    std::thread m_thread;
};

// Whether a race against a NameSwapper runs once more after `runsDone` runs: at least `least`, and
// on until a swap has `landed` where the test needs one, up to ten times as many. A test that
// ends with none landed has not tried what it tests, and fails.
bool raceRunsOn(int runsDone, int least, bool landed);

// Every entry below `folder` with what it holds, to show that nothing there was touched.
QStringList treeSnapshot(const QString& folder);

// A desktop locale that writes a decimal comma, for the tests of the programs whose numbers we read.
inline constexpr char kDecimalCommaLocale[] = "de_DE.UTF-8";

// Whether the system has `locale`. One it lacks falls back to C, which writes a decimal point
// anyway: a test of the number format would pass under it for nothing.
bool systemHasLocale(const QByteArray& locale);

// `environment` as a desktop session hands it to a program it starts: LANG alone chooses the locale.
QProcessEnvironment desktopEnvironment(const QByteArray& locale,
                                       QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

// In a test function: fails it unless the system has `locale`.
#define VERIFY_SYSTEM_HAS_LOCALE(locale)                                                               \
    QVERIFY2(systemHasLocale(locale),                                                                  \
             qPrintable(QString::fromLatin1(locale) + QStringLiteral(" is missing: run scripts/install-deps")))

// The user that tests give files, links and processes of another user to: nobody.
constexpr uid_t kAnotherUser = 65534;

// Another user's process, doing `act` over and over until it is destroyed: what it makes is that
// user's, and what it may do is what the kernel lets that user do (only root can start it). It
// runs in a child made by fork() of a process with threads, so `act` makes system calls only,
// allocates nothing, and reaches folders through descriptors opened before: their ancestors need
// not be open to that user. `act` says whether it changed something; those changes are counted.
class AnotherUsersProcess {
public:
    explicit AnotherUsersProcess(std::function<bool()> act);
    ~AnotherUsersProcess();
    AnotherUsersProcess(const AnotherUsersProcess&) = delete;
    AnotherUsersProcess& operator=(const AnotherUsersProcess&) = delete;

    int actions() const;
    // Waits until `act` has changed something `count` times; false when it stopped getting anywhere.
    bool waitForActions(int count) const;

private:
    struct Shared;
    Shared* m_shared = nullptr;
    pid_t m_pid = -1;
};

// Runs `act` once in another user's process, as above; whether it said it succeeded.
bool asAnotherUser(const std::function<bool()>& act);

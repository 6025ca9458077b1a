#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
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
// The id of a process that has ended, as one killed with a run leaves its id behind; 0 when none
// could be started.
qint64 endedProcessId();

// How another user's moves come: as fast as they can, racing the test (Free), or one at a time
// when the test asks for one (Stepped), at the step of the code under test that it guards.
enum class Pace { Free, Stepped };

// Another user who can write a folder, swapping two of its names for each other (an atomic
// exchange): Free, as fast as the kernel lets it on a thread of its own, so that whatever a walk
// checked under one name may, at any moment, be the other; Stepped, once each time swapNow() is
// called.
class NameSwapper {
public:
    NameSwapper(const QString& folder, const QString& first, const QString& second, Pace pace = Pace::Free);
    ~NameSwapper();
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    int swaps() const { return m_swaps; }
    // Waits until the names have been swapped at least once; false when they never could be.
    bool waitForFirstSwap() const;
    // Swaps the names once, now; whether they could be.
    bool swapNow();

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

// How long a race runs at most without its event, and how long of that it races freely where the
// process may use more than one processor.
inline constexpr int kRaceSeconds = 60;
inline constexpr int kFreeRaceSeconds = 10;

// Whether a race against a NameSwapper runs once more after `runsDone` runs: at least `least`, and
// on until a swap has `landed` where the test needs one, within kRaceSeconds from the first run. A
// test that ends with none landed has not tried what it tests, and fails.
bool raceRunsOn(int runsDone, int least, bool landed);

// A race against another user's moves, run at least `leastRuns` times and on until its event has
// happened, within kRaceSeconds. Where the free race cannot meet a window of a few microseconds
// (one processor: the two sides take turns only where the scheduler preempts one), or has had
// kFreeRaceSeconds without the event, its runs are stepped until it happens: the test puts the
// other user's move at the step it guards (BeforeCall), and still checks that the event happened.
//   for (Race race(150); race.runsOn(landed > 0);) { ... race.stepped() ... }
class Race {
public:
    explicit Race(int leastRuns);

    // Whether to run once more, `landed` telling whether the event has happened so far; counts the
    // run it allows.
    bool runsOn(bool landed);
    // Whether the run allowed last is to be stepped; a run for which it was asked, and said so,
    // counts as stepped.
    bool stepped();
    int runs() const { return m_runs; }
    // The runs made, and how many of them stepped: "300 runs (12 stepped)".
    QString summary() const;

private:
    int m_least;
    qint64 m_freeMs;
    QElapsedTimer m_clock;
    int m_runs = 0;
    int m_steppedRuns = 0;
    bool m_stepping = false;
    bool m_thisRunStepped = false;
};

// The processors this process may run on (its affinity), as the scheduler sees them.
int processorsOfThisProcess();

// A call of the code under test on a name in a folder that the test wraps at link time
// (tessaly_test_wrap_calls(<target> <call>...) in CMake, for mkdirat, openat and unlinkat): while
// a BeforeCall lives, each such call this process makes first runs `before` with the call's name,
// its folder and its name, on the thread that makes it. Calls made by `before` itself, or by a
// forked child, go straight through. One at a time.
class BeforeCall {
public:
    using Step = std::function<void(const char* call, int folderFd, const char* name)>;
    explicit BeforeCall(Step before);
    ~BeforeCall();
    BeforeCall(const BeforeCall&) = delete;
    BeforeCall& operator=(const BeforeCall&) = delete;

    // For the wraps: runs the living BeforeCall's step, if any.
    static void step(const char* call, int folderFd, const char* name);

private:
    Step m_before;
    qint64 m_process;
};

// Runs `act` on a thread of its own, in a mount namespace of its own where /proc is an empty
// folder: nothing can be read from it there. That thread has a current folder of its own, so `act`
// may change it. False, `act` not run, where /proc cannot be hidden (only root may).
bool withoutProc(const std::function<void()>& act);

// A mount made for a test: `source` mounted again at `place` (a bind mount), or an empty file
// system over `place` when `source` is empty.
struct MountStep {
    QString source;
    QString place;
};

// Runs `act` in a child process with a mount namespace of its own, made with `mounts` in order,
// and gives back what `act` gave: the mounts go with the child, and nothing else sees them. Root
// makes them as it is; an ordinary user inside a user namespace of its own, where the kernel lets
// one be made, in which it keeps its ids (what root owns shows as nobody's). Nothing when the
// namespace or a mount could not be made. The child is made by fork(): `act` runs on its one
// thread.
std::optional<QByteArray> withMounts(const QList<MountStep>& mounts, const std::function<QByteArray()>& act);

// Whether `folderFd` is the folder at `path`, the same inode.
bool isFolder(int folderFd, const QString& path);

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

// Another user's process, doing `act` over and over until it is destroyed (Free), or until it
// has changed something each time moveNow() asks (Stepped): what it makes is that user's, and
// what it may do is what the kernel lets that user do (only root can start it). It runs in a child
// made by fork() of a process with threads, so `act` makes system calls only, allocates nothing,
// and reaches folders through descriptors opened before: their ancestors need not be open to that
// user. `act` says whether it changed something; those changes are counted.
class AnotherUsersProcess {
public:
    explicit AnotherUsersProcess(std::function<bool()> act, Pace pace = Pace::Free);
    ~AnotherUsersProcess();
    AnotherUsersProcess(const AnotherUsersProcess&) = delete;
    AnotherUsersProcess& operator=(const AnotherUsersProcess&) = delete;

    int actions() const;
    // Waits until `act` has changed something `count` times; false when it stopped getting anywhere.
    bool waitForActions(int count) const;
    // Stepped: lets it act until it has changed something once more, and waits for that, within
    // `seconds`; whether it did.
    bool moveNow(int seconds = 10) const;

private:
    struct Shared;
    Shared* m_shared = nullptr;
    pid_t m_pid = -1;
};

// Runs `act` once in another user's process, as above; whether it said it succeeded.
bool asAnotherUser(const std::function<bool()>& act);

// A folder in which to make what another user is to reach: the temporary folder when that user
// can pass every folder above it, else the system's (a test's temporary folder lies in its build,
// which may be in a checkout only its user can enter).
QString temporaryFolderAnotherUserCanReach();

// A copy of `program`, with the libraries that lie beside it, in `folder`, which is made and left
// passable, so that another user can run it: the build may be where that user cannot enter. The
// copy's path; empty when it cannot be made.
QString programAnotherUserCanRun(const QString& program, const QString& folder);

// How the program names the tests' other user: by login name, else "uid <id>".
QString anotherUsersName();

// A fresh folder for one test that every other user can reach and search (0755 inside
// temporaryFolderAnotherUserCanReach()): a test's own temporary folder is 0700, and a folder no
// other user can search closes to them all that lies below it. Invalid when it cannot be made.
std::unique_ptr<QTemporaryDir> folderOthersCanReach();

// While it lives, this process acts as the tests' other user, an ordinary one (its effective user
// and groups, for every thread): the kernel's access checks are then that user's, where root's
// pass them all. What the test makes meanwhile is that user's. Only root can take it on; isActing()
// says whether it did. It puts root back when it goes.
class ActingAsAnotherUser {
public:
    ActingAsAnotherUser();
    ~ActingAsAnotherUser();
    ActingAsAnotherUser(const ActingAsAnotherUser&) = delete;
    ActingAsAnotherUser& operator=(const ActingAsAnotherUser&) = delete;
    bool isActing() const { return m_acting; }

private:
    bool m_wasRoot = false;
    bool m_acting = false;
    QList<gid_t> m_groups;
};

// One entry of a POSIX access list: the tag as the kernel numbers them (2 a named user, 4 the owning
// group, 8 a named group, 16 the mask), the permission bits (4 read, 2 write, 1 search), the id.
struct AccessEntry {
    int tag = 0;
    int permissions = 0;
    uint id = 0;
};
inline constexpr int kNamedUserEntry = 2;
inline constexpr int kNamedGroupEntry = 8;
inline constexpr int kMaskEntry = 16;

// Gives `path` an access list as setfacl would: its owner, owning group and other entries from its
// mode, and `entries` besides (with a mask when they have none: the union of the group class).
bool setAccessList(const QString& path, const QList<AccessEntry>& entries);

// Our main group when it holds nobody else, as a user's own group does; -1 when it does.
gid_t ownGroup();
// A group of the machine's that names a member other than us; -1 when there is none.
gid_t groupWithAnotherMember();
// The main group of the tests' other user.
gid_t anotherUsersMainGroup();
// A group id the group database has no entry for.
gid_t groupWithoutEntry();
// A user other than us, root and the tests' other user, that the user database knows; -1 when none.
uid_t yetAnotherUser();

// Runs `act` on a thread of its own whose root folder is `folder`: a folder right under "/" is then
// one below `folder`. False, `act` not run, where that cannot be (only root may).
bool withRootAt(const QString& folder, const std::function<void()>& act);

// How chmod, fchmod and fchmodat answer on a stick whose modes its mount fixes: as the kernel's FAT
// and exFAT drivers do (AsFat: EPERM for a change of the read or search bits; one of the write bits
// alone goes through, as the read-only attribute takes it), or as a FUSE FAT without chmod
// (WithoutChmod: ENOSYS for every call).
enum class ChmodAnswer { AsFat = 1, WithoutChmod };

// While it lives, the chmod calls on `folder` and what lies in it answer as `answer` says; the
// rest go to libc. They are this executable's own, found before libc's by every object of the
// process, the shared libraries' too. One at a time.
class ModesFixedIn {
public:
    ModesFixedIn(const QString& folder, ChmodAnswer answer);
    ~ModesFixedIn();
    ModesFixedIn(const ModesFixedIn&) = delete;
    ModesFixedIn& operator=(const ModesFixedIn&) = delete;
};

// A stick of the test's own as a desktop mounts it: a small NTFS image through ntfs-3g (uid=, gid=,
// windows_names), or exFAT through exfat-fuse (uid=, gid=, dmask=022), both showing modes the mount
// fixes. It lies in a folder only we can enter (OnlyUs), or in one every other user can reach
// (Others). isValid() is false, with why(), where it cannot be mounted (not root, no /dev/fuse, no
// loop device, the tools missing). Unmounted when it goes, whatever the test did.
class FuseStick {
public:
    enum Kind { Ntfs, Exfat };
    enum Reach { OnlyUs, Others };
    explicit FuseStick(Kind kind, Reach reach = OnlyUs);
    ~FuseStick();
    FuseStick(const FuseStick&) = delete;
    FuseStick& operator=(const FuseStick&) = delete;

    bool isValid() const { return m_mounted; }
    QString why() const { return m_why; }
    // The stick's root.
    QString path() const { return m_path; }
    static QString kindName(Kind kind);

private:
    std::unique_ptr<QTemporaryDir> m_place;
    QString m_path;
    QString m_loop;
    QString m_why;
    bool m_mounted = false;
};

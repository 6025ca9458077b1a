#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "agentrig.h"
#include "iburnerjob.h"
#include "idevicemanager.h"
#include "testsupport.h"

struct JobDeleter {
    void operator()(IBurnerJob* job) const { job->Release(); }
};
using JobPtr = std::unique_ptr<IBurnerJob, JobDeleter>;

// Records a job's messages and answers its questions from a script, in order. A question the
// script does not expect is recorded as unexpected and answered 0.
class JobRecorder : public IBurnerJobCallBack {
public:
    struct Record {
        int kind;
        int value;
        qint64 postedMs = 0;          // since the recorder was made
    };
    struct Answer {
        int question;
        int answer;                  // given with SetReturn; kNoAnswer gives none
        std::function<void()> before; // runs on the job's thread before the answer
    };
    static constexpr int kNoAnswer = -1000;

    explicit JobRecorder(IBurnerJob* job) : m_job(job)
    {
        m_clock.start();
        job->Register(this);
    }

    void expect(int question, int answer, std::function<void()> before = {})
    {
        m_script.append({question, answer, std::move(before)});
    }
    // Runs on the job's thread when a message of `kind` is posted.
    void onPost(int kind, std::function<void(int value)> action) { m_postActions.append({kind, std::move(action)}); }

    int Message(int, const wchar_t*) override { return 0; }
    int postMessage(int msgId, int kind, int value) override;
    int sendMessage(int msgId, int kind, int value) override;

    // Processes events until the job's end message (kinds 1, 2, 16, 17) arrived; a warning says
    // which messages came when it does not.
    bool waitForEnd(int timeoutMs = 60000);
    QList<Record> messages() const { return m_messages; }
    QList<int> kinds() const;
    QList<int> valuesOf(int kind) const;
    QList<int> questions() const { return valuesOf(BurnMsg_Question); }
    bool hasEnded() const;
    Record end() const;
    QString problems() const { return m_problems.join(QLatin1Char('\n')); }
    // Where the count of bytes written came sooner than minimumMs after the one before without
    // a change of the percent with it; empty when it never did.
    QString bytesPostedTooOften(qint64 minimumMs) const;
    int scriptLeft() const { return int(m_script.size()); }

private:
    IBurnerJob* m_job;
    QElapsedTimer m_clock;
    QList<Answer> m_script;
    QList<QPair<int, std::function<void(int)>>> m_postActions;
    QList<Record> m_messages;
    QStringList m_problems;
};

// The staged programs and the simulated drives the jobs run on: the burn agent and the tools are
// found in the application folder, and the drives file lies in the rig's folder.
class JobEnvironment {
public:
    JobEnvironment();
    ~JobEnvironment();

    AgentRig& rig() { return m_rig; }
    // The device manager, which has scanned the drives of the last setDisc.
    IDeviceManager* manager() const { return m_manager; }
    // One DVD writer "ACME Writer 9000 via usb" holding `disc` (null: no disc).
    void setDisc(const QJsonValue& disc);
    static QString driveName() { return QStringLiteral("ACME Writer 9000 via usb"); }
    // Points the application folder at `folder` (the staged one by default).
    static void setAppFolder(const QString& folder);
    static QString stagedBin();

private:
    AgentRig m_rig;
    IDeviceManager* m_manager = nullptr;
};

// A folder of `files` files of pseudo-random bytes, `bytes` each, named file0.bin, file1.bin, ...
void makeFolder(const QString& path, int files, qint64 bytes);
// The file names isoinfo lists in an image (upper-case ISO-9660 names without versions).
QStringList isoFileNames(const QString& image);
// Shared-memory segments this process created.
QStringList ownSegments();
// The error log this process wrote (both of its files).
QString errorLog();
// Sets the working folder for its life, and sets the old one back.
class WorkingFolder {
public:
    explicit WorkingFolder(const QString& folder) : m_previous(QDir::currentPath()) { m_ok = QDir::setCurrent(folder); }
    ~WorkingFolder() { QDir::setCurrent(m_previous); }
    bool isValid() const { return m_ok; }

private:
    QString m_previous;
    bool m_ok = false;
};

/*
 * Records what a burn job reports, answers its questions and gives it simulated drives to work on,
 * with helpers that make input folders and inspect the results. The job calls postMessage and
 * sendMessage, which both append to m_messages; the query methods only read that list. Answers
 * queued with expect() are used up by sendMessage from the front. JobEnvironment sets the
 * environment variables first and then creates the device manager, and setDisc must describe a
 * drive before a job can burn to it.
 */
#include "jobrig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include "appfolder.h"
#include "writelog.h"

// Stamps the message with the recorder's clock, then runs the actions registered for this kind in
// the order they were added. The job waits for them, as they run inside its call.
int JobRecorder::postMessage(int, int kind, int value)
{
    m_messages.append({kind, value, m_clock.elapsed()});
    for (const auto& action : m_postActions) {
        if (action.first == kind)
            action.second(value);
    }
    return 0;
}

int JobRecorder::sendMessage(int, int kind, int value)
{
    // Sent messages carry no time, so their postedMs stays 0.
    m_messages.append({kind, value});
    if (kind != BurnMsg_Question)
        return 0;
    // Only the front of the script is compared. With A and B expected, asking B first is noted as
    // a problem and A stays at the front.
    if (m_script.isEmpty() || m_script.first().question != value) {
        m_problems << QStringLiteral("unexpected question %1").arg(value);
        return 0;
    }
    // The entry leaves the script before its action runs, so scriptLeft() no longer counts it by
    // then.
    const Answer answer = m_script.takeFirst();
    if (answer.before)
        answer.before();
    // The answer reaches the job through SetReturn; the return value is 0 on every path.
    if (answer.answer != kNoAnswer)
        m_job->SetReturn(answer.answer);
    return 0;
}

bool JobRecorder::hasEnded() const
{
    // end() gives kind -1 when no end message has come, and the real end kinds are positive.
    return end().kind >= 0;
}

JobRecorder::Record JobRecorder::end() const
{
    // The first end message wins; a second one would show only in messages() and kinds().
    for (const Record& message : m_messages) {
        switch (message.kind) {
        case BurnMsg_Done: case BurnMsg_Failed: case BurnMsg_CheckEnd: case BurnMsg_Stopped:
            return message;
        default:
            break;
        }
    }
    return {-1, 0};
}

bool JobRecorder::waitForEnd(int timeoutMs)
{
    // waitUntil gives an empty text on success. Its limit is in whole seconds, so 60000 ms becomes
    // 60 and a timeout below 1000 ms becomes 0.
    const QString failure = waitUntil(QStringLiteral("the job's end"), [this] { return hasEnded(); },
                                      [this] {
                                          QStringList seen;
                                          for (const Record& message : m_messages)
                                              seen << QStringLiteral("%1:%2").arg(message.kind).arg(message.value);
                                          return QStringLiteral("messages (kind:value) ") + seen.join(QLatin1Char(' '));
                                      },
                                      timeoutMs / 1000);
    if (!failure.isEmpty())
        qWarning("%s", qPrintable(failure));
    return failure.isEmpty();
}

QList<int> JobRecorder::kinds() const
{
    QList<int> kinds;
    for (const Record& message : m_messages)
        kinds << message.kind;
    return kinds;
}

// Reports only the first pair that is too close. With a minimum of 100 ms and counts at 0, 40 and
// 90 ms, where the one at 40 comes with a percent, the second is excused but the third is
// reported: it is measured from 40, not from 0.
QString JobRecorder::bytesPostedTooOften(qint64 minimumMs) const
{
    const Record* previous = nullptr;
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        const Record& message = m_messages.at(i);
        if (message.kind != BurnMsg_KiBWritten)
            continue;
        // A new percent is posted right after the count it comes with.
        const bool withPercent = i + 1 < m_messages.size() && m_messages.at(i + 1).kind == BurnMsg_Percent;
        if (previous && !withPercent && message.postedMs - previous->postedMs < minimumMs)
            return QStringLiteral("%1 KiB posted %2 ms after %3 KiB")
                .arg(message.value)
                .arg(message.postedMs - previous->postedMs)
                .arg(previous->value);
        previous = &message;
    }
    return QString();
}

QList<int> JobRecorder::valuesOf(int kind) const
{
    QList<int> values;
    for (const Record& message : m_messages) {
        if (message.kind == kind)
            values << message.value;
    }
    return values;
}

JobEnvironment::JobEnvironment()
{
    // m_rig is a member and so already exists here. Both variables are in place before Create
    // runs.
    qputenv(qPrintable(AgentRig::settingsVariable()), m_rig.path(QStringLiteral("discrecording.ini")).toLocal8Bit());
    setAppFolder(stagedBin());
    m_manager = IDeviceManager::Create();
}

JobEnvironment::~JobEnvironment()
{
    // The manager is released while the rig still exists, since members are destroyed after this
    // body.
    m_manager->Release();
    qunsetenv(qPrintable(AgentRig::settingsVariable()));
}

void JobEnvironment::setDisc(const QJsonValue& disc)
{
    // Read before the drives change: the manager is told to scan only if it listed no burner until
    // now.
    const bool known = m_manager->GetBurnerInfoCount() > 0;
    m_rig.setDrives(QJsonArray{AgentRig::dvdWriter(disc, m_rig.path(QStringLiteral("burned.iso")))});
    if (!known)
        m_manager->UpdateDriver();
}

void JobEnvironment::setAppFolder(const QString& folder)
{
    // The variable belongs to the whole process, so the folder holds until the next call and is
    // inherited by programs started afterwards.
    qputenv(AppFolder::kOverrideVariable, folder.toLocal8Bit());
}

QString JobEnvironment::stagedBin()
{
    return qEnvironmentVariable("TESSALY_STAGE_DIR") + QStringLiteral("/bin");
}

void makeFolder(const QString& path, int files, qint64 bytes)
{
    QDir().mkpath(path);
    // The fixed seed gives the same bytes on every run, while one generator for all files makes
    // them differ from each other.
    QRandomGenerator random(7);
    for (int i = 0; i < files; ++i) {
        QFile file(QStringLiteral("%1/file%2.bin").arg(path).arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return;
        QByteArray block(64 * 1024, Qt::Uninitialized);
        // The last block is cut to size: 300000 bytes are four blocks of 65536 and one write of
        // 37856.
        for (qint64 done = 0; done < bytes; done += block.size()) {
            random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block.constData(), qMin<qint64>(block.size(), bytes - done));
        }
    }
}

QStringList isoFileNames(const QString& image)
{
    QProcess isoinfo;
    isoinfo.start(QStringLiteral("isoinfo"), {QStringLiteral("-f"), QStringLiteral("-i"), image});
    // A tool that is absent, too slow or failing gives an empty list, which no comparison with
    // expected names can match.
    if (!isoinfo.waitForFinished(60000) || isoinfo.exitCode() != 0)
        return {};
    QStringList names;
    for (QString line : QString::fromLatin1(isoinfo.readAllStandardOutput()).split(QLatin1Char('\n'),
                                                                                     Qt::SkipEmptyParts)) {
        // Cuts the version, so "/BDMV/STREAM/FILE0.BIN;1" loses its ";1"; folder names have none
        // and stay whole.
        line = line.section(QLatin1Char(';'), 0, 0);
        names << line;
    }
    // Sorted so that tests need not know the order inside the image.
    names.sort();
    return names;
}

QStringList ownSegments()
{
    QProcess ipcs;
    ipcs.start(QStringLiteral("ipcs"), {QStringLiteral("-m"), QStringLiteral("-p")});
    // Returns a text rather than an empty list, which would read as "no segments left".
    if (!ipcs.waitForFinished(10000))
        return {QStringLiteral("ipcs did not run")};
    QStringList own;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& line : QString::fromLatin1(ipcs.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // simplified() reduces the column padding to single spaces. The title line drops out by
        // itself, as its third word is not this process's number.
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        // shmid owner cpid lpid
        if (fields.size() >= 4 && fields.at(2) == self)
            own << line.simplified();
    }
    return own;
}

QString errorLog()
{
    const QString first = WriteLogPath();
    QString text;
    // The second path is derived from the first and relies on ".1.log" being in it. A file that
    // cannot be opened adds nothing.
    for (const QString& path : {first, QString(first).replace(QStringLiteral(".1.log"), QStringLiteral(".2.log"))}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

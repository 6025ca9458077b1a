/*
 * Sets up simulated drives by writing a settings file and a drives file into a temporary folder,
 * then exporting the settings path in an environment variable. Processes started afterwards
 * inherit that variable, and processesOf() later finds them by the same value. The static builders
 * make the JSON that setDrives() puts in the drives file, and drive() reads a drive back through
 * the shared DiscRig.
 */
#include "burnrig.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include "testsupport.h"

namespace {

constexpr char kSettingsVariable[] = "TESSALY_DISCRECORDING";

} // namespace

// The drives file path comes from m_folder, so m_folder must stay declared before m_discs. An
// empty drives file is in place before the variable is exported.
BurnRig::BurnRig()
    : m_discs(path(QStringLiteral("drives.json")))
{
    QFile settings(path(QStringLiteral("discrecording.ini")));
    if (settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
        settings.write("[drives]\nbackend=simulated\nsimulated=drives.json\n");
    settings.close();
    setDrives(QJsonArray());
    qputenv(kSettingsVariable, QFile::encodeName(settings.fileName()));
}

void BurnRig::setDrives(const QJsonArray& drives)
{
    // A failed QVERIFY here records the failure and leaves only this helper; the calling test runs
    // on.
    QVERIFY(m_discs.setDrives(drives));
}

QJsonObject BurnRig::drive(int index) const
{
    return m_discs.drive(index);
}

QString BurnRig::writerName(const QString& product, const QString& bus)
{
    return QStringLiteral("TESSALY ") + product + QStringLiteral(" via ") + bus;
}

QJsonObject BurnRig::dvdWriter(const QString& product, const QJsonValue& disc, const QString& output)
{
    QJsonObject drive{{"vendor", "TESSALY"},
                      {"product", product},
                      {"bus", "atapi"},
                      {"writes", QJsonArray{"DVD-R", "DVD-RW", "DVD+R", "DVD+RW", "DVD+R DL"}},
                      {"maxWriteSpeed", 22160},
                      {"disc", disc}};
    if (!output.isEmpty())
        drive.insert("output", output);
    return drive;
}

// A blank disc is also marked appendable, and a written one is neither.
QJsonObject BurnRig::disc(const QString& type, bool blank, qint64 blocks)
{
    return QJsonObject{{"type", type},
                       {"blank", blank},
                       {"appendable", blank},
                       {"blocks", double(blocks)},
                       {"speeds", QJsonArray{22160, 11080, 5540}}};
}

QString BurnRig::makeDvdFolder(const QString& name, qint64 payloadBytes) const
{
    // Recipe: one sub-folder with a file of pseudo-random bytes. Not named VIDEO_TS: the image tool
    // would read such a folder's IFO files to order the image, and the front end burns any folder.
    const QString folder = path(name);
    QDir().mkpath(folder + QStringLiteral("/DATA"));
    QFile vob(folder + QStringLiteral("/DATA/PAYLOAD.BIN"));
    if (!vob.open(QIODevice::WriteOnly))
        return QString();
    // The fixed seed gives the same bytes in every run.
    QRandomGenerator random(7);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    // The last block is cut to fit: 100000 bytes are written as 65536 and then 34464. fillRange()
    // counts 32-bit words, hence the division by 4.
    for (qint64 done = 0; done < payloadBytes; done += block.size()) {
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        vob.write(block.constData(), qMin<qint64>(block.size(), payloadBytes - done));
    }
    return folder;
}

QStringList processesOf(const BurnRig& rig)
{
    const QByteArray marker = QByteArray(kSettingsVariable) + '=' + QFile::encodeName(rig.path("discrecording.ini"));
    QStringList found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Names that are not numbers, such as "self", convert to 0 and are dropped here.
        if (pid == self || pid.toInt() <= 0)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // A process may end after the listing or belong to another user; either way it is passed
        // over.
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        // Entries are separated by NUL bytes and compared whole, so a longer path with the same
        // beginning does not match.
        if (!environ.readAll().split('\0').contains(marker))
            continue;
        // A zombie has ended; only its parent's reaping is left.
        if (processState(pid.toLongLong()) == 'Z')
            continue;
        // If the process ends before its name can be read, its pid stands in for the name.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        found.append(comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : pid);
    }
    return found;
}

/*
 * Serves the engine with settings lookups, a rotating debug log, file checks and text helpers,
 * mostly as static functions that look at the disk anew on each call. Log() asks the settings
 * first, formats the line and passes it to LogLine(), which appends it under a mutex to a file in
 * a held private folder and renames that file once it has grown past its limit. The temporary path
 * is the exception: it is kept in one shared instance under a mutex of its own. LogEngineFailure()
 * writes through WriteLog instead of the debug log.
 */
#include "utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appfolder.h"
#include "plistsettings.h"
#include "privatefolder.h"
#include "writelog.h"
#include "writewhole.h"

namespace {

constexpr int kLogBufferSize = 1024;
// A file of 100 KiB or more is rotated after the line that made it so.
constexpr qint64 kDebugLogRotateAbove = 102399;
// A whole audio sector of 2352 bytes, with 180 bytes added to each file.
constexpr qint64 kAudioSector = 2352;
// 2351 to round up to a whole sector, plus the 180 added bytes.
constexpr qint64 kAudioSectorRoundUp = 2531;

QMutex& debugLogMutex()
{
    static QMutex mutex;
    return mutex;
}

const char* const kDebugLogName = "burnlogtest.1.log";

// The older file's name: the current one's last "1" made a "2".
QByteArray olderName(QByteArray name)
{
    // The name must hold a "1". Searching from the end leaves one in the folder part, as in
    // "/tmp/user1", untouched.
    name[name.lastIndexOf('1')] = '2';
    return name;
}

// Appends the bytes to the file `name` in the folder held at `folderFd`; the file's size
// afterwards, or -1.
qint64 appendToLog(int folderFd, const QByteArray& name, const QByteArray& bytes)
{
    const int fd = PrivateFolder::openOwnFileForAppend(folderFd, name);
    if (fd < 0)
        return -1;
    writeWhole(fd, bytes.constData(), size_t(bytes.size()));
    struct stat info {};
    // The size is asked of the open descriptor, so it belongs to the file just written. A failure
    // gives -1, which is below the rotation limit and so rotates nothing.
    const qint64 size = ::fstat(fd, &info) == 0 ? qint64(info.st_size) : -1;
    ::close(fd);
    return size;
}

} // namespace

QString BurnCDRUtils::SettingsFilePath()
{
    return AppFolder::filePath(QStringLiteral("test.plist"));
}

QVariant BurnCDRUtils::GetInitValue(const QString&, const QString& key, const QVariant& defaultValue)
{
    const QString path = SettingsFilePath();
    if (!QFileInfo(path).isFile())
        return defaultValue;
    const QSettings settings(path, PlistSettings::format());
    QVariant value = settings.value(key);
    if (!value.isValid())
        return defaultValue;
    // convert() overwrites the value even when it fails, so the default is returned then. With a
    // default of 0 a stored text "1" comes back as the integer 1; an invalid default lets the
    // stored value through unconverted.
    if (defaultValue.isValid() && !value.convert(defaultValue.metaType()))
        return defaultValue;
    return value;
}

bool BurnCDRUtils::Log(const char* format, ...)
{
    // With logging off the answer is still true and the arguments are not formatted. The default 0
    // keeps it off when there is no settings file.
    if (GetInitValue(QStringLiteral("global"), QStringLiteral("log"), 0).toInt() == 0)
        return true;
    char buffer[kLogBufferSize] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return LogLine(QString::fromLocal8Bit(buffer));
}

QString BurnCDRUtils::DebugLogPath()
{
    // A fixed name: only in a folder nobody else can plant it in, and none where that is refused.
    const QString folder = PrivateFolder::userTempFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kDebugLogName);
}

QString BurnCDRUtils::OlderDebugLogPath()
{
    const QString current = DebugLogPath();
    return current.isEmpty() ? QString() : QFile::decodeName(olderName(QFile::encodeName(current)));
}

bool BurnCDRUtils::LogLine(const QString& text)
{
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
                         + QStringLiteral(" : ") + text + QLatin1Char('\n');
    // One writer at a time, so that lines from the job threads and the GUI thread stay whole.
    const QMutexLocker lock(&debugLogMutex());
    // Written in through the descriptor the folder was checked on; a refused folder gets no log.
    const PrivateFolder::Held folder = PrivateFolder::holdUserTempFolder();
    if (!folder.folder.isValid())
        return true;
    const QByteArray name(kDebugLogName);
    // A file of 102390 bytes that gets a line of 60 ends at 102450, so it takes the older name and
    // the next line starts a new file. The previous older file is lost, so two files at most
    // remain.
    if (appendToLog(folder.folder.fd(), name, line.toLocal8Bit()) > kDebugLogRotateAbove) {
        const QByteArray older = olderName(name);
        ::unlinkat(folder.folder.fd(), older.constData(), 0);
        ::renameat(folder.folder.fd(), name.constData(), folder.folder.fd(), older.constData());
    }
    return true;
}

void BurnCDRUtils::ReplaceString(QString& text, const QString& what, const QString& with)
{
    // An empty text is found at every position, so replace() would insert the replacement around
    // each character.
    if (what.isEmpty())
        return;
    if (with.contains(what)) {
        text.replace(what, with);
        return;
    }
    // One pass is not enough for runs: with two blanks replaced by one, four blanks become two,
    // then one.
    while (text.contains(what))
        text.replace(what, with);
}

QString BurnCDRUtils::GetStringBetween(const QString& text, const QString& begin, const QString& end)
{
    const qsizetype start = text.indexOf(begin);
    if (start < 0)
        return QString();
    const qsizetype from = start + begin.size();
    // The search starts behind the begin marker, so both markers may be the same: in "x|ab|y" with
    // "|" twice, from is 2, stop is 4 and the result is "ab".
    const qsizetype stop = text.indexOf(end, from);
    if (stop < 0)
        return QString();
    return text.mid(from, stop - from);
}

int BurnCDRUtils::CheckFilePathValidWrite(const QString& filePath, int makeFolder)
{
    const QFileInfo info(filePath);
    const QString folder = info.absolutePath();
    if (makeFolder != 0 && !QFileInfo::exists(folder))
        QDir().mkpath(folder);
    // This also catches a mkpath() that failed and a plain file standing in the folder's place.
    if (!QFileInfo(folder).isDir())
        return 0;
    QFile file(filePath);
    // ReadWrite keeps the content of an existing file, where WriteOnly alone would truncate it.
    if (!file.open(QIODevice::ReadWrite))
        return 0;
    file.close();
    return 1;
}

int BurnCDRUtils::CheckFileListExist(const QStringList& paths)
{
    for (const QString& path : paths)
        if (!QFileInfo::exists(path))
            return 0;
    return int(paths.size());
}

qint64 BurnCDRUtils::GetAudioFileDataSize(QStringList& paths)
{
    qint64 total = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // A file of 2172 bytes gives 4703 / 2352 = 1 sector, one byte more gives 2. An empty file
        // still counts as one sector.
        if (info.exists())
            total += (info.size() + kAudioSectorRoundUp) / kAudioSector * kAudioSector;
    }
    return total;
}

QStringList BurnCDRUtils::GetFileListFromFolder(const QString& folder, QString nameFilter)
{
    const QDir dir(folder);
    QStringList files;
    // Unsorted: the order is whatever the file system gives, so a caller that needs one must sort.
    const QStringList names = dir.entryList({nameFilter}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    for (const QString& name : names)
        files.append(dir.absolutePath() + QLatin1Char('/') + name);
    return files;
}

QString BurnCDRUtils::AppendAudioFileList(QStringList& paths)
{
    QString list;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        list += QLatin1Char(' ');
        list += path.contains(QLatin1Char('"')) ? path : QLatin1Char('"') + path + QLatin1Char('"');
    }
    return list;
}

QString BurnCDRUtils::GetISOString(const char* bytes, int n)
{
    if (!bytes || n <= 0)
        return QString();
    // The zero byte is looked for first, so that blanks in front of it are trimmed too. "DISC",
    // two blanks, a zero byte and "xx" with n = 9 give length 6, then 4: "DISC". A field of blanks
    // only gives an empty text.
    int length = 0;
    while (length < n && bytes[length] != '\0')
        ++length;
    while (length > 0 && (bytes[length - 1] == ' ' || bytes[length - 1] == '\x01'))
        --length;
    return QString::fromLatin1(bytes, length);
}

bool BurnCDRUtils::HasArg(const QString& text)
{
    // A "%" at the very end has no character after it and does not match: "100%" and "50%%" give
    // false, "%d" gives true.
    static const QRegularExpression conversion(QStringLiteral("[%][^%]"));
    return text.contains(conversion);
}

OzGlobalSetting& OzGlobalSetting::Instance()
{
    static OzGlobalSetting instance;
    return instance;
}

namespace {
QMutex& tempPathMutex()
{
    static QMutex mutex;
    return mutex;
}
} // namespace

QString OzGlobalSetting::tempPath()
{
    const QMutexLocker lock(&tempPathMutex());
    // Taken from the system on the first read and then kept. Setting an empty path makes the next
    // read ask the system again.
    if (m_tempPath.isEmpty())
        m_tempPath = QDir::tempPath();
    return m_tempPath;
}

void OzGlobalSetting::setTempPath(const QString& path)
{
    const QMutexLocker lock(&tempPathMutex());
    m_tempPath = path;
}

void LogEngineFailure(const char* source, int line, const QString& what)
{
    WriteLogHeader(source, line);
    // The text goes in as an argument, so a "%" in it is not read as a conversion.
    WriteLog("%s", qUtf8Printable(what));
}

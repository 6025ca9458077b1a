#include "writelog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "privatefolder.h"

namespace {

constexpr int kBufferSize = 1024;
constexpr qint64 kRotateAbove = 8191;

QString logPathFor(const QString& modulePath)
{
    const int slash = modulePath.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QString();
    // A folder only we can write to: in the shared one anybody may plant the name first.
    const QString folder = PrivateFolder::userTempFolder();
    if (folder.isEmpty())
        return QString();
    return folder + modulePath.mid(slash) + QStringLiteral(".1.log");
}

QString secondLogPath(const QString& firstPath)
{
    QString second = firstPath;
    second[second.lastIndexOf(QLatin1Char('1'))] = QLatin1Char('2');
    return second;
}

void rotateWhenFull(const QString& firstPath, qint64 size)
{
    if (size <= kRotateAbove)
        return;
    const QString second = secondLogPath(firstPath);
    QFile::remove(second);
    QFile::rename(firstPath, second);
}

} // namespace

bool _writeLog(QFile* file, const QString& text)
{
    QTextStream stream(file);
    stream << text;
    stream.flush();
    return true;
}

void GetModuleName(QString& name)
{
    name = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

QString WriteLogPath()
{
    QString module;
    GetModuleName(module);
    return logPathFor(module);
}

int WriteLog(const char* format, ...)
{
    char buffer[kBufferSize] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);

    const QString path = WriteLogPath();
    if (path.isEmpty())
        return 1;

    const int fd = PrivateFolder::openOwnFileForAppend(path);
    if (fd < 0)
        return 1;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return 1;
    }
    _writeLog(&file, QString::fromLocal8Bit(buffer) + QLatin1Char('\n'));
    const qint64 size = file.size();
    file.close();
    rotateWhenFull(path, size);
    return 1;
}

int WriteLogHeader(const char* source, int line)
{
    const QByteArray now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")).toLocal8Bit();
    return WriteLog("%s(%d) : %s %08x", source, line, now.constData(), 0u);
}

#include "writelog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kBufferSize = 1024;
constexpr qint64 kRotateAbove = 8191;

QString logPathFor(const QString& modulePath)
{
    const int slash = modulePath.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QString();
    return QDir::tempPath() + modulePath.mid(slash) + QStringLiteral(".1.log");
}

QString secondLogPath(const QString& firstPath)
{
    QString second = firstPath;
    second[second.lastIndexOf(QLatin1Char('1'))] = QLatin1Char('2');
    return second;
}

// The temporary folder may be shared: never append through a symbolic link planted there.
int openForAppend(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

int WriteLog(const char* format, ...)
{
    char buffer[kBufferSize] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);

    QString module;
    GetModuleName(module);
    const QString path = logPathFor(module);
    if (path.isEmpty())
        return 1;

    const int fd = openForAppend(path);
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

/*
 * Appends one formatted line per call to a log named after the running executable, keeping one
 * older log beside it. WriteLog formats the text, derives the name, opens the file relative to the
 * held private folder, writes, closes, then rotates by size. The log file is reopened on each
 * call, and every path returns 1, so callers cannot tell a dropped line from a written one.
 */
#include "writelog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cstdarg>
#include <cstdio>
#include <stdio.h>
#include <unistd.h>

#include "privatefolder.h"

namespace {

constexpr int kBufferSize = 1024;
constexpr qint64 kRotateAbove = 8191;

// The log file's name for the executable `modulePath`; empty for none.
QByteArray logNameFor(const QString& modulePath)
{
    const int slash = modulePath.lastIndexOf(QLatin1Char('/'));
    // No path gives -1 and a program directly under the root, such as "/tool", gives 0: neither
    // gets a log.
    if (slash <= 0)
        return QByteArray();
    return QFile::encodeName(modulePath.mid(slash + 1) + QStringLiteral(".1.log"));
}

QByteArray secondLogName(const QByteArray& firstName)
{
    QByteArray second = firstName;
    // The last '1' is the one in ".1.log", even when the executable's name holds digits:
    // "app1.1.log" becomes "app1.2.log".
    second[second.lastIndexOf('1')] = '2';
    return second;
}

void rotateWhenFull(int folderFd, const QByteArray& firstName, qint64 size)
{
    // The size includes the line just written: 8191 bytes stay, 8192 rotate.
    if (size <= kRotateAbove)
        return;
    const QByteArray second = secondLogName(firstName);
    ::unlinkat(folderFd, second.constData(), 0);
    ::renameat(folderFd, firstName.constData(), folderFd, second.constData());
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
    const QByteArray name = logNameFor(module);
    const QString folder = name.isEmpty() ? QString() : PrivateFolder::userTempFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QFile::decodeName(name);
}

int WriteLog(const char* format, ...)
{
    char buffer[kBufferSize] = {};
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters, leaving room for the terminating null.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);

    QString module;
    GetModuleName(module);
    const QByteArray name = logNameFor(module);
    if (name.isEmpty())
        return 1;
    // A folder only we can write to, written in through the descriptor it was checked on: in the
    // shared one anybody may plant the name first.
    const PrivateFolder::Held folder = PrivateFolder::holdUserTempFolder();
    if (!folder.folder.isValid())
        return 1;
    const int fd = PrivateFolder::openOwnFileForAppend(folder.folder.fd(), name);
    if (fd < 0)
        return 1;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return 1;
    }
    _writeLog(&file, QString::fromLocal8Bit(buffer) + QLatin1Char('\n'));
    // Taken after _writeLog has flushed, so the new line counts.
    const qint64 size = file.size();
    file.close();
    rotateWhenFull(folder.folder.fd(), name, size);
    return 1;
}

int WriteLogHeader(const char* source, int line)
{
    const QByteArray now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")).toLocal8Bit();
    return WriteLog("%s(%d) : %s %08x", source, line, now.constData(), 0u);
}

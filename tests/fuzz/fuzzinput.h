#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QString>

#include <cstddef>
#include <cstdint>

// The readers under fuzzing take file names: each input is written to one file of this process
// in the temporary folder, given no suffix so that the readers go by the content alone.
namespace FuzzInput {

inline QString write(const uint8_t* data, size_t size)
{
    static const QString path = QDir::temp().filePath(
        QStringLiteral("fuzz-input-%1").arg(QCoreApplication::applicationPid()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}

// Plug-ins (picture formats) are found as a running application finds them; their complaints
// about broken input are expected by the thousand and only slow the run down.
inline void startApplication(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
}

} // namespace FuzzInput

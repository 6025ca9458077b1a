#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

#include "discrig.h"

// Runs the staged burn agent as a process on simulated drives kept in a folder of the test's own.
class AgentRig {
public:
    struct Run {
        QByteArray out;
        QByteArray err;
        int exitCode = -1;
        bool finished = false;
    };

    AgentRig();

    bool isValid() const { return m_folder.isValid(); }
    QString path(const QString& name) const { return m_folder.filePath(name); }

    // Replaces the settings file (by default it names the simulated drives file "drives.json").
    void setSettings(const QByteArray& ini);
    // Writes the drives file as DiscRig does; `fail` is the top-level failure list.
    void setDrives(const QJsonArray& drives, const QJsonArray& fail = QJsonArray());
    // Discs in and out of the drives file's drives.
    DiscRig& discs() { return m_discs; }
    // The drive's entry as the drives file holds it now.
    QJsonObject drive(int index) const;
    // Starts the agent in `environment` (its settings put in), not in the test's own.
    void setEnvironment(const QProcessEnvironment& environment) { m_environment = environment; }

    // Runs the agent to its end.
    Run run(const QStringList& arguments, int timeoutMs = 60000) const;
    // Starts the agent; the caller waits for it.
    void start(QProcess& process, const QStringList& arguments) const;

    // Makes an ISO image of one file of `payloadBytes` pseudo-random bytes with genisoimage.
    QString makeIso(const QString& name, qint64 payloadBytes, quint32 seed = 1) const;

    static QString agentPath();
    static QString settingsVariable() { return QStringLiteral("TESSALY_DISCRECORDING"); }

    // A writable DVD drive holding `disc`, burning into "<output>".
    static QJsonObject dvdWriter(const QJsonValue& disc, const QString& output = QStringLiteral("burned.iso"));
    static QJsonObject disc(const QString& type, bool blank, qint64 blocks = 2295104);

private:
    QTemporaryDir m_folder;
    DiscRig m_discs;
    std::optional<QProcessEnvironment> m_environment;
};

// `base` with the keys of `extra` put in (a null value leaves a key as the file's reader sees a
// missing one).
QJsonObject merged(QJsonObject base, const QJsonObject& extra);

// The lines of an output, each without its line end; empty lines kept.
QStringList linesOf(const QByteArray& output);

// WAV files made of RIFF chunks.
namespace Wav {
// A chunk; a body of odd size is followed by its pad byte. `declared` overrides the size written.
QByteArray chunk(const char* id, const QByteArray& body, qint64 declared = -1);
// A PCM "fmt " chunk, cut to `size` bytes of body.
QByteArray format(quint16 channels = 2, quint32 rate = 44100, quint16 bits = 16, int size = 16);
// The RIFF/WAVE file of `chunks`.
QByteArray file(const QByteArray& chunks);
// Pseudo-random sample bytes.
QByteArray samples(int bytes, quint32 seed);
} // namespace Wav

#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include "discrig.h"

// Simulated drives for the burn engine: a folder of the test's own with the settings file and the
// drives file, named to the engine, its burn agent and its device watcher through the environment.
// Make it before the engine runs anything.
class BurnRig {
public:
    BurnRig();

    bool isValid() const { return m_folder.isValid(); }
    QString path(const QString& name) const { return m_folder.filePath(name); }

    // Rewrites the drives file as DiscRig does, so that the device watcher sees the change.
    void setDrives(const QJsonArray& drives);
    QJsonObject drive(int index) const;
    // Discs in and out of the drives file's drives.
    DiscRig& discs() { return m_discs; }

    static QString writerName(const QString& product, const QString& bus = QStringLiteral("atapi"));
    static QJsonObject dvdWriter(const QString& product, const QJsonValue& disc,
                                 const QString& output = QString());
    static QJsonObject disc(const QString& type, bool blank, qint64 blocks = 2295104);

    // A small folder to burn, with `payloadBytes` of data.
    QString makeDvdFolder(const QString& name, qint64 payloadBytes = 64 * 1024) const;

private:
    QTemporaryDir m_folder;
    DiscRig m_discs;
};

// Processes still alive that were started with this rig's environment (the agent, the image
// tool and their children carry it).
QStringList processesOf(const BurnRig& rig);

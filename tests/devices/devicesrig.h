#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include "agentrig.h"

// Points the engine's application folder at the staged programs, and the burn agent at simulated
// drives of the test's own (AgentRig's drives file).
class StagedDrives : public AgentRig {
public:
    StagedDrives();
    ~StagedDrives();
};

// An application folder of fake tools: each named program is a copy of a script from fakes/.
class FakeToolFolder {
public:
    FakeToolFolder();
    ~FakeToolFolder();
    // Installs fakes/<script> as the program `name` ("burnagent", "cdrecord", "devmonitor").
    void install(const QString& name, const QString& script);
    QString path(const QString& name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
};

// A drive of the simulated drives file.
QJsonObject simulatedDrive(const QString& vendor, const QString& product, const QString& bus,
                           const QJsonArray& writes, const QJsonValue& disc = QJsonValue());

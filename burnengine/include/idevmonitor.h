#pragma once

#include <QObject>
#include <QString>

#include "orviburnercdrexport.h"

// Hears of discs arriving in drives, leaving them, and drives going away, from the device watcher
// tool. Notify is emitted on the thread that owns the watcher.
class ORVIBURNERCDR_EXPORT IDevMonitor : public QObject {
    Q_OBJECT
public:
    static IDevMonitor* Create();
    void Release();

    virtual int Start() = 0;
    virtual void Stop() = 0;

signals:
    // iArrive: 1 when a CD or DVD is in the drive now, 0 when it holds none or went away.
    void Notify(QString strDev, int iArrive);

protected:
    IDevMonitor() = default;
    ~IDevMonitor() override = default;
};

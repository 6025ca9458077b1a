#pragma once

#include <QString>
#include <QVector>

#include "orviburnercdrexport.h"

// One write speed of a drive: kB/s and the x-speed texts it is offered under.
class ORVIBURNERCDR_EXPORT BurnDiscSpeed {
public:
    BurnDiscSpeed();
    BurnDiscSpeed(const BurnDiscSpeed& other);
    BurnDiscSpeed& operator=(const BurnDiscSpeed& other);
    ~BurnDiscSpeed();

    bool operator<(const BurnDiscSpeed& other) const { return iRate < other.iRate; }

    int iRate;
    QString strDVDSpeed;
    QString strCDSpeed;
    // "0" in the built-in virtual speeds, empty in speeds measured from a disc.
    QString strBDSpeed;
};

// Orders speed lists fastest first.
struct speedItemCmp {
    bool operator()(const BurnDiscSpeed& a, const BurnDiscSpeed& b) const { return a.iRate > b.iRate; }
};

// The built-in DVD speeds offered when a drive reports none; filled by OzBurnerInfo::GetVirtualSpeeds.
ORVIBURNERCDR_EXPORT extern QVector<BurnDiscSpeed> g_virtualSpeeds;
// "4", "2", "1".
ORVIBURNERCDR_EXPORT extern const QString g_strSpeedBD[3];
// "16" down to "1", ended by an empty text.
ORVIBURNERCDR_EXPORT extern const QString g_strSpeedDVD[10];
// The DVD speed names that are not whole numbers ("2.4"), ended by an empty text.
ORVIBURNERCDR_EXPORT extern const QString g_strValidDVDFloatSpeeds[2];

// The DVD x-speed text of x: the name of a fractional DVD speed it equals, else the whole number
// of x ("16" for 16.9).
ORVIBURNERCDR_EXPORT QString GetDVDSSpeedConvertFloat2Int(float x);

// One disc writer. The device manager owns the records of its drive list; read them through
// IDeviceManager::GetBurnerInfoCopy while other threads may scan or query the drive.
class ORVIBURNERCDR_EXPORT OzBurnerInfo {
public:
    OzBurnerInfo();
    // Copies take the device text, name, bus, presence and write-type mask only; the target keeps
    // its own address, speeds and speed limits.
    OzBurnerInfo(const OzBurnerInfo& other);
    OzBurnerInfo& operator=(const OzBurnerInfo& other);
    ~OzBurnerInfo();

    // The mask holds a DVD kind (0x01FC) or a BD kind (0x0E00).
    static bool SupportDVD(int writeTypeMask);
    static bool SupportBD(int writeTypeMask);
    static QVector<BurnDiscSpeed> GetVirtualSpeeds();
    // The speed texts to offer for a writer with this mask, these measured speeds and a disc of
    // this profile (0: no disc known), each text once, in list order.
    static QVector<QString> GetShowSpeedList(int writeTypeMask, QVector<BurnDiscSpeed>& speeds, int discType);
    // Whether drive name a (as the burn agent lists it, "vendor product via bus") and name b denote
    // the same drive; b may leave out the bus suffix.
    static bool isSameDVDDevice(QString a, QString b);

    void AddSpeed(BurnDiscSpeed& speed);
    void ClearSpeeds();

    QString strDevice;
    // The agent's "vendor:" text, blanks collapsed: the drive's identity on every agent command.
    QString strName;
    QString strBus;
    bool bExist;
    int iWriteType;
    QString strTarget;
    QString strLun;
    QVector<BurnDiscSpeed> vecSpeeds;
    BurnDiscSpeed maxSpeed;
    BurnDiscSpeed curSpeed;
};

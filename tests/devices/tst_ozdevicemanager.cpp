/*
 * Checks the drive manager and the burners opened from it against simulated drives. As a rule a
 * test describes drives in a StagedDrives rig, scans them with UpdateDriver and opens a burner by
 * the name found. The burner's queries and commands then meet the state the rig holds at that
 * moment, and the test changes or reads that state between calls. The speeds of a disc query end
 * up in the manager's drive record, which the burner shares, and Stop on the manager also ends the
 * burner's queries. The two smart pointers call Release, and a burner is declared after its
 * manager so that it goes first.
 */
#include <QtTest>

#include <memory>

#include "devicesrig.h"
#include "fetched.h"
#include "idevicemanager.h"
#include "ozburncmdprocess.h"
#include "ozdevicemanager.h"

namespace {

struct ManagerDeleter {
    void operator()(IDeviceManager* manager) const { manager->Release(); }
};
using Manager = std::unique_ptr<IDeviceManager, ManagerDeleter>;

struct BurnerDeleter {
    void operator()(OzBurner* burner) const { burner->Release(); }
};
using Burner = std::unique_ptr<OzBurner, BurnerDeleter>;

const QString kWriter = QStringLiteral("ACME Writer 9000 via usb");

QJsonArray kinds(std::initializer_list<const char*> names)
{
    QJsonArray array;
    for (const char* name : names)
        array.append(QString::fromLatin1(name));
    return array;
}

// Gives the disc a speed list of the test's own, replacing one that AgentRig::disc may have set.
QJsonObject discOf(const QString& type, bool blank, const QJsonArray& speeds)
{
    QJsonObject disc = AgentRig::disc(type, blank);
    disc.insert(QStringLiteral("speeds"), speeds);
    return disc;
}

QStringList namesOf(IDeviceManager& manager)
{
    QStringList names;
    for (int i = 0; i < manager.GetBurnerInfoCount(); ++i)
        names.append(manager.GetBurnerInfo(i)->strName);
    return names;
}

// Notes the callbacks of an erase in order. A call is recorded before its data pointer is checked,
// so it counts even when the check fails.
class EraseWatch : public IBurnerCmdCallBack {
public:
    void burnerCmdCallStatus(int status, int value, void* data) override
    {
        calls.append({status, value});
        QVERIFY(!data);
    }
    QVector<QPair<int, int>> calls;
};

} // namespace

class OzDeviceManagerTest : public QObject {
    Q_OBJECT
private slots:
    void driveList();
    void vanishedDriveStaysKnown();
    void discInformation_data();
    void discInformation();
    void discTakenOutBetweenQueries();
    void trayCommands();
    void erase();
    void stopEndsQueriesButNotCommands();
    void recorderQueries();
};

void OzDeviceManagerTest::driveList()
{
    StagedDrives rig;
    // The twins agree in vendor, model and bus, so their names would be equal. The device name in
    // brackets, sr2 or sr3, keeps them apart.
    QJsonObject twinA = simulatedDrive("TWIN", "Drive", "scsi", kinds({"CD-R"}));
    twinA.insert(QStringLiteral("bsdName"), QStringLiteral("sr2"));
    QJsonObject twinB = twinA;
    twinB.insert(QStringLiteral("bsdName"), QStringLiteral("sr3"));
    rig.setDrives({AgentRig::dvdWriter(QJsonValue()),
                   simulatedDrive("LITE", "CD   Burner", "atapi", kinds({"CD-R", "CD-RW"})),
                   simulatedDrive(QString(), "Nameless", "usb", kinds({"CD-R"})),
                   twinA,
                   twinB,
                   simulatedDrive("DUAL", "Layer", "fire wire", kinds({"DVD+R DL", "DVD-R", "DVD-RAM"}))});
    Manager manager(IDeviceManager::Create());
    // Six drives are described but five are found, because the one without a vendor drops out. The
    // three blanks in "CD   Burner" come back as one.
    QCOMPARE(manager->UpdateDriver(), 5);
    // A drive the agent could not name is left out: no command could address it.
    QCOMPARE(namesOf(*manager), (QStringList{kWriter, "LITE CD Burner via atapi", "TWIN Drive via scsi [sr2]",
                                             "TWIN Drive via scsi [sr3]", "DUAL Layer via fire wire"}));
    QCOMPARE(manager->GetBurnerInfo(0)->iWriteType, 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x40 | 0x200 | 0x800);
    QCOMPARE(manager->GetBurnerInfo(1)->iWriteType, 0x3);
    // Kinds whose names hold a blank, and the agent's "DVD-RAM", add no bit.
    QCOMPARE(manager->GetBurnerInfo(4)->iWriteType, 0x4);
    // Five drives have the indexes 0 to 4, so 5 is the first one outside and gives null.
    QVERIFY(!manager->GetBurnerInfo(5));

    OzBurnerInfo copy;
    QVERIFY(manager->GetBurnerInfoCopy(1, copy));
    QCOMPARE(copy.strName, QStringLiteral("LITE CD Burner via atapi"));
    QVERIFY(!manager->GetBurnerInfoCopy(7, copy));
    QVERIFY(!Burner(manager->OpenBurner(QString())));
    // Names are matched with their letter case, so the lower-case name opens nothing.
    QVERIFY(!Burner(manager->OpenBurner(kWriter.toLower())));
    QVERIFY(Burner(manager->OpenBurner(kWriter)));

    // A second scan keeps the records and their order.
    OzBurnerInfo* first = manager->GetBurnerInfo(0);
    QCOMPARE(manager->UpdateDriver(), 5);
    // The address itself is compared: an open burner points at the manager's record, so a scan
    // must update the record in place and not replace it.
    QCOMPARE(manager->GetBurnerInfo(0), first);
}

void OzDeviceManagerTest::vanishedDriveStaysKnown()
{
    StagedDrives rig;
    const QJsonObject writer = AgentRig::dvdWriter(AgentRig::disc("DVD+R", true));
    const QJsonObject cd = simulatedDrive("LITE", "CD", "atapi", kinds({"CD-R"}));
    rig.setDrives({writer, cd});
    Manager manager(IDeviceManager::Create());
    QCOMPARE(manager->UpdateDriver(), 2);

    rig.setDrives({cd});
    QCOMPARE(manager->UpdateDriver(), 1);
    // Indexes run over the drives that are present. The LITE drive had index 1 and moves up to 0,
    // so an index must not be kept across a scan.
    QCOMPARE(manager->GetBurnerInfoCount(), 1);
    QCOMPARE(manager->GetBurnerInfo(0)->strName, QStringLiteral("LITE CD via atapi"));
    QVERIFY(!manager->GetBurnerInfo(1));
    QVERIFY(!manager->GetBurnerInfo(2));
    QVERIFY(!manager->GetBurnerInfo(-1));

    // The record of the drive that went is still there to open; the agent no longer finds it.
    Burner gone(manager->OpenBurner(kWriter));
    QVERIFY(gone);
    // The scan clears bExist in the record it keeps. The record can still be opened by name, but
    // the index calls above no longer reach it.
    QVERIFY(!gone->GetBurnerInfo()->bExist);
    QVERIFY(!gone->GetDiscInfo());

    rig.setDrives({writer, cd});
    QCOMPARE(manager->UpdateDriver(), 2);
    // The drive that came back gets its old record and its old place at index 0, so the burner
    // opened while it was away is bound to it again.
    QCOMPARE(manager->GetBurnerInfo(0), gone->GetBurnerInfo());
}

void OzDeviceManagerTest::discInformation_data()
{
    QTest::addColumn<QJsonValue>("disc");
    QTest::addColumn<int>("profile");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("erasable");
    QTest::addColumn<QStringList>("dvdTexts");
    QTest::addColumn<QStringList>("cdTexts");

    // Given out of order on purpose: the expected texts are sorted from the fastest down.
    const QJsonArray speeds{22160, 11080, 16620};
    const QStringList dvdFastestFirst{"16", "12", "8"};
    const QStringList cdFastestFirst{"125", "94", "62"};
    // The rows made here share the same speeds, so a CD or BD disc gets DVD and CD texts as well;
    // the disc type does not decide which texts are filled in.
    const auto row = [&](const char* type, bool blank, int profile, bool writable, bool erasable) {
        QTest::newRow(type) << QJsonValue(discOf(QString::fromLatin1(type), blank, speeds)) << profile << writable
                            << erasable << dvdFastestFirst << cdFastestFirst;
    };
    // Writable and erasable follow from the type: ROM kinds are neither, the -R and +R kinds are
    // writable, and the rewritable ones are both, even when they hold data as in the CD-RW row.
    row("CD-ROM", false, 0x08, false, false);
    row("CD-R", true, 0x09, true, false);
    row("CD-RW", false, 0x0A, true, true);
    row("DVD-ROM", false, 0x10, false, false);
    row("DVD-R", true, 0x11, true, false);
    row("DVD-RW", true, 0x14, true, true);
    row("DVD+R", true, 0x1B, true, false);
    row("DVD+RW", false, 0x1A, true, true);
    row("DVD+R DL", true, 0x2B, true, false);
    row("BD-ROM", false, 0x40, false, false);
    row("BD-R", true, 0x41, true, false);
    row("BD-RE", false, 0x43, true, true);
    // The agent's "DVD-RAM" is not a text the profile table knows, nor is "Unknown": a disc is
    // there all the same.
    row("DVD-RAM", true, 0, false, false);
    // The agent reports this type as Unknown, while DVD-RAM above keeps its own text. Both get the
    // number 0.
    row("HD DVD-R", true, 0, false, false);
    // An empty list gives one speed of 0 rather than none, so the texts expected are a single "0".
    QTest::newRow("no speeds listed") << QJsonValue(discOf("DVD+R", true, {})) << 0x1B << true << false
                                      << QStringList{"0"} << QStringList{"0"};
}

void OzDeviceManagerTest::discInformation()
{
    QFETCH(QJsonValue, disc);
    StagedDrives rig;
    rig.setDrives({AgentRig::dvdWriter(disc)});
    Manager manager(IDeviceManager::Create());
    QCOMPARE(manager->UpdateDriver(), 1);
    Burner burner(manager->OpenBurner(kWriter));
    QVERIFY(burner);

    const OzDiscInfo* info = burner->GetDiscInfo();
    QVERIFY(info);
    const QJsonObject expected = disc.toObject();
    QCOMPARE(info->strName, kWriter);
    QCOMPARE(info->iDiscType, fetched<int>("profile"));
    QCOMPARE(info->strDiscType, expected.value("type").toString() == "HD DVD-R" ? QStringLiteral("Unknown")
                                                                              : expected.value("type").toString());
    QCOMPARE(info->bWritable, fetched<bool>("writable"));
    QCOMPARE(info->bErasable, fetched<bool>("erasable"));
    QCOMPARE(info->bBlank, expected.value("blank").toBool());
    // The rig counts in blocks of 2048 bytes: 2295104 blocks would be 4700372992 bytes. The rig's
    // number is read as a double, which is exact at this size.
    QCOMPARE(info->llCapacity, qint64(expected.value("blocks").toDouble()) * 2048);
    // The free size equals the capacity in each row, also for discs that are not blank, so it does
    // not show how full a disc is.
    QCOMPARE(info->llFreeSize, info->llCapacity);
    // Holds even in the row without listed speeds: the write speed is a value of its own and is
    // not taken from the list.
    QCOMPARE(info->llWriteSpeed, 22160);

    OzBurnerInfo copy;
    // The copy brings the speeds along. Plain copying of an OzBurnerInfo leaves them out, so
    // GetBurnerInfoCopy has to carry them over itself.
    QVERIFY(manager->GetBurnerInfoCopy(0, copy));
    QStringList dvd;
    QStringList cd;
    for (const BurnDiscSpeed& speed : copy.vecSpeeds) {
        dvd.append(speed.strDVDSpeed);
        cd.append(speed.strCDSpeed);
        // Measured speeds have no BD text, which is why a BD writer is offered the virtual DVD
        // speeds.
        QVERIFY(speed.strBDSpeed.isEmpty());
    }
    QCOMPARE(dvd, fetched<QStringList>("dvdTexts"));
    QCOMPARE(cd, fetched<QStringList>("cdTexts"));
}

void OzDeviceManagerTest::discTakenOutBetweenQueries()
{
    StagedDrives rig;
    rig.setDrives({AgentRig::dvdWriter(discOf("DVD+R", true, {5540}))});
    Manager manager(IDeviceManager::Create());
    QCOMPARE(manager->UpdateDriver(), 1);
    Burner burner(manager->OpenBurner(kWriter));
    QVERIFY(burner->GetDiscInfo());
    QCOMPARE(manager->GetBurnerInfo(0)->vecSpeeds.size(), 1);

    rig.setDrives({AgentRig::dvdWriter(QJsonValue())});
    // There is no new scan in between: the burner asks the agent again on each query and does not
    // answer from what it learned before.
    QVERIFY(!burner->GetDiscInfo());
    // Without a disc no speed is left to offer.
    QVERIFY(manager->GetBurnerInfo(0)->vecSpeeds.isEmpty());

    // A disc lying in an open tray is no disc to the query.
    rig.setDrives({merged(AgentRig::dvdWriter(AgentRig::disc("DVD-R", true)), {{"trayOpen", true}})});
    QVERIFY(!burner->GetDiscInfo());
}

void OzDeviceManagerTest::trayCommands()
{
    StagedDrives rig;
    rig.setDrives({AgentRig::dvdWriter(AgentRig::disc("DVD+R", true))});
    Manager manager(IDeviceManager::Create());
    QCOMPARE(manager->UpdateDriver(), 1);
    Burner burner(manager->OpenBurner(kWriter));

    QCOMPARE(burner->EjectDisc(), 1);
    QVERIFY(rig.drive(0).value("trayOpen").toBool());
    // The ejected disc stays in the simulated tray: the query fails while the tray is open and
    // works again once CloseDoor has pulled it in.
    QVERIFY(!burner->GetDiscInfo());
    QCOMPARE(burner->CloseDoor(), 1);
    QVERIFY(!rig.drive(0).value("trayOpen").toBool());
    QVERIFY(burner->GetDiscInfo());

    // A refused request is a failure, and so is a drive the agent does not find.
    rig.setDrives({merged(AgentRig::dvdWriter(AgentRig::disc("DVD+R", true)), {{"fail", kinds({"eject", "closeTray"})}})});
    QCOMPARE(burner->EjectDisc(), 0);
    QCOMPARE(burner->CloseDoor(), 0);
    rig.setDrives({});
    // The manager has not scanned since the drive vanished, so its record still shows it as
    // present; the failure comes from the agent.
    QCOMPARE(burner->EjectDisc(), 0);

    // Made with a manager but without a drive, so there is no name to send, and both calls fail.
    OzBurner unbound(manager.get());
    QCOMPARE(unbound.EjectDisc(), 0);
    QVERIFY(!unbound.GetDiscInfo());
}

void OzDeviceManagerTest::erase()
{
    StagedDrives rig;
    rig.setDrives({AgentRig::dvdWriter(AgentRig::disc("DVD+RW", false))});
    Manager manager(IDeviceManager::Create());
    QCOMPARE(manager->UpdateDriver(), 1);
    Burner burner(manager->OpenBurner(kWriter));
    EraseWatch watch;
    burner->SetOzBurnerJob(&watch);

    // Without a disc query there is nothing known to erase.
    QCOMPARE(burner->Erase(0), 0);
    // A refusal comes before the erase begins, so the job hears nothing.
    QVERIFY(watch.calls.isEmpty());

    QVERIFY(burner->GetDiscInfo());
    QCOMPARE(burner->Erase(1), 1);
    // A finished erase makes two calls, first with the value 0 and then with 1, both with status
    // 1.
    QCOMPARE(watch.calls, (QVector<QPair<int, int>>{{1, 0}, {1, 1}}));
    QCOMPARE(rig.drive(0).value("lastErase").toObject().value("result").toString(), QStringLiteral("done"));
    // A fresh query: the blank state is read anew after the erase.
    QVERIFY(burner->GetDiscInfo()->bBlank);

    // The agent ran, but the erase failed: that is no success.
    watch.calls.clear();
    rig.setDrives({merged(AgentRig::dvdWriter(AgentRig::disc("DVD+RW", false)),
                          {{"eraseFailure", QJsonObject{{"message", "Medium error"}}}})});
    // No query is needed before this one, as the last found a rewritable disc and the burner still
    // goes by it.
    QCOMPARE(burner->Erase(0), 0);
    // A failed erase makes two calls as well, so their number says nothing about success; the
    // return value does.
    QCOMPARE(watch.calls.size(), 2);

    rig.setDrives({AgentRig::dvdWriter(AgentRig::disc("DVD-R", true))});
    // The burner must learn of the new disc first. Until then it would still take the disc for the
    // rewritable one of the last query and try to erase it.
    QVERIFY(burner->GetDiscInfo());
    watch.calls.clear();
    // A DVD-R cannot be erased, so the request is refused before the agent is asked and without a
    // callback.
    QCOMPARE(burner->Erase(0), 0);
    QVERIFY(watch.calls.isEmpty());
}

void OzDeviceManagerTest::stopEndsQueriesButNotCommands()
{
    StagedDrives rig;
    rig.setDrives({AgentRig::dvdWriter(AgentRig::disc("DVD+RW", false))});
    Manager manager(IDeviceManager::Create());
    QCOMPARE(manager->UpdateDriver(), 1);
    Burner burner(manager->OpenBurner(kWriter));
    QVERIFY(burner->GetDiscInfo());

    manager->Stop();
    // The check goes through the concrete class, so the cast relies on Create giving an
    // OzDeviceManager.
    QVERIFY(static_cast<OzDeviceManager*>(manager.get())->IsEnd());
    QCOMPARE(manager->UpdateDriver(), 0);
    // The disc is still there and was found a moment ago, so the null comes from the stop alone.
    QVERIFY(!burner->GetDiscInfo());
    // An erase and the tray still run to their end.
    QCOMPARE(burner->EjectDisc(), 1);
    // The state of the rig shows that the command really ran and did not just report success.
    QVERIFY(rig.drive(0).value("trayOpen").toBool());
}

void OzDeviceManagerTest::recorderQueries()
{
    StagedDrives rig;
    rig.setDrives({AgentRig::dvdWriter(AgentRig::disc("DVD+R", true)),
                   simulatedDrive("LITE", "CD Burner", "atapi", kinds({"CD-R"}), AgentRig::disc("CD-R", false))});
    OzDeviceManager manager;
    OzBurnCmdProcess process(&manager);
    // No scan has been made: the address comes from the recorder's own bus list and does not need
    // the manager's drive list. The middle number follows the drive's place in the rig, 0 for the
    // first and 1 for the second.
    QCOMPARE(process.GetMacDeviceByBurnerInfoName(kWriter), QStringLiteral("0,0,0"));
    QCOMPARE(process.GetMacDeviceByBurnerInfoName(QStringLiteral("LITE CD Burner via atapi")), QStringLiteral("0,1,0"));
    // A name cut short finds no address, although a drive's name begins with it.
    QCOMPARE(process.GetMacDeviceByBurnerInfoName(QStringLiteral("LITE CD")), QString());
    QVERIFY(process.MacGetIsNewDiskStatus(QStringLiteral("0,0,0")));
    // The second drive holds a CD-R that is not blank. The address below it has no drive at all
    // and gives the same false, so false does not tell the two apart.
    QVERIFY(!process.MacGetIsNewDiskStatus(QStringLiteral("0,1,0")));
    QVERIFY(!process.MacGetIsNewDiskStatus(QStringLiteral("0,7,0")));
    // Only an address of the recorder's own form reaches its command line.
    QVERIFY(!process.MacGetIsNewDiskStatus(QStringLiteral("0,0,0 -scanbus")));

    manager.Stop();
    QCOMPARE(process.GetMacDeviceByBurnerInfoName(kWriter), QString());
    // Before the stop the same address gave true, so a false here may also mean that the query was
    // not made.
    QVERIFY(!process.MacGetIsNewDiskStatus(QStringLiteral("0,0,0")));

    // A process object without a manager is allowed; the lookup then gives an empty address.
    OzBurnCmdProcess unmanaged(nullptr);
    QCOMPARE(unmanaged.GetMacDeviceByBurnerInfoName(kWriter), QString());
}

QTEST_GUILESS_MAIN(OzDeviceManagerTest)
#include "tst_ozdevicemanager.moc"

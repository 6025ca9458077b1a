/*
 * Checks the record of one drive and the functions around it, with no process and no simulated
 * drive. They are the fixed table of virtual speeds, the choice of speed texts to offer, the
 * comparison of drive names, the short text of an x value and what copying a record carries over.
 * The choice takes a mask of what the drive writes, the measured speeds and the disc's type
 * number, and falls back on the virtual table when the measured speeds give no usable text. The
 * rows of the two data tables show one case of these rules each.
 */
#include <QtTest>

#include "fetched.h"

#include "ozburnerinfo.h"

namespace {

// Leaves strBDSpeed empty, which the BD rows below rely on.
BurnDiscSpeed measured(int rate, const QString& dvd, const QString& cd)
{
    BurnDiscSpeed speed;
    speed.iRate = rate;
    speed.strDVDSpeed = dvd;
    speed.strCDSpeed = cd;
    return speed;
}

QVector<QString> texts(std::initializer_list<const char*> list)
{
    QVector<QString> result;
    for (const char* text : list)
        result.append(QString::fromLatin1(text));
    return result;
}

} // namespace

class OzBurnerInfoTest : public QObject {
    Q_OBJECT
private slots:
    void virtualSpeeds();
    void offeredSpeeds_data();
    void offeredSpeeds();
    void sameDrive_data();
    void sameDrive();
    void dvdTextOfX();
    void copiesTakeTheIdentityOnly();
};

void OzBurnerInfoTest::virtualSpeeds()
{
    const QVector<BurnDiscSpeed> speeds = OzBurnerInfo::GetVirtualSpeeds();
    QCOMPARE(speeds.size(), 9);
    QCOMPARE(speeds.first().strDVDSpeed, QStringLiteral("16"));
    // The rates are the x value times 1385: 16 * 1385 = 22160, and further down 2.4 * 1385 = 3324.
    QCOMPARE(speeds.first().iRate, 22160);
    QCOMPARE(speeds.first().strCDSpeed, QStringLiteral("126"));
    QCOMPARE(speeds.at(6).strDVDSpeed, QStringLiteral("2.4"));
    QCOMPARE(speeds.at(6).iRate, 3324);
    QCOMPARE(speeds.at(6).strCDSpeed, QStringLiteral("19"));
    QCOMPARE(speeds.last().iRate, 1385);
    QCOMPARE(speeds.last().strCDSpeed, QStringLiteral("8"));
    // Strictly falling, so no rate appears twice.
    for (int i = 1; i < speeds.size(); ++i)
        QVERIFY(speeds.at(i - 1).iRate > speeds.at(i).iRate);
    // A second call must give nine again; a list kept between calls and filled anew each time
    // would have grown to 18.
    QCOMPARE(OzBurnerInfo::GetVirtualSpeeds().size(), 9);
}

void OzBurnerInfoTest::offeredSpeeds_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QVector<BurnDiscSpeed>>("speeds");
    QTest::addColumn<int>("discType");
    QTest::addColumn<QVector<QString>>("offered");
    const QVector<BurnDiscSpeed> none;
    // These CD texts are rounded up, unlike those read from the agent: 16620 / 176.4 = 94.2 gives
    // 95 here but 94 there.
    const QVector<QString> virtualCd = texts({"126", "95", "79", "63", "48", "32", "19", "16", "8"});
    const QVector<QString> virtualDvd = texts({"16", "12", "10", "8", "6", "4", "2.4", "2", "1"});
    const QVector<BurnDiscSpeed> dvdDisc{measured(4 * 1385, "4", "31"), measured(2 * 1385, "2", "15")};

    // With disc type 0 the mask decides: 0x3 takes the CD texts, 0x1FF in the next row the DVD
    // texts.
    QTest::newRow("CD writer, nothing reported") << 0x3 << none << 0 << virtualCd;
    QTest::newRow("DVD writer, nothing reported") << 0x1FF << none << 0 << virtualDvd;
    // A known disc outweighs the mask: type 0x09 brings the CD texts although the drive writes
    // DVDs. Two rows down a CD writer gets DVD texts for the same reason.
    QTest::newRow("DVD writer, CD-R in it") << 0x1FF << dvdDisc << 0x09 << texts({"31", "15"});
    QTest::newRow("DVD writer, DVD-R in it") << 0x1FF << dvdDisc << 0x11 << texts({"4", "2"});
    QTest::newRow("CD writer, DVD-R in it") << 0x3 << dvdDisc << 0x11 << texts({"4", "2"});
    // A BD writer takes the BD texts, which measured speeds leave empty: the virtual DVD names.
    QTest::newRow("BD writer, DVD-R in it") << 0xFFF << dvdDisc << 0x11 << virtualDvd;
    // The BD disc asks for BD texts, the measured speeds have none, and the virtual DVD list steps
    // in.
    QTest::newRow("DVD writer, BD-R in it") << 0x1FF << dvdDisc << 0x41 << virtualDvd;
    // Rates 5540 and 5539 both read as 4, and a text is offered once.
    QTest::newRow("same DVD text twice")
        << 0x1FF << QVector<BurnDiscSpeed>{measured(5540, "4", "31"), measured(5539, "4", "31")} << 0
        << texts({"4"});
    // A speed of 0 is not offered, so the list would be empty and the virtual one is used.
    QTest::newRow("unreadable speed") << 0x1FF << QVector<BurnDiscSpeed>{measured(0, "0", "0")} << 0x11
                                      << virtualDvd;
}

void OzBurnerInfoTest::offeredSpeeds()
{
    QFETCH(int, mask);
    QFETCH(QVector<BurnDiscSpeed>, speeds);
    QFETCH(int, discType);
    QCOMPARE(OzBurnerInfo::GetShowSpeedList(mask, speeds, discType), fetched<QVector<QString>>("offered"));
}

void OzBurnerInfoTest::sameDrive_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("equal") << "ACME Writer via usb" << "ACME Writer via usb" << true;
    QTest::newRow("without the bus") << "ACME Writer via usb" << "ACME Writer" << true;
    // A run of blanks counts as one, in either name.
    QTest::newRow("without the bus, blanks in a") << "ACME   Writer via usb" << "ACME Writer" << true;
    QTest::newRow("without the bus, blanks in b") << "ACME Writer via fire wire" << "ACME  Writer" << true;
    QTest::newRow("twin drive") << "ACME Writer via usb [sr1]" << "ACME Writer" << true;
    // What is left of a after its bus is cut must equal b as a whole; a shared beginning is not
    // enough.
    QTest::newRow("vendor only") << "ACME Writer via usb" << "ACME" << false;
    QTest::newRow("longer model") << "ACME Writer 9000 via usb" << "ACME Writer 90" << false;
    QTest::newRow("shorter model") << "ACME Writer 90 via usb" << "ACME Writer 9000" << false;
    // The bus begins at via as a word of its own, so Writervia is not cut there.
    QTest::newRow("glued word") << "ACME Writervia usb" << "ACME Writer" << false;
    QTest::newRow("a word that begins with via") << "ACME Writer viable via usb" << "ACME Writer" << false;
    // Once b names a bus too, it must be the same one.
    QTest::newRow("other bus") << "ACME Writer via usb" << "ACME Writer via atapi" << false;
    // Cutting the bus off a leaves nothing, which would equal the empty b if empty names were not
    // refused.
    QTest::newRow("empty b") << "via usb" << "" << false;
    QTest::newRow("empty a") << "" << "" << false;
    QTest::newRow("letter case") << "acme writer via usb" << "ACME Writer" << false;
}

void OzBurnerInfoTest::sameDrive()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QCOMPARE(OzBurnerInfo::isSameDVDDevice(a, b), fetched<bool>("same"));
}

void OzBurnerInfoTest::dvdTextOfX()
{
    QCOMPARE(GetDVDSSpeedConvertFloat2Int(8.0f), QStringLiteral("8"));
    // The fraction is cut, not rounded: 16.9 gives 16. The 2.4 below keeps its fraction, as in the
    // virtual table.
    QCOMPARE(GetDVDSSpeedConvertFloat2Int(16.9f), QStringLiteral("16"));
    QCOMPARE(GetDVDSSpeedConvertFloat2Int(2.4f), QStringLiteral("2.4"));
    QCOMPARE(GetDVDSSpeedConvertFloat2Int(2.0f), QStringLiteral("2"));
}

void OzBurnerInfoTest::copiesTakeTheIdentityOnly()
{
    OzBurnerInfo source;
    source.strName = QStringLiteral("ACME Writer via usb");
    source.bExist = true;
    source.iWriteType = 0x1FF;
    source.strTarget = QStringLiteral("1");
    BurnDiscSpeed speed = measured(5540, "4", "31");
    source.AddSpeed(speed);
    source.maxSpeed = speed;

    const OzBurnerInfo copy(source);
    // Name, presence and write type are copied. Speeds, target and greatest speed start afresh, so
    // code that needs them must copy them itself.
    QCOMPARE(copy.strName, source.strName);
    QVERIFY(copy.bExist);
    QCOMPARE(copy.iWriteType, 0x1FF);
    QVERIFY(copy.vecSpeeds.isEmpty());
    QVERIFY(copy.strTarget.isEmpty());
    QCOMPARE(copy.maxSpeed.iRate, 0);

    OzBurnerInfo target;
    BurnDiscSpeed own = measured(1385, "1", "7");
    target.AddSpeed(own);
    // AddSpeed does not look for duplicates: the same speed added twice gives two entries.
    target.AddSpeed(own);
    target = source;
    QCOMPARE(target.strName, source.strName);
    // Assignment leaves the target's own speeds alone, neither clearing them nor taking those of
    // the source. A caller that reuses a record has to call ClearSpeeds.
    QCOMPARE(target.vecSpeeds.size(), 2);
    QCOMPARE(target.vecSpeeds.first().iRate, 1385);
    target.ClearSpeeds();
    QVERIFY(target.vecSpeeds.isEmpty());
}

QTEST_GUILESS_MAIN(OzBurnerInfoTest)
#include "tst_ozburnerinfo.moc"

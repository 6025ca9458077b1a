/*
 * Checks the static conversions that OzDeviceParser makes between disc profile numbers, names,
 * write type bits, speeds and device type texts. The profile number is the hub: a disc type text
 * is turned into a profile, and the profile gives the name, the flags, the write type bit and the
 * rate of one x. Slots with a _data partner run once for each row of its table; the others hold
 * their values inline. The slots share no state, so they can run in any order.
 */
#include <QtTest>

#include "fetched.h"

#include "ozdeviceparser.h"

class OzDeviceParserTest : public QObject {
    Q_OBJECT
private slots:
    void profileTable_data();
    void profileTable();
    void familyMasks();
    void writeTypeBackToProfile();
    void agentTextsToProfiles_data();
    void agentTextsToProfiles();
    void speedsInEachFamily_data();
    void speedsInEachFamily();
    void deviceTypes();
    void dvdMinusRwWord();
};

void OzDeviceParserTest::profileTable_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("erasable");
    QTest::addColumn<bool>("dvd");
    // The write type is a single bit, so that several can be joined into a mask; discs that cannot
    // be written have 0.
    QTest::addColumn<int>("writeType");
    // Profile 0 has an empty name, whereas a number missing from the table is named Unknown.
    QTest::newRow("none") << 0 << "" << false << false << false << 0;
    QTest::newRow("CD-ROM") << 0x08 << "CD-ROM" << false << false << false << 0;
    QTest::newRow("CD-R") << 0x09 << "CD-R" << true << false << false << 0x0001;
    QTest::newRow("CD-RW") << 0x0A << "CD-RW" << true << true << false << 0x0002;
    QTest::newRow("DVD-ROM") << 0x10 << "DVD-ROM" << false << false << true << 0;
    QTest::newRow("DVD-R") << 0x11 << "DVD-R" << true << false << true << 0x0004;
    QTest::newRow("DVD-RAM") << 0x12 << "DVD-RAM--" << true << true << true << 0x1000;
    QTest::newRow("DVD-RW restricted") << 0x13 << "DVD-RW" << true << true << true << 0x0008;
    QTest::newRow("DVD-RW sequential") << 0x14 << "DVD-RW" << true << true << true << 0x0010;
    QTest::newRow("DVD-R DL sequential") << 0x15 << "DVD-R DL" << true << false << true << 0x0100;
    // Shares bit 0x0100 with profile 0x15, so the way back from the bit cannot tell the two apart.
    QTest::newRow("DVD-R DL jump") << 0x16 << "DVD-R DL" << true << false << true << 0x0100;
    QTest::newRow("DVD+RW") << 0x1A << "DVD+RW" << true << true << true << 0x0020;
    QTest::newRow("DVD+R") << 0x1B << "DVD+R" << true << false << true << 0x0040;
    QTest::newRow("DVD+R DL") << 0x2B << "DVD+R DL" << true << false << true << 0x0080;
    QTest::newRow("BD-ROM") << 0x40 << "BD-ROM" << false << false << false << 0;
    QTest::newRow("BD-R SRM") << 0x41 << "BD-R" << true << false << false << 0x0200;
    QTest::newRow("BD-R RRM") << 0x42 << "BD-R" << true << false << false << 0x0400;
    QTest::newRow("BD-RE") << 0x43 << "BD-RE" << true << true << false << 0x0800;
    QTest::newRow("outside the table") << 12 << "Unknown" << false << false << false << 0;
    QTest::newRow("negative") << -1 << "Unknown" << false << false << false << 0;
}

void OzDeviceParserTest::profileTable()
{
    QFETCH(int, profile);
    QCOMPARE(OzDeviceParser::GetDiskTypeName(profile), fetched<QString>("name"));
    QCOMPARE(OzDeviceParser::IsWritebleDisc(profile), fetched<bool>("writable"));
    QCOMPARE(OzDeviceParser::IsEraseableType(profile), fetched<bool>("erasable"));
    QCOMPARE(OzDeviceParser::IsDVDType(profile), fetched<bool>("dvd"));
    QCOMPARE(OzDeviceParser::ConvertDiscType2WriteDiscType(profile), fetched<int>("writeType"));
}

void OzDeviceParserTest::familyMasks()
{
    int dvd = 0;
    int bd = 0;
    // Profile 0x12 is left out: its bit 0x1000 is no part of the DVD mask. The bits joined here
    // give 0x1FC, those of the BD loop 0xE00.
    for (int profile : {0x11, 0x13, 0x14, 0x15, 0x16, 0x1A, 0x1B, 0x2B})
        dvd |= OzDeviceParser::ConvertDiscType2WriteDiscType(profile);
    for (int profile : {0x41, 0x42, 0x43})
        bd |= OzDeviceParser::ConvertDiscType2WriteDiscType(profile);
    QCOMPARE(dvd, OzDeviceParser::kDVDWriteTypes);
    QCOMPARE(bd, OzDeviceParser::kBDWriteTypes);
}

void OzDeviceParserTest::writeTypeBackToProfile()
{
    QCOMPARE(OzDeviceParser::ConvertWriteDiscType2DiscType(0x1000), 0x12);
    // Two profiles have this bit; the lower one, 0x15, is the answer.
    QCOMPARE(OzDeviceParser::ConvertWriteDiscType2DiscType(0x0100), 0x15);
    QCOMPARE(OzDeviceParser::ConvertWriteDiscType2DiscType(0x0800), 0x43);
    // Two bits at once, CD-R with CD-RW, name no single disc and give 0.
    QCOMPARE(OzDeviceParser::ConvertWriteDiscType2DiscType(0x3), 0);
    QCOMPARE(OzDeviceParser::ConvertWriteDiscType2DiscType(0), 0);
}

void OzDeviceParserTest::agentTextsToProfiles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("profile");
    // Every disc type the burn agent prints after "cd type:" and "Does write".
    QTest::newRow("CD-ROM") << "CD-ROM" << 0x08;
    QTest::newRow("CD-R") << "CD-R" << 0x09;
    QTest::newRow("CD-RW") << "CD-RW" << 0x0A;
    QTest::newRow("DVD-ROM") << "DVD-ROM" << 0x10;
    QTest::newRow("DVD-R") << "DVD-R" << 0x11;
    // Without the word restricted the sequential profile is taken, 0x14 and not 0x13.
    QTest::newRow("DVD-RW") << "DVD-RW" << 0x14;
    QTest::newRow("DVD+R") << "DVD+R" << 0x1B;
    QTest::newRow("DVD+RW") << "DVD+RW" << 0x1A;
    QTest::newRow("DVD+R DL") << "DVD+R DL" << 0x2B;
    QTest::newRow("BD-ROM") << "BD-ROM" << 0x40;
    QTest::newRow("BD-R") << "BD-R" << 0x41;
    QTest::newRow("BD-RE") << "BD-RE" << 0x43;
    QTest::newRow("Unknown") << "Unknown" << 0;
    // The agent's "DVD-RAM" is not the engine's own name, which keeps two dashes.
    QTest::newRow("DVD-RAM") << "DVD-RAM" << 0;
    QTest::newRow("DVD-RAM--") << "DVD-RAM--" << 0x12;
    // Case, blanks, and the order of the tests.
    QTest::newRow("lower case, blanks around") << "  cd-rw " << 0x0A;
    // The text starts with DVD-R, so testing for the shorter name first would give 0x11.
    QTest::newRow("DVD-R DL before DVD-R") << "DVD-R DL" << 0x15;
    QTest::newRow("DVD-R/DL") << "DVD-R/DL" << 0x15;
    QTest::newRow("DVD+R/DL") << "DVD+R/DL" << 0x2B;
    QTest::newRow("restricted DVD-RW") << "DVD-RW restricted overwrite" << 0x13;
    QTest::newRow("BD-R with more words") << "BD-R sequential" << 0x41;
    // Trailing words are accepted after BD-R but not after DVD-ROM, which has to be the whole
    // text.
    QTest::newRow("DVD-ROM with more words") << "DVD-ROM disc" << 0;
    QTest::newRow("empty") << "" << 0;
}

void OzDeviceParserTest::agentTextsToProfiles()
{
    QFETCH(QString, text);
    QCOMPARE(OzDeviceParser::GetDiskNameByType(text), fetched<int>("profile"));
}

void OzDeviceParserTest::speedsInEachFamily_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<float>("x");
    QTest::addColumn<int>("rate");
    // One x is 176 kB/s for a CD: 2.4 * 176 = 422.4, and the fraction is dropped.
    QTest::newRow("CD 2.4x") << 0x09 << 2.4f << 422;
    QTest::newRow("CD 2.5x") << 0x09 << 2.5f << 440;
    // 0.5 * 1385 = 692.5, which rounding up would turn into 693.
    QTest::newRow("DVD 0.5x truncated") << 0x11 << 0.5f << 692;
    QTest::newRow("DVD 8x") << 0x1B << 8.0f << 11080;
    QTest::newRow("DVD-RAM 2x") << 0x12 << 2.0f << 2770;
    // A BD x is 4495 kB/s: with the CD rate a BD estimate would come out 25 times too long.
    QTest::newRow("BD 12x") << 0x41 << 12.0f << 53940;
    QTest::newRow("BD-RE 2x") << 0x43 << 2.0f << 8990;
    // Profile 0 gets the CD rate: 4 * 176 = 704.
    QTest::newRow("no disc") << 0 << 4.0f << 704;
}

void OzDeviceParserTest::speedsInEachFamily()
{
    QFETCH(int, profile);
    QFETCH(float, x);
    QFETCH(int, rate);
    QCOMPARE(OzDeviceParser::GetSpeedWithX(profile, x), rate);
    // Dropping the fraction loses less than 1 kB/s, at worst 1/176 = 0.0057 x for a CD, so the way
    // back stays within 0.01.
    QVERIFY(qAbs(OzDeviceParser::GetXSpeed(profile, rate) - x) < 0.01f);
}

void OzDeviceParserTest::deviceTypes()
{
    QCOMPARE(OzDeviceParser::GetDeviceType(QStringLiteral("CD-ROM")), 0);
    QCOMPARE(OzDeviceParser::GetDeviceType(QStringLiteral("optical storage")), 4);
    QCOMPARE(OzDeviceParser::GetDeviceType(QStringLiteral("WORM")), 9);
    // The text must match as a whole: a trailing blank is enough for -1, whereas
    // GetDiskNameByType() ignores blanks around a name. 0 is a real device type here and cannot
    // mean failure.
    QCOMPARE(OzDeviceParser::GetDeviceType(QStringLiteral("CD-ROM ")), -1);
    QCOMPARE(OzDeviceParser::GetDeviceType(QString()), -1);
}

void OzDeviceParserTest::dvdMinusRwWord()
{
    // The words after DVD-RW are cut off along with the blanks; DVD+R below just loses its blanks.
    QCOMPARE(OzDeviceParser::ExtractDVDMinusRW(QStringLiteral("  DVD-RW Sequential recording ")),
             QStringLiteral("DVD-RW"));
    QCOMPARE(OzDeviceParser::ExtractDVDMinusRW(QStringLiteral(" DVD+R ")), QStringLiteral("DVD+R"));
}

QTEST_GUILESS_MAIN(OzDeviceParserTest)
#include "tst_ozdeviceparser.moc"

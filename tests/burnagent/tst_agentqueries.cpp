// The burn agent's command line, drive list and disc queries, run as a process on simulated drives.
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include "agentrig.h"

namespace {

// Sets just the four keys that a list entry's text is built from. It leaves out the device name
// and the disc, so a test that needs them adds them with merged(). Without a device name, two
// drives of the same name can be told apart by number alone, as the SAME rows of the scan show.
QJsonObject namedDrive(const QString& vendor, const QString& product, const QString& bus, const QJsonArray& writes)
{
    return QJsonObject{{QStringLiteral("vendor"), vendor},
                       {QStringLiteral("product"), product},
                       {QStringLiteral("bus"), bus},
                       {QStringLiteral("writes"), writes}};
}

// The second argument makes the disc blank. Rows that expect "disc blank status:1" depend on it,
// while minfoDiscTypes() passes false and gets 0.
QJsonObject blankDvdPlusR()
{
    return AgentRig::disc(QStringLiteral("DVD+R"), true);
}

} // namespace

// Qt Test runs each private slot as a test, and calls the slot with the same name plus "_data"
// first to fill its table; the test then runs once per row. Each test sets up its own AgentRig and
// drive list, so no state passes from one test to the next. The agent exits with 0 even when a
// query fails, so the tests tell success from failure by the text on standard output and standard
// error.
class TestAgentQueries : public QObject {
    Q_OBJECT

private slots:
    // The name has to stay exactly the test's name plus "_data", because Qt Test finds the table
    // by that name. A rename of one without the other would leave QFETCH with no data to read.
    void arguments_data();
    void arguments();
    void scanbusListsEveryDrive();
    void namesCannotForgeLines_data();
    void namesCannotForgeLines();
    void driveListFailures_data();
    void driveListFailures();
    void driveArgument_data();
    void driveArgument();
    void nameLookupPrintsTriedDrives();
    void minfo_data();
    void minfo();
    void minfoDiscTypes_data();
    void minfoDiscTypes();
    void trayCommands();
    void bsdname();
};

// The command line is checked before a drive is used, and these complaints go to standard output,
// unlike the drive errors of the later tests, which go to standard error. The wording and the
// final full stop differ from option to option, and the comparison is exact to the byte.
void TestAgentQueries::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");

    QTest::newRow("none") << QStringList() << QByteArray("\nno parameter\n");
    QTest::newRow("minfo") << QStringList{"-minfo"} << QByteArray("\nminfo error parameter\n");
    // Here the drive index is given and only the second argument is absent, so the row shows that
    // one argument is not enough for this option. The "-burnermem" row does the same.
    QTest::newRow("burniso without image") << QStringList{"-burniso", "0"} << QByteArray("\nfailed.\n");
    QTest::newRow("burnermem without stream") << QStringList{"-burnermem", "0"}
                                              << QByteArray("\nburnermem error parameter.\n");
    QTest::newRow("erase") << QStringList{"-erase"} << QByteArray("\nerase error parameter\n");
    QTest::newRow("eject") << QStringList{"-eject"} << QByteArray("\neject error parameter\n");
    QTest::newRow("load") << QStringList{"-load"} << QByteArray("\nload error parameter\n");
    QTest::newRow("bsdname") << QStringList{"-bsdname"} << QByteArray("\nbsdname error parameter\n");
    QTest::newRow("audio") << QStringList{"-audio"} << QByteArray("\nburner audio error parameter.\n");
    // An option outside the known set gets the general message even when a valid drive index
    // follows it. "-audio" is known and has its own message, but "-burneraudio" is not.
    QTest::newRow("unknown option") << QStringList{"-burneraudio", "0"} << QByteArray("\nerror parameter.\n");
    QTest::newRow("options are case-sensitive") << QStringList{"-SCANBUS"} << QByteArray("\nerror parameter.\n");
}

void TestAgentQueries::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    AgentRig rig;
    // A working drive with a blank disc is present, so the expected text can come only from the
    // arguments and not from an empty drive list.
    rig.setDrives({AgentRig::dvdWriter(blankDvdPlusR())});
    const AgentRig::Run run = rig.run(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, 0);
}

void TestAgentQueries::scanbusListsEveryDrive()
{
    // There are five entries but four printed lines: "DVD test write" is a capability and not a
    // kind of disc, so it must add no "Does write" line.
    const QJsonArray fourKinds{"CD-R", "CD-RW", "DVD-R", "DVD+R", "DVD test write"};
    const QJsonArray bluRay{"DVD+R DL", "BD-R", "BD-RE"};
    AgentRig rig;
    // The position in this list is the number printed after "orvi burner rom". Entries 1 to 5 each
    // break at a different step: no device, no device information, no write list, no bus, no
    // product. Entries 6 to 11 cover the text of the name: characters outside ASCII, twins with
    // device names, twins without them, and excessive length. Inserting an entry shifts the
    // numbers in both the expected output and the warnings.
    rig.setDrives({
        // Inquiry texts come padded and with runs of blanks.
        namedDrive(" ACME ", "  Writer   9000 ", "atapi", fourKinds),
        QJsonObject{{"missing", true}},
        merged(namedDrive("ACME", "Gone", "usb", fourKinds), {{"fail", QJsonArray{"info"}}}),
        merged(namedDrive("ACME", "Mute", "usb", fourKinds), {{"writes", QJsonValue()}}),
        QJsonObject{{"vendor", "ACME"}, {"product", "Nowhere"}, {"writes", bluRay}},
        QJsonObject{{"vendor", "ACME"}, {"bus", "usb"}, {"writes", bluRay}},
        namedDrive("ACME", QString::fromUtf8("Grabador \xc3\x91" "and\xc3\xba"), "fire wire", QJsonArray{"BD-RE"}),
        merged(namedDrive("TWIN", "Drive", "scsi", QJsonArray{"CD-R"}), {{"bsdName", "sr7"}}),
        merged(namedDrive("TWIN", "Drive", "scsi", QJsonArray{"CD-R"}), {{"bsdName", "sr8"}}),
        namedDrive("SAME", "Bus", "thunderbolt", QJsonArray{"DVD-RAM"}),
        namedDrive("SAME", "Bus", "thunderbolt", QJsonArray{"DVD-RW", "DVD+RW"}),
        namedDrive("LONG", QString(600, QLatin1Char('x')), "usb", QJsonArray()),
    });

    const QByteArray fourKindLines = "  Does write CD-R media\n  Does write CD-RW media\n"
                                     "  Does write DVD-R media\n  Does write DVD+R media\n";
    const QByteArray bluRayLines = "  Does write DVD+R DL media\n  Does write BD-R media\n  Does write BD-RE media\n";
    // The heading comes out before the drive is read, so a drive that fails still keeps its
    // number. Write lines follow, and the name comes last: drives 4 and 5 fail after their write
    // lines and so lack only the name. Each character outside ASCII becomes one dot, though it
    // takes two bytes in UTF-8. Twins get their device name in brackets, or a count within the
    // group (#1, #2 for drives 9 and 10). The name stops at 511 characters: "LONG " takes 5,
    // leaving 506 of the 600 x's, and the bus text is cut off.
    const QByteArray expected = "orvi burner rom 0\n" + fourKindLines + "vendor:ACME Writer 9000 via atapi\n"
        + "orvi burner rom 1\n"
        + "orvi burner rom 2\n"
        + "orvi burner rom 3\n"
        + "orvi burner rom 4\n" + bluRayLines
        + "orvi burner rom 5\n" + bluRayLines
        + "orvi burner rom 6\n  Does write BD-RE media\nvendor:ACME Grabador .and. via fire wire\n"
        + "orvi burner rom 7\n  Does write CD-R media\nvendor:TWIN Drive via scsi [sr7]\n"
        + "orvi burner rom 8\n  Does write CD-R media\nvendor:TWIN Drive via scsi [sr8]\n"
        + "orvi burner rom 9\n  Does write DVD-RAM media\nvendor:SAME Bus via unknown #1\n"
        + "orvi burner rom 10\n  Does write DVD-RW media\n  Does write DVD+RW media\nvendor:SAME Bus via unknown #2\n"
        + "orvi burner rom 11\nvendor:LONG " + QByteArray(511 - 5, 'x') + "\n";

    // One broken drive must not end the scan, so the whole list is compared although five of its
    // twelve drives fail.
    const AgentRig::Run run = rig.run({"-scanbus"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
    // Each text is a chain from the inner call outwards, ending with the index of the drive.
    // Matching the chain as one piece ties the cause to the right drive, which separate searches
    // for each message would not do.
    for (const char* text : {"\nwarning: call CFArrayGetValueAtIndex failed. index is 1.\n",
                             "\ncall DRDeviceCopyInfo failed.\n\nwarning: call StaticGetDevInfoCore failed. index is 2.\n",
                             "\ncall CFDictionaryGetValue for kDRDeviceWriteCapabilitiesKey failed.\n\nGetMachineKind error\n"
                             "\nwarning: call StaticGetDevInfoCore failed. index is 3.\n",
                             "\ncall CFDictionaryGetValue for bus failed.\n\nGetBusType error\n"
                             "\nwarning: call StaticGetDevInfoCore failed. index is 4.\n",
                             "\ncall CFStringCreateWithFormat for get pchVendorString failed.\n\nGetVendorString error\n"
                             "\nwarning: call StaticGetDevInfoCore failed. index is 5.\n"})
        QVERIFY2(run.err.contains(text), text);
    // A drive that could not be taken from the list must be skipped at once. Going on to query it
    // would add a second warning right after the first.
    QVERIFY(!run.err.contains("index is 1.\n\nwarning: call StaticGetDevInfoCore"));
}

// Each row gives raw texts with control characters or separators and the name expected after
// cleaning. Control characters turn into "." and ";" turns into ",", one for one, so "sr\n;1"
// becomes "sr.,1".
void TestAgentQueries::namesCannotForgeLines_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("bsdName");
    QTest::addColumn<QString>("name");
    QTest::newRow("line end") << "NEW\nLINE" << "Writer" << "sr0" << "NEW.LINE Writer via atapi";
    QTest::newRow("CR and tab") << "CR\rVENDOR" << "Tab\tWriter" << "sr0" << "CR.VENDOR Tab.Writer via atapi";
    // Without the change of ";" to "," this product text would read as two extra fields,
    // announcing a disc type and a disc that is present.
    QTest::newRow("field separator") << "ACME" << "Disc Type: BD-R;Disc Present: YES" << "sr0"
                                     << "ACME Disc Type: BD-R,Disc Present: YES via atapi";
    QTest::newRow("twins told apart by a hostile device name") << "TWIN" << "Drive" << "sr\n;1"
                                                               << "TWIN Drive via atapi [sr.,1]";
}

void TestAgentQueries::namesCannotForgeLines()
{
    // The engine splits the output into lines, and devmonitor's lines into fields at ";".
    QFETCH(QString, vendor);
    QFETCH(QString, product);
    QFETCH(QString, bsdName);
    QFETCH(QString, name);
    AgentRig rig;
    const QJsonObject drive = merged(namedDrive(vendor, product, "atapi", QJsonArray{"DVD+R"}),
                                     {{"bsdName", bsdName}, {"disc", blankDvdPlusR()}});
    // A twin makes the device name part of the name.
    const bool twins = vendor == QLatin1String("TWIN");
    // Both twins share vendor, product and bus and differ in the device name alone, which forces
    // it into the brackets. For the other rows a single drive is enough, and its device name stays
    // out of the printed name.
    rig.setDrives(twins ? QJsonArray{drive, merged(drive, {{"bsdName", "sr2"}})} : QJsonArray{drive});

    const AgentRig::Run scan = rig.run({"-scanbus"});
    QStringList expected{"orvi burner rom 0", "  Does write DVD+R media", "vendor:" + name};
    if (twins)
        expected << "orvi burner rom 1" << "  Does write DVD+R media" << "vendor:TWIN Drive via atapi [sr2]";
    // The complete list of lines is compared, so a line break that slipped through a name would
    // show up as an additional line, even if the expected lines were all there.
    QCOMPARE(linesOf(scan.out), expected);
    // The printed name is the name the drive is taken back by.
    QVERIFY(linesOf(rig.run({"-minfo", name}).out).contains("cd type:DVD+R"));
}

// The "fail" column goes to the rig as a whole and makes the list call itself fail. This differs
// from the "fail" key inside a drive, which affects that drive alone.
void TestAgentQueries::driveListFailures_data()
{
    QTest::addColumn<QJsonArray>("drives");
    QTest::addColumn<QJsonArray>("fail");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("no list") << QJsonArray{AgentRig::dvdWriter(blankDvdPlusR())} << QJsonArray{"driveList"}
                             << QByteArray("\ncall DRCopyDeviceArray failed.\n");
    QTest::newRow("empty list") << QJsonArray() << QJsonArray()
                                << QByteArray("\ncall CFArrayGetCount failed. maybe no cdrom device.\n");
}

void TestAgentQueries::driveListFailures()
{
    QFETCH(QJsonArray, drives);
    QFETCH(QJsonArray, fail);
    QFETCH(QByteArray, error);
    AgentRig rig;
    rig.setDrives(drives, fail);
    // Scanning and opening by index both begin with the drive list, so both must report the same
    // error and print nothing to standard output.
    for (const QStringList& arguments : {QStringList{"-scanbus"}, QStringList{"-minfo", "0"}}) {
        const AgentRig::Run run = rig.run(arguments);
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.contains(error), run.err.constData());
        QCOMPARE(run.exitCode, 0);
    }
}

// An argument counts as an index only if all of it reads as a number, with a sign allowed;
// otherwise it is compared with the printed names, exactly and with letter case. So "+1" opens the
// second drive, while "1 " is looked up as a name and finds nothing.
void TestAgentQueries::driveArgument_data()
{
    QTest::addColumn<QString>("dev");
    QTest::addColumn<QString>("type"); // empty: no drive

    QTest::newRow("index 0") << "0" << "DVD+R";
    QTest::newRow("index 1") << "1" << "CD-R";
    QTest::newRow("signed index") << "+1" << "CD-R";
    QTest::newRow("negative index") << "-1" << "";
    QTest::newRow("index past the list") << "12" << "";
    // This value is larger than a 64-bit integer can hold (at most 18446744073709551615 unsigned).
    // It must end as no drive and not wrap round to an index that exists.
    QTest::newRow("huge index") << "99999999999999999999" << "";
    QTest::newRow("name") << "ACME Writer 9000 via usb" << "DVD+R";
    // The leading 3 must not be taken as an index: the text has to be matched as a whole to reach
    // the second drive.
    QTest::newRow("name beginning with digits") << "3M Writer via usb" << "CD-R";
    QTest::newRow("name in other letter case") << "acme writer 9000 via usb" << "";
    QTest::newRow("index with trailing blank is a name") << "1 " << "";
    QTest::newRow("empty") << "" << "";
}

void TestAgentQueries::driveArgument()
{
    QFETCH(QString, dev);
    QFETCH(QString, type);
    AgentRig rig;
    // The two drives hold discs of different types, so the printed type shows which drive was
    // opened.
    rig.setDrives({AgentRig::dvdWriter(blankDvdPlusR()),
                   merged(AgentRig::dvdWriter(AgentRig::disc("CD-R", true, 359847)),
                          {{"vendor", "3M"}, {"product", "Writer"}, {"bsdName", "sr1"}})});
    const AgentRig::Run run = rig.run({"-minfo", dev});
    QCOMPARE(run.exitCode, 0);
    if (type.isEmpty()) {
        // Standard output is not required to be empty here, because a search by name prints the
        // drives it tries even when none matches.
        QVERIFY(!run.out.contains("cd type:"));
        QVERIFY2(run.err.contains("\ncan't get device\n"), run.err.constData());
    } else {
        // Whole lines are compared, so an expected "CD-R" cannot be satisfied by "CD-RW".
        QVERIFY2(linesOf(run.out).contains("cd type:" + type), run.out.constData());
    }
}

// A search by name prints each drive it tries in the "-scanbus" form and stops at the match.
// Drives 0 and 1 therefore appear, the third does not, and the disc report follows directly. Code
// that reads this output has to expect those lines before the report.
void TestAgentQueries::nameLookupPrintsTriedDrives()
{
    AgentRig rig;
    rig.setDrives({AgentRig::dvdWriter(blankDvdPlusR()),
                   merged(AgentRig::dvdWriter(AgentRig::disc("CD-R", true, 359847)),
                          {{"product", "Other"}, {"writes", QJsonArray{"CD-R"}}}),
                   merged(AgentRig::dvdWriter(blankDvdPlusR()), {{"product", "Third"}})});

    const AgentRig::Run run = rig.run({"-minfo", "ACME Other via usb"});
    // The capacity is the block count times 2048 bytes: 359847 * 2048 = 736966656.
    const QByteArray expected = "orvi burner rom 0\n"
                                "  Does write CD-R media\n  Does write CD-RW media\n  Does write DVD-R media\n"
                                "  Does write DVD-RW media\n  Does write DVD+R media\n  Does write DVD+RW media\n"
                                "  Does write BD-R media\n  Does write BD-RE media\n"
                                "vendor:ACME Writer 9000 via usb\n"
                                "orvi burner rom 1\n  Does write CD-R media\nvendor:ACME Other via usb\n"
                                "Available Write Speeds: 22160, 16620, 5540\n"
                                "disc blank status:1\ncd type:CD-R\nwrite speed:22160\ncapacity:736966656\n";
    QCOMPARE(run.out, expected);

    // By index nothing of the lookup is printed.
    QVERIFY(rig.run({"-minfo", "1"}).out.startsWith("Available Write Speeds:"));
}

// The rows change one thing at a time from a good drive. A missing detail drops or empties its own
// line and the rest is still printed; a missing disc or status leaves standard output empty.
void TestAgentQueries::minfo_data()
{
    QTest::addColumn<QJsonObject>("drive");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("error");

    const QJsonObject base = AgentRig::dvdWriter(blankDvdPlusR());
    // merged() is applied twice because the disc is nested in the drive: the inner call changes
    // the disc, the outer one puts the changed disc back into the drive. Passing {"disc", ...}
    // with only the changes would replace the whole disc.
    auto withDisc = [&base](const QJsonObject& discChanges) {
        return merged(base, {{"disc", merged(blankDvdPlusR(), discChanges)}});
    };
    // 4700372992 bytes are 2295104 blocks of 2048. The figure is above 2^32, so the product has to
    // be computed in 64 bits.
    const QByteArray tail = "cd type:DVD+R\nwrite speed:22160\ncapacity:4700372992\n";

    QTest::newRow("blank DVD+R") << base
                                 << "Available Write Speeds: 22160, 16620, 5540\ndisc blank status:1\n" + tail
                                 << QByteArray();
    // Status 1 needs a disc that is both blank and appendable. The disc here is still blank, but
    // one condition is not enough.
    QTest::newRow("blank but not appendable") << withDisc({{"appendable", false}})
                                              << "Available Write Speeds: 22160, 16620, 5540\ndisc blank status:0\n" + tail
                                              << QByteArray();
    // Missing flags count as false, so an unknown state is reported as not blank.
    QTest::newRow("blank state missing") << withDisc({{"blank", QJsonValue()}, {"appendable", QJsonValue()}})
                                         << "Available Write Speeds: 22160, 16620, 5540\ndisc blank status:0\n" + tail
                                         << QByteArray();
    QTest::newRow("no speeds listed") << withDisc({{"speeds", QJsonArray()}})
                                      << "Available Write Speeds: unknown\ndisc blank status:1\n" + tail << QByteArray();
    // An unreadable entry keeps its place as an empty text, which is why the list starts with a
    // comma. Fractions are cut and not rounded: 5540.9 gives 5540.
    QTest::newRow("unreadable and fractional speeds") << withDisc({{"speeds", QJsonArray{"fast", 5540.9, 2770}}})
                                                      << "Available Write Speeds: , 5540, 2770\ndisc blank status:1\n" + tail
                                                      << QByteArray();
    // Numbers beyond the printed int are clamped, never wrapped into negative speeds.
    QTest::newRow("huge speeds clamped") << merged(withDisc({{"speeds", QJsonArray{1e300, 4294967296.0, -1e12}}}),
                                                   {{"maxWriteSpeed", 3e9}})
                                         << QByteArray("Available Write Speeds: 2147483647, 2147483647, -2147483648\n"
                                                       "disc blank status:1\ncd type:DVD+R\nwrite speed:2147483647\n"
                                                       "capacity:4700372992\n")
                                         << QByteArray();
    // Unlike a missing type or maximum speed, a missing block count keeps its line and prints 0.
    QTest::newRow("capacity missing") << withDisc({{"blocks", QJsonValue()}})
                                      << QByteArray("Available Write Speeds: 22160, 16620, 5540\ndisc blank status:1\n"
                                                    "cd type:DVD+R\nwrite speed:22160\ncapacity:0\n")
                                      << QByteArray();
    // An odd block count above 2^24 is where a single-precision read would be off.
    QTest::newRow("capacity read whole") << withDisc({{"blocks", 24438785}})
                                         << QByteArray("Available Write Speeds: 22160, 16620, 5540\ndisc blank status:1\n"
                                                       "cd type:DVD+R\nwrite speed:22160\ncapacity:50050631680\n")
                                         << QByteArray();
    // Only the "cd type:" line disappears. The error on standard error is what tells this case
    // from a type that is present but not known, which prints "Unknown".
    QTest::newRow("type missing") << withDisc({{"type", QJsonValue()}})
                                  << QByteArray("Available Write Speeds: 22160, 16620, 5540\ndisc blank status:1\n"
                                                "write speed:22160\ncapacity:4700372992\n")
                                  << QByteArray("\ncall CFDictionaryGetValue for kDRDeviceMediaTypeKey failed.\n");
    QTest::newRow("maximum speed missing") << merged(base, {{"maxWriteSpeed", QJsonValue()}})
                                           << QByteArray("Available Write Speeds: 22160, 16620, 5540\ndisc blank status:1\n"
                                                         "cd type:DVD+R\ncapacity:4700372992\n")
                                           << QByteArray("\ncall CFDictionaryGetValue for kDRDeviceMaximumWriteSpeedKey failed.\n");
    // The same text that leaves an empty place in the speed list removes the whole line here, and
    // the error names the number conversion instead of the missing key.
    QTest::newRow("maximum speed unreadable") << merged(base, {{"maxWriteSpeed", "fast"}})
                                              << QByteArray("Available Write Speeds: 22160, 16620, 5540\ndisc blank status:1\n"
                                                            "cd type:DVD+R\ncapacity:4700372992\n")
                                              << QByteArray("\ncall CFNumberGetValue failed.\n");
    // No disc is a normal state and not a failure, so no error text is expected for it. The same
    // holds for the open tray in the next row.
    QTest::newRow("no disc") << merged(base, {{"disc", QJsonValue()}}) << QByteArray() << QByteArray();
    QTest::newRow("tray open") << merged(base, {{"trayOpen", true}}) << QByteArray() << QByteArray();
    QTest::newRow("no media state") << merged(base, {{"fail", QJsonArray{"mediaState"}}}) << QByteArray()
                                    << QByteArray("\ncall DRDeviceCopyStatus failed.\n");
    QTest::newRow("no media information") << merged(base, {{"fail", QJsonArray{"mediaInfo"}}}) << QByteArray()
                                          << QByteArray("\ncall CFDictionaryGetValue for kDRDeviceMediaInfoKey failed.\n");
    // The drive status fails as a whole here, whereas the two rows above fail on the media part of
    // it. Each has its own message, so the stage can be told from standard error.
    QTest::newRow("no drive status") << merged(base, {{"fail", QJsonArray{"status"}}}) << QByteArray()
                                     << QByteArray("\nDRDeviceCopyStatus error\n");
}

void TestAgentQueries::minfo()
{
    QFETCH(QJsonObject, drive);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, error);
    AgentRig rig;
    rig.setDrives({drive});
    const AgentRig::Run run = rig.run({"-minfo", "0"});
    QCOMPARE(run.out, out);
    // A row without an error text puts no condition on standard error, since any byte array
    // contains the empty one.
    QVERIFY2(run.err.contains(error), run.err.constData());
    QCOMPARE(run.exitCode, 0);
}

void TestAgentQueries::minfoDiscTypes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("printed");
    // The known types are printed just as the drive names them, so one name serves as row title,
    // input and expected output.
    for (const char* name : {"CD-ROM", "CD-R", "CD-RW", "DVD-ROM", "DVD-RAM", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW",
                             "DVD+R DL", "BD-ROM", "BD-R", "BD-RE"})
        QTest::newRow(name) << name << name;
    QTest::newRow("unknown type") << "HD DVD-R" << "Unknown";
}

void TestAgentQueries::minfoDiscTypes()
{
    QFETCH(QString, type);
    QFETCH(QString, printed);
    AgentRig rig;
    rig.setDrives({AgentRig::dvdWriter(AgentRig::disc(type, false))});
    const QStringList lines = linesOf(rig.run({"-minfo", "0"}).out);
    // filter() keeps every line with "cd type:" in it, so comparing the whole result also proves
    // that the type is printed exactly once.
    QCOMPARE(lines.filter("cd type:"), QStringList{"cd type:" + printed});
    QVERIFY(lines.contains("disc blank status:0"));
}

// Each command is a process of its own, so the tray state has to last between runs in the
// simulated drive. The steps build on one another: the eject must come before the load, and the
// counter is read after each.
void TestAgentQueries::trayCommands()
{
    AgentRig rig;
    rig.setDrives({AgentRig::dvdWriter(blankDvdPlusR())});

    AgentRig::Run run = rig.run({"-eject", "0"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(rig.drive(0).value("trayOpen").toBool(), true);
    QCOMPARE(rig.run({"-minfo", "0"}).out, QByteArray()); // the disc left with the tray
    // Counted, so that a watcher of the file misses no swap; ejecting an open tray moves no disc.
    QCOMPARE(rig.drive(0).value("discChanges").toInt(), 1);
    // Repeating the command on an open tray is still a success and must leave the counter at 1.
    QCOMPARE(rig.run({"-eject", "0"}).exitCode, 0);
    QCOMPARE(rig.drive(0).value("discChanges").toInt(), 1);

    // Loading by name shows that the tray commands accept the same drive argument as "-minfo". The
    // closed tray brings the disc back, which counts as the second change.
    run = rig.run({"-load", "ACME Writer 9000 via usb"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(rig.drive(0).value("trayOpen").toBool(), false);
    QVERIFY(rig.run({"-minfo", "0"}).out.contains("cd type:DVD+R\n"));
    QCOMPARE(rig.drive(0).value("discChanges").toInt(), 2);

    // A new drive list replaces the earlier one, so the tray and counter checks above do not carry
    // over into the failure cases.
    rig.setDrives({merged(AgentRig::dvdWriter(blankDvdPlusR()), {{"fail", QJsonArray{"eject", "closeTray"}}})});
    for (const char* option : {"-eject", "-load"}) {
        run = rig.run({option, "0"});
        QCOMPARE(run.exitCode, 0);
        // Both options report a failure under the eject call's name, even when it is the closing
        // of the tray that failed.
        QVERIFY2(run.err.contains("\ncall DRDeviceEjectMedia failed. return value: -1.\n"), run.err.constData());
    }
    // The key is written only when the tray really moves, so its absence shows that neither failed
    // command changed the drive.
    QVERIFY(!rig.drive(0).contains("trayOpen"));

    run = rig.run({"-eject", "7"});
    QCOMPARE(run.exitCode, 0);
    // The message ends with a full stop here but not under "-minfo", so the two texts cannot share
    // one constant.
    QVERIFY(run.err.contains("\ncan't get device.\n"));
}

// Turns a device name into the printed drive name. The write lists differ so that the output shows
// which drive was picked.
void TestAgentQueries::bsdname()
{
    AgentRig rig;
    rig.setDrives({AgentRig::dvdWriter(blankDvdPlusR()),
                   merged(AgentRig::dvdWriter(blankDvdPlusR()), {{"bsdName", "sr1"}, {"writes", QJsonArray{"CD-R"}}}),
                   merged(AgentRig::dvdWriter(blankDvdPlusR()), {{"bsdName", "sr2"}, {"writes", QJsonArray{"CD-RW"}}})});
    // The three share a name text, so the names carry their device names, as in "-scanbus".
    QCOMPARE(rig.run({"-bsdname", "sr1"}).out,
             QByteArray("  Does write CD-R media\nvendor:ACME Writer 9000 via usb [sr1]\n"
                        "device is ACME Writer 9000 via usb [sr1]\n"));
    QVERIFY(rig.run({"-scanbus"}).out.contains("vendor:ACME Writer 9000 via usb [sr1]\n"));
    // An unknown device name is answered on standard output, not on standard error.
    QCOMPARE(rig.run({"-bsdname", "sr9"}).out, QByteArray("no match device\n"));
}

// Starts the tests with a QCoreApplication, so they need no display. The class is declared in a
// source file, so its generated moc code has to be included after it.
QTEST_GUILESS_MAIN(TestAgentQueries)
#include "tst_agentqueries.moc"

/*
 * Runs the staged bd_image_creator on job files and checks its exit code, its output and what
 * reaches the shared stream. A good job must yield an image from which isoinfo extracts the input
 * byte for byte; a refused one must end with exit code 2. Where a stream is used, it is created
 * before the tool starts, because the job names it, and is read while the tool runs. The _data
 * slots supply rows, and Qt Test runs the slot of the same base name once for each.
 */
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "imagestream.h"

using ToolTest::ImageStream;
using ToolTest::writeFile;

namespace {

// The job file as the burn engine writes it.
QString writeJobFile(const QTemporaryDir& work, const QString& folder, const QString& stream,
                     const QString& volume)
{
    // Building the job through the DOM leaves the escaping to Qt: an ampersand or a quote in the
    // volume label becomes an entity in the attribute, and the file stays well-formed.
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(QStringLiteral("root"));
    document.appendChild(root);
    QDomElement job = document.createElement(QStringLiteral("BDJOB"));
    job.setAttribute(QStringLiteral("Index"), 1);
    job.setAttribute(QStringLiteral("Type"), QStringLiteral("BD-DISC"));
    job.setAttribute(QStringLiteral("Mode"), QStringLiteral("BDMV"));
    job.setAttribute(QStringLiteral("InputFolder"), folder);
    job.setAttribute(QStringLiteral("OutputName"), stream);
    job.setAttribute(QStringLiteral("VOL"), volume);
    root.appendChild(job);
    const QString path = work.filePath(QStringLiteral("burnbd1.xml"));
    writeFile(path, document.toString(1).toUtf8());
    return path;
}

ToolTest::ToolRun runTool(ImageStream& stream, const QString& jobFile)
{
    return ToolTest::runImageTool(QStringLiteral("bd_image_creator"), {jobFile}, stream);
}

} // namespace

class BdImageCreatorTest : public QObject {
    Q_OBJECT

private slots:
    void imagesABlurayFolder()
    {
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("BD"));
        // 1572941 bytes are 768 sectors of 2048 and 77 bytes more, so the file ends inside a
        // sector and its padding must not show up in the extracted copy.
        QByteArray stream(1536 * 1024 + 77, '\0');
        // The second term shifts the pattern every 4093 bytes, a length that does not line up with
        // sectors, so data lost or moved by whole sectors does not simply look the same. Byte
        // 4093, for example, is 53209 + 1, which leaves 218 in its low eight bits.
        for (int i = 0; i < stream.size(); ++i)
            stream[i] = char(i * 13 + i / 4093);
        QVERIFY(writeFile(folder + QStringLiteral("/BDMV/STREAM/00000.m2ts"), stream));
        QVERIFY(writeFile(folder + QStringLiteral("/BDMV/index.bdmv"), "INDX0200"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/CERTIFICATE")));

        ImageStream imageStream;
        QVERIFY(imageStream.created());
        // The label passes through the job file's escaping unchanged.
        const ToolTest::ToolRun run = runTool(imageStream,
                                writeJobFile(work, folder, imageStream.name(), QStringLiteral("Sea & \"Sun\"")));
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.image.isEmpty());
        // The size is still readable from the stream after the tool has ended, because the test
        // holds its own end open until imageStream goes.
        QCOMPARE(qint64(run.image.size()), imageStream->GetISOSize());
        QCOMPARE(run.image.size() % 2048, 0);

        const QString iso = work.filePath(QStringLiteral("bd.iso"));
        QVERIFY(writeFile(iso, run.image));
        const QString paths = QString::fromUtf8(
            ToolTest::outputOf(QStringLiteral("isoinfo"), {QStringLiteral("-f"), QStringLiteral("-i"), iso}));
        QVERIFY2(paths.contains(QLatin1String("/CERTIFICATE")), qPrintable(paths));
        // These are the plain ISO 9660 names, in upper case and with the version suffix ;1, though
        // the files were written in lower case.
        QVERIFY2(paths.contains(QLatin1String("/BDMV/INDEX.BDMV;1")), qPrintable(paths));
        QCOMPARE(ToolTest::outputOf(QStringLiteral("isoinfo"), {QStringLiteral("-i"), iso, QStringLiteral("-x"),
                                                                QStringLiteral("/BDMV/STREAM/00000.M2TS;1")}),
                 stream);
        QVERIFY(ToolTest::outputOf(QStringLiteral("isoinfo"), {QStringLiteral("-d"), QStringLiteral("-i"), iso})
                    .contains("Volume id: Sea & \"Sun\"\n"));
    }

    void refusesOtherJobFiles_data()
    {
        // STREAM and FOLDER stand for the test's stream and folder.
        const QByteArray job = "<BDJOB Index=\"1\" Type=\"BD-DISC\" Mode=\"BDMV\" InputFolder=\"FOLDER\" "
                               "OutputName=\"STREAM\" VOL=\"My DVD\"";
        // The job text above stops before its closing bracket, so that a row can end the element
        // with "/>", add an attribute first, or give it text. In the rows that expect a stopped
        // stream, a proper root holds one BDJOB that names the stream, and only the details of
        // that job are wrong; in the others the document itself is refused and the stream stays
        // untouched.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("stopsStream");
        QTest::newRow("not XML") << QByteArray("BDJOB FOLDER STREAM") << false;
        QTest::newRow("other root") << "<job>" + job + "/></job>" << false;
        QTest::newRow("two jobs") << "<root>" + job + "/>" + job + "/></root>" << false;
        QTest::newRow("another element") << "<root>" + job + "/><BURN/></root>" << false;
        QTest::newRow("text in the job") << "<root>" + job + ">now</BDJOB></root>" << true;
        QTest::newRow("unknown attribute") << "<root>" + job + " Speed=\"4\"/></root>" << true;
        // VOL is the last attribute, so cutting the text in front of it removes the label and
        // nothing else.
        QTest::newRow("missing label") << "<root>" + job.left(job.indexOf(" VOL=")) + "/></root>" << true;
        // replace() changes the array it is called on, hence the copy of the shared text.
        QTest::newRow("other type") << "<root>" + QByteArray(job).replace("BD-DISC", "DVD-DISC") + "/></root>"
                                    << true;
        QTest::newRow("bad index") << "<root>" + QByteArray(job).replace("Index=\"1\"", "Index=\"one\"")
                                          + "/></root>"
                                   << true;
        QTest::newRow("document type")
            << "<!DOCTYPE root [<!ENTITY v \"My DVD\">]><root>" + job + "/></root>" << false;
    }

    void refusesOtherJobFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, stopsStream);
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("BD"));
        QVERIFY(writeFile(folder + QStringLiteral("/BDMV/index.bdmv"), "INDX0200"));
        ImageStream stream;
        const QString jobFile = work.filePath(QStringLiteral("job.xml"));
        // The match is case-sensitive, so the attribute name InputFolder survives the replacement
        // of FOLDER. Rows without a placeholder would pass through unchanged.
        QVERIFY(writeFile(jobFile, QByteArray(content)
                                       .replace("FOLDER", folder.toUtf8())
                                       .replace("STREAM", stream.name().toUtf8())));

        const ToolTest::ToolRun run = runTool(stream, jobFile);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.image.isEmpty());
        // A size of -1 means none was stored; zero or more would count as an announced image in
        // waitForSize().
        QCOMPARE(stream->GetISOSize(), -1LL);
        QCOMPARE(stream->IsStoped(), stopsStream ? 1 : 0);
    }

    // Job files that would be read without end, block in their open, or take the parser time that
    // grows with the square of their depth are refused at once.
    void refusesUnreadableJobFiles_data()
    {
        // The kind is either the name of a file to make in the work folder or, for the device, the
        // path to hand over as it is.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "fifo" << "not a regular file";
        QTest::newRow("device") << "/dev/zero" << "not a regular file";
        QTest::newRow("200 MB") << "huge" << "larger than";
        QTest::newRow("deeply nested") << "deep" << "nested deeper";
    }

    void refusesUnreadableJobFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir work;
        QString job = work.filePath(kind);
        // Each branch makes one obstacle. The huge file is one byte extended to 200000000, which
        // need not take that much disk space. The deep one has 200000 nested elements inside the
        // root but only 1400013 bytes, so that its depth and not its size is what gets it refused.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(job).constData(), 0600), 0);
        else if (kind == QLatin1String("huge"))
            QVERIFY(writeFile(job, "x") && QFile::resize(job, 200 * 1000 * 1000));
        else if (kind == QLatin1String("deep"))
            QVERIFY(writeFile(job, "<root>" + QByteArray("<a>").repeated(200000) + QByteArray("</a>").repeated(200000)
                                       + "</root>"));
        else
            job = kind;

        QProcess tool;
        tool.start(ToolTest::stagedProgram(QStringLiteral("bd_image_creator")), {job});
        // A tool stuck on the FIFO or the device would not end by itself, so it is killed before
        // the check below, which leaves the function when it fails.
        const bool ended = tool.waitForFinished(15000);
        if (!ended)
            tool.kill();
        QVERIFY2(ended, "the tool did not give up on the job file");
        QCOMPARE(tool.exitCode(), 2);
        const QByteArray err = tool.readAllStandardError();
        QVERIFY2(err.contains(reason.toUtf8()), err.constData());
    }

    // A 5 GiB image, told by a fake genisoimage: the size travels whole through the stream and the
    // size line; nobody reads it to the end.
    void storesSizesAbove4GiB()
    {
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("BD"));
        QVERIFY(writeFile(folder + QStringLiteral("/BDMV/index.bdmv"), "INDX0200"));
        ImageStream stream;
        QProcess tool;
        tool.setProcessEnvironment(ToolTest::withFakeGenisoimage(QStringLiteral("huge")));
        tool.start(ToolTest::stagedProgram(QStringLiteral("bd_image_creator")),
                   {writeJobFile(work, folder, stream.name(), QStringLiteral("BIG"))});
        // One sector more than 5 GiB: 2621441 * 2048 = 5368711168. Cut to 32 bits it would read
        // 1073743872, so a narrow integer anywhere on the way shows.
        const qint64 expected = Q_INT64_C(2621441) * 2048;
        QCOMPARE(stream.waitForSize(tool), expected);
        // The buffer starts as 0x55, so the zeros compared below must have come from the stream.
        // Unlike readImage(), this read passes 1 to wait, and expects the full 64 KiB in one call.
        QByteArray piece(64 * 1024, '\x55');
        QCOMPARE(stream->ReadBuf(reinterpret_cast<unsigned char*>(piece.data()), piece.size(), 1),
                 int(piece.size()));
        QCOMPARE(piece, QByteArray(64 * 1024, '\0'));
        // With the reader gone for good, the tool must notice the stop and end within ten seconds.
        // Its exit code is then 1, distinct from the 2 of a refused job.
        stream->Stop();
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY(tool.readAllStandardOutput().contains("isosize=5368711168\n"));
    }
};

// The tests need an event loop for QProcess but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(BdImageCreatorTest)
#include "tst_bdimagecreator.moc"

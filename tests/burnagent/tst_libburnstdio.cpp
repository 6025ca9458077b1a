// The burn agent on libburn: a "stdio:" pseudo-drive that writes an image file and holds a disc
// of the configured type stands in for a real drive.
#include <QFile>
#include <QtTest>

#include <memory>

#include "agentrig.h"

class TestLibburnStdio : public QObject {
    Q_OBJECT

private slots:
    void init();
    void pseudoDriveIsListed();
    void burnedImageReadsBackEqual();
    void oddSizeImagePadded();

private:
    std::unique_ptr<AgentRig> m_rig;
    QString m_name;
};

void TestLibburnStdio::init()
{
    m_rig = std::make_unique<AgentRig>();
    // Scanning the machine's own drives stays out of the test: only the pseudo-drive is listed.
    m_rig->setSettings("[drives]\nbackend=libburn\nscan=false\nstdio=pseudo-drive.iso\nstdioDisc=DVD+R\n");
    const QStringList vendor = linesOf(m_rig->run({"-scanbus"}).out).filter(QRegularExpression("^vendor:"));
    QCOMPARE(vendor.size(), 1);
    m_name = vendor.first().mid(int(qstrlen("vendor:")));
}

void TestLibburnStdio::pseudoDriveIsListed()
{
    const AgentRig::Run scan = m_rig->run({"-scanbus"});
    QCOMPARE(scan.exitCode, 0);
    QCOMPARE(linesOf(scan.out).mid(0, 2), (QStringList{"orvi burner rom 0", "  Does write DVD+R media"}));

    const QStringList disc = linesOf(m_rig->run({"-minfo", m_name}).out);
    QVERIFY2(disc.contains("cd type:DVD+R"), qPrintable(disc.join('\n')));
    QVERIFY(disc.contains("disc blank status:1"));
    QVERIFY(!disc.filter(QRegularExpression("^capacity:[1-9][0-9]*$")).isEmpty());
}

void TestLibburnStdio::burnedImageReadsBackEqual()
{
    const QString iso = m_rig->makeIso(QStringLiteral("image.iso"), 1500 * 1000, 11);
    QVERIFY(!iso.isEmpty());
    const AgentRig::Run run = m_rig->run({"-burniso", m_name, iso, "-speed=4"});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.out.endsWith("\nburn successfully.\n\n"));

    QFile image(iso);
    QFile burned(m_rig->path("pseudo-drive.iso"));
    QVERIFY(image.open(QIODevice::ReadOnly));
    QVERIFY(burned.open(QIODevice::ReadOnly));
    QVERIFY(burned.readAll() == image.readAll());
}

void TestLibburnStdio::oddSizeImagePadded()
{
    // The image's tail inside its last block reaches the disc, followed by zeros.
    QByteArray data(100001, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 1);
    QFile image(m_rig->path("odd.bin"));
    QVERIFY(image.open(QIODevice::WriteOnly) && image.write(data) == data.size());
    image.close();
    const AgentRig::Run run = m_rig->run({"-burniso", m_name, image.fileName()});
    QVERIFY2(run.exitCode == 0, run.err.constData());

    QFile burned(m_rig->path("pseudo-drive.iso"));
    QVERIFY(burned.open(QIODevice::ReadOnly));
    const QByteArray disc = burned.readAll();
    QVERIFY(disc.size() >= (data.size() + 2047) / 2048 * 2048);
    QVERIFY(disc.startsWith(data));
    QCOMPARE(disc.mid(data.size()), QByteArray(disc.size() - data.size(), '\0'));
}

QTEST_GUILESS_MAIN(TestLibburnStdio)
#include "tst_libburnstdio.moc"

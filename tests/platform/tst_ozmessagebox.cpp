/*
 * Tests message boxes in three settings: answered by a script in this process, left to fail in a
 * child test program, and shown as real windows. The real-box tests put the installed test
 * responder aside and restore it before their first check, since a failed check leaves the
 * function at once and would take the restore with it. A question blocks in its own event loop, so
 * a timer started beforehand has to press the button.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "ozfctesting.h"

namespace {

// Channels are merged so that test failures and the probe's own lines can be searched in one text.
// If the child hangs for 20 seconds it is killed, and exitCode is left as the caller set it.
QString runProbe(const QString& mode, int* exitCode)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/ozfc_probe"), {mode});
    if (!probe.waitForFinished(20000)) {
        probe.kill();
        probe.waitForFinished();
        return QStringLiteral("<blocked>");
    }
    *exitCode = probe.exitCode();
    return QString::fromLocal8Bit(probe.readAll());
}

} // namespace

class OzMessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void scriptAnswersInOrder()
    {
        QWidget parent;
        OzMessageBoxScript script;
        // Each text is a part of the message expected at that position: "is not blank" matches
        // "The disc in the drive is not blank. Continue?". The alert comes last and needs no
        // answer.
        script.expect(QStringLiteral("is not blank"), QMessageBox::Yes)
            .expect(QStringLiteral("try again"), QMessageBox::No)
            .expect(QStringLiteral("Input volume label"));

        // The scripted Yes differs from the default No, so the result shows that the script
        // answered and not the default.
        QCOMPARE(OzMessageBox::question(QStringLiteral("The disc in the drive is not blank. Continue?"), QString(),
                                        QMessageBox::Yes | QMessageBox::No, &parent, QMessageBox::No, true),
                 QMessageBox::Yes);
        QCOMPARE(OzMessageBox::question(QStringLiteral("Burn process failed. Do you want to try again."), QString(),
                                        QMessageBox::Yes | QMessageBox::No, nullptr, QMessageBox::No, true),
                 QMessageBox::No);
        OzMessageBox::alert(QStringLiteral("Input volume label"), QString(), &parent, true);
        QVERIFY(script.finished());

        // The script also records what each caller asked for, in order, which lets the parent,
        // buttons and default be checked afterwards.
        const QList<OzMessageBoxRequest>& seen = script.requests();
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[0].kind, OzMessageBoxRequest::Question);
        QCOMPARE(seen[0].parent, &parent);
        QCOMPARE(seen[0].defaultButton, QMessageBox::No);
        QCOMPARE(seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(seen[2].kind, OzMessageBoxRequest::Alert);
    }

    void unexpectedBox_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("failure");
        QTest::newRow("box nobody expects") << "unexpected-box" << "Unexpected message box: \"Erase the disc?\"";
        QTest::newRow("expected box never comes") << "unmet-expectation"
                                                  << "Expected message box never came: \"Insert a disc\"";
    }

    // Run in a child test program: its failure is the result, and it must end instead of blocking.
    void unexpectedBox()
    {
        QFETCH(QString, mode);
        QFETCH(QString, failure);
        int exitCode = 0;
        const QString output = runProbe(mode, &exitCode);
        QVERIFY2(output.contains(QLatin1String("FAIL!")) && output.contains(failure), qPrintable(output));
        // qExec returns the number of failures, so 1 means the single probe function failed and
        // nothing else did.
        QCOMPARE(exitCode, 1);
        // The probe passes Yes as its default button, so No shows that the fallback answer does
        // not simply follow the default.
        if (mode == QLatin1String("unexpected-box"))
            QVERIFY2(output.contains(QLatin1String("answer=No")), "an unexpected question gets the cautious answer");
    }

    // Without a responder the box is a real one: plain text, the product as title, the default
    // button the caller chose.
    void realBoxShowsPlainTextWithTheCallersDefault()
    {
        const OzMessageBox::Responder saved = OzMessageBox::testResponder();
        OzMessageBox::setTestResponder(nullptr);
        QString title;
        // These start at values the real box must not have, so a box that was never inspected
        // fails the checks below.
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QTimer poll;
        int rounds = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // At 10 ms a tick, more than 500 ticks without a message box is about five seconds;
            // after that a modal window of another kind is closed so that its event loop can end.
            if (!box) {
                // Never leave the test hanging on a window that did not come up as expected.
                if (++rounds > 500 && QApplication::activeModalWidget())
                    QApplication::activeModalWidget()->close();
                return;
            }
            // Stopped before the click so that no later tick acts on a box that is already
            // closing.
            poll.stop();
            title = box->windowTitle();
            format = box->textFormat();
            defaultButton = box->standardButton(box->defaultButton());
            // Yes is not the default, so getting it back proves that the click decided the answer.
            box->button(QMessageBox::Yes)->click();
        });
        poll.start(10);
        // The markup in the text would be taken for rich text under automatic detection, which is
        // what the format check guards against.
        const auto answer = OzMessageBox::question(QStringLiteral("Remove <b>disc.iso</b>?"), QString(),
                                                   QMessageBox::Yes | QMessageBox::No, nullptr, QMessageBox::No);
        OzMessageBox::setTestResponder(saved);
        QCOMPARE(answer, QMessageBox::Yes);
        QCOMPARE(title, QStringLiteral("Tessaly"));
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(defaultButton, QMessageBox::No);
    }

    // A path of 1,000 bytes wraps: the box stays narrower than the screen and shows all of it.
    void realBoxWrapsALongPath()
    {
        const OzMessageBox::Responder saved = OzMessageBox::testResponder();
        OzMessageBox::setTestResponder(nullptr);
        // Each part is "/holiday-" plus as many x as the path is long, modulo 300, so the length
        // runs 0, 9, 27, 63, 135, 279, 567, 843, 1095. The longest folder name has 287 characters
        // without a natural place to break.
        QString path;
        while (path.size() < 1000)
            path += QStringLiteral("/holiday-%1").arg(QString(path.size() % 300, QLatin1Char('x')));
        const QString text = QStringLiteral("The path of the DVD folder %1 is too long.").arg(path);
        // With false as the last argument the call returns while the box is still open, so it can
        // be looked up among the top-level windows.
        OzMessageBox::alert(text, QString(), nullptr, false);
        OzMessageBox::setTestResponder(saved);
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<QMessageBox*>(widget))
                box = candidate;
        }
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        // This is the object name Qt itself gives to the text label inside a QMessageBox.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        // Zero-width spaces may be put into the text to allow line breaks; with them removed it
        // must equal the original, so nothing was shortened.
        QCOMPARE(label->text().remove(QChar(0x200B)), text);
        QVERIFY(box->width() < box->screen()->availableGeometry().width());
        // For wrapped text the minimum width is that of the widest piece that cannot be broken; if
        // it exceeded the label, that piece would be cut off.
        QVERIFY2(label->minimumSizeHint().width() <= label->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(label->minimumSizeHint().width()).arg(label->width())));
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        box->close();
    }
};

QTEST_MAIN(OzMessageBoxTest)
#include "tst_ozmessagebox.moc"

/*
 * Feeds ToolLineBuffer pieces of output as reads from a pipe might deliver them, and checks that
 * finished lines come out while the rest waits for a later feed(), flush() or clear().
 */
#include <QTest>

#include "toollinebuffer.h"

class ToolLineBufferTest : public QObject {
    Q_OBJECT

private slots:
    void piecesSurviveBeingReadInParts()
    {
        ToolLineBuffer buffer;
        QCOMPARE(buffer.feed("STAT: VOBU 10 at 2M"), QStringList());
        // A carriage return ends a line just as a newline does, and an empty line is kept.
        QCOMPARE(buffer.feed("B, 1 PGCs\rSTAT: VOBU 20 at 4MB\n\nlast"),
                 (QStringList{"STAT: VOBU 10 at 2MB, 1 PGCs", "STAT: VOBU 20 at 4MB", ""}));
        QCOMPARE(buffer.flush(), QStringList{"last"});
        QCOMPARE(buffer.flush(), QStringList());
    }

    void multiByteLettersCutBetweenReadsStayWhole()
    {
        ToolLineBuffer buffer;
        const QByteArray text = QStringLiteral("caf\u00e9\n").toUtf8();
        // "caf" takes three bytes and the accented letter two, so four bytes end in the middle of
        // that letter.
        QCOMPARE(buffer.feed(text.left(4)), QStringList());
        QCOMPARE(buffer.feed(text.mid(4)), QStringList{QStringLiteral("caf\u00e9")});
    }

    void clearDropsTheUnfinishedTail()
    {
        ToolLineBuffer buffer;
        buffer.feed("half");
        buffer.clear();
        QCOMPARE(buffer.feed("whole\n"), QStringList{"whole"});
    }
};

QTEST_GUILESS_MAIN(ToolLineBufferTest)
#include "tst_toollinebuffer.moc"

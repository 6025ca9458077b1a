/*
 * Checks how LineCutter turns byte blocks, split at arbitrary places, into lines. The table-driven
 * tests feed a row's reads in order to one cutter, add what finish() still holds and compare the
 * joined list, so they do not check which call delivered a line. The other tests look at single
 * calls, where the tail kept between them matters.
 */
#include <QtTest>

#include "linecutter.h"
#include "writelog.h"

// QtTest stores table cells by meta type, so the options need one.
Q_DECLARE_METATYPE(LineCutter::Options)

class LineCutterTest : public QObject {
    Q_OBJECT
private slots:
    void linesOfReads_data();
    void linesOfReads();
    void multiByteLettersCutBetweenReadsStayWhole();
    void clearDropsTheUnfinishedTail();
    void longLinesAreCut_data();
    void longLinesAreCut();
    void endlessLineIsCutAndLoggedOnce();
};

void LineCutterTest::linesOfReads_data()
{
    QTest::addColumn<LineCutter::Options>("options");
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QByteArrayList>("lines");

    // The burn engine's readers: empty lines dropped, a zero byte ends a line.
    const LineCutter::Options engine = LineCutter::ZeroEndsLine;
    QTest::newRow("lines across reads") << engine << QByteArrayList{"ab", "c\nde", "f\n"} << QByteArrayList{"abc", "def"};
    QTest::newRow("CR LF split between reads") << engine << QByteArrayList{"a\r", "\nb\r\n"} << QByteArrayList{"a", "b"};
    QTest::newRow("lone CR") << engine << QByteArrayList{"a\rb\r"} << QByteArrayList{"a", "b"};
    // The explicit size keeps the zero byte; from the literal alone the array would stop after
    // "a".
    QTest::newRow("zero byte") << engine << QByteArrayList{QByteArray("a\0b\n", 4)} << QByteArrayList{"a", "b"};
    QTest::newRow("last line without end") << engine << QByteArrayList{"a\nlast"} << QByteArrayList{"a", "last"};
    // A lone 0xE9 is not valid UTF-8, so decoding and re-encoding on the way would alter it.
    QTest::newRow("bytes as they came") << engine << QByteArrayList{"caf\xe9\n"} << QByteArrayList{"caf\xe9"};

    // The authoring tools' progress pieces: empty ones kept, a zero byte is text.
    const LineCutter::Options pieces = LineCutter::KeepEmptyLines;
    // The first piece is joined from both reads and ends at \r, the second \n in a row gives the
    // empty piece, and "last" comes from finish().
    QTest::newRow("pieces read in parts")
        << pieces << QByteArrayList{"STAT: VOBU 10 at 2M", "B, 1 PGCs\rSTAT: VOBU 20 at 4MB\n\nlast"}
        << QByteArrayList{"STAT: VOBU 10 at 2MB, 1 PGCs", "STAT: VOBU 20 at 4MB", "", "last"};
    QTest::newRow("zero byte inside a piece") << pieces << QByteArrayList{QByteArray("a\0b\n", 4)}
                                              << QByteArrayList{QByteArray("a\0b", 3)};
}

void LineCutterTest::linesOfReads()
{
    QFETCH(LineCutter::Options, options);
    QFETCH(QByteArrayList, reads);
    QFETCH(QByteArrayList, lines);
    LineCutter cutter(options);
    QByteArrayList cut;
    for (const QByteArray& read : reads)
        cut += cutter.feed(read);
    cut += cutter.finish();
    QCOMPARE(cut, lines);
    // The tail is handed out once; a second call has nothing left.
    QVERIFY(cutter.finish().isEmpty());
}

void LineCutterTest::multiByteLettersCutBetweenReadsStayWhole()
{
    LineCutter cutter;
    const QByteArray text = QStringLiteral("caf\u00e9\n").toUtf8();
    // The accented letter is the two bytes C3 A9, so these four bytes are "caf" and C3. With no
    // line end yet, they wait for the next read.
    QCOMPARE(cutter.feed(text.left(4)), QByteArrayList());
    const QByteArrayList lines = cutter.feed(text.mid(4));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(QString::fromUtf8(lines.first()), QStringLiteral("caf\u00e9"));
}

void LineCutterTest::clearDropsTheUnfinishedTail()
{
    LineCutter cutter;
    cutter.feed("half");
    cutter.clear();
    // Had the tail survived, this would be "halfwhole".
    QCOMPARE(cutter.feed("whole\n"), QByteArrayList{"whole"});
}

void LineCutterTest::longLinesAreCut_data()
{
    QTest::addColumn<LineCutter::Options>("options");
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QByteArrayList>("lines");

    // With a limit of 4 bytes.
    const LineCutter::Options engine = LineCutter::ZeroEndsLine;
    QTest::newRow("a line of the limit stays whole") << engine << QByteArrayList{"abcd\n"} << QByteArrayList{"abcd"};
    // "ab" and "cdef" make six bytes: "abcd" is cut and "ef" stays. With "ghi" that is "efghi",
    // giving "efgh" and "i"; "x" is left for finish().
    QTest::newRow("a longer line in pieces, across reads")
        << engine << QByteArrayList{"ab", "cdef", "ghi\nx"} << QByteArrayList{"abcd", "efgh", "i", "x"};
    QTest::newRow("cut at the limit, then the line end") << engine << QByteArrayList{"abcdefgh", "\n"}
                                                         << QByteArrayList{"abcd", "efgh"};
    QTest::newRow("an unfinished long tail") << engine << QByteArrayList{"abcdef"} << QByteArrayList{"abcd", "ef"};
    // The options type is spelled out because a cell's type must match its column's.
    QTest::newRow("empty lines kept after a cut") << LineCutter::Options(LineCutter::KeepEmptyLines)
                                                  << QByteArrayList{"abcde\n\n"} << QByteArrayList{"abcd", "e", ""};
}

void LineCutterTest::longLinesAreCut()
{
    QFETCH(LineCutter::Options, options);
    QFETCH(QByteArrayList, reads);
    QFETCH(QByteArrayList, lines);
    LineCutter cutter(options, 4);
    QByteArrayList cut;
    for (const QByteArray& read : reads)
        cut += cutter.feed(read);
    cut += cutter.finish();
    QCOMPARE(cut, lines);
}

// A tool that writes on and on without a line end: its output comes out in pieces of the limit
// as it arrives, and the log says so once.
void LineCutterTest::endlessLineIsCutAndLoggedOnce()
{
    LineCutter cutter;
    const QByteArray read(4096, 'x');
    QByteArrayList pieces;
    for (int i = 0; i < 4 * LineCutter::kDefaultLineLimit / read.size(); ++i)
        pieces += cutter.feed(read);
    // Four limits were fed, but a tail that just fills the limit is held back, as its line end may
    // still follow. The fourth piece therefore comes from finish().
    QCOMPARE(pieces.size(), 3);
    for (const QByteArray& piece : std::as_const(pieces))
        QCOMPARE(piece.size(), LineCutter::kDefaultLineLimit);
    QCOMPARE(cutter.finish(), QByteArrayList{QByteArray(LineCutter::kDefaultLineLimit, 'x')});
    QFile log(WriteLogPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // This counts over the whole log file, so the same message from anywhere else in it would fail
    // the test too.
    QCOMPARE(log.readAll().count("more than 1048576 bytes was cut"), 1);
}

QTEST_GUILESS_MAIN(LineCutterTest)
#include "tst_linecutter.moc"

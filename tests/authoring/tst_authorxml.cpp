/*
 * Runs the DVD author driver against fake tools and checks the control file it leaves in the work
 * folder. A typical test fills a driver with titles, calls its test() and reads author.xml back,
 * either flattened to one line for a whole comparison or as a DOM tree when there are too many
 * titles to spell out. The folder path holds characters that XML must escape, so a comparison of
 * file names also checks the escaping. The work folder and the application tree are rebuilt around
 * every test, so no control file or tool record carries over.
 */
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

#include "authoringtestsupport.h"

using namespace AuthoringTest;

namespace {

// The document as one line: element(attributes in order){children}, text elements as name"text";
// formatting whitespace is dropped, so only what the tool reads is compared.
QString canonical(QXmlStreamReader& reader)
{
    QString out;
    // A parse error also ends this loop, leaving the text cut short, so the caller has to ask the
    // reader for an error before trusting the result.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            out += reader.name().toString();
            QStringList attributes;
            // Attributes keep their document order, so a control file with the same attributes in
            // another order compares as different.
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                attributes << attribute.name().toString() + QLatin1Char('=') + attribute.value().toString();
            if (!attributes.isEmpty())
                out += QLatin1Char('(') + attributes.join(QLatin1Char(',')) + QLatin1Char(')');
            out += QLatin1Char('{');
        } else if (reader.isEndElement()) {
            out += QLatin1Char('}');
        } else if (reader.isCharacters() && !reader.isWhitespace()) {
            out += QLatin1Char('"') + reader.text().toString() + QLatin1Char('"');
        }
    }
    // Braces around text and empty braces are dropped last: pre{"jump title 1;"} becomes pre"jump
    // title 1;", and video(format=pal){} becomes video(format=pal). Only the brace next to the
    // quote goes, so those of the enclosing elements stay balanced.
    return out.replace(QStringLiteral("{\""), QStringLiteral("\"")).replace(QStringLiteral("\"}"), QStringLiteral("\""))
        .replace(QStringLiteral("{}"), QString());
}

} // namespace

class AuthorXmlTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, while the work folder inside it is made and removed per
    // test; a file placed beside the work folder therefore outlasts cleanup.
    QTemporaryDir m_dir;
    QString m_work;
    std::unique_ptr<FakeAppFolder> m_app;

    // A driver with `titles` titles whose streams lie in the work folder; `audio` is the language
    // of each title's one audio stream, or empty for none.
    void fill(OzmDVDAuthor& author, int titles, const QString& audio)
    {
        for (int i = 0; i < titles; ++i) {
            // The index is filled into the literal before the work path is joined on, so the
            // percent sign in the path never passes through arg().
            const QString video = m_work + QStringLiteral("/video%1.m2v").arg(i);
            const QString sound = m_work + QStringLiteral("/audio%1.ac3").arg(i);
            writeFile(video, "v");
            writeFile(sound, "a");
            // A failed check returns from this helper only; the calling test is marked as failed
            // but runs on with a partly filled driver.
            QVERIFY(author.addVideo(video, i));
            if (!audio.isEmpty())
                QVERIFY(author.addAudio(sound, audio, i));
        }
        author.setTempPath(m_work + QLatin1Char('/'));
    }

    // The control file as a run writes it: the titles are multiplexed first (by the fake tool),
    // which gives each its VOB file.
    QString writtenCanonical(OzmDVDAuthor& author)
    {
        author.test();
        QFile file(m_work + QStringLiteral("/author.xml"));
        // Both failures come back as text that no expected document equals, so the comparison
        // fails and shows the reason.
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("not readable");
        QXmlStreamReader reader(&file);
        const QString text = canonical(reader);
        return reader.hasError() ? QStringLiteral("parse error: ") + reader.errorString() : text;
    }

    // For tests that look at single elements. If the file can't be opened the document stays null,
    // and its root has an empty tag name, so check the root before indexing into its lists.
    QDomDocument writtenDocument(OzmDVDAuthor& author)
    {
        QDomDocument document;
        author.test();
        QFile file(m_work + QStringLiteral("/author.xml"));
        if (file.open(QIODevice::ReadOnly))
            document.setContent(&file);
        return document;
    }

    QString vob(int index) const { return m_work + QStringLiteral("/title_%1.vob").arg(index); }

private slots:
    void init()
    {
        // An ampersand, quotes and a non-ASCII letter in the path must come back whole from a parser.
        m_work = m_dir.path() + QLatin1Char('/') + awkwardName();
        QVERIFY(QDir().mkpath(m_work));
        m_app = std::make_unique<FakeAppFolder>();
        QVERIFY(m_app->install(QStringLiteral("mplex")));
        QVERIFY(m_app->install(QStringLiteral("dvdauthor")));
    }

    void cleanup()
    {
        // The old tree must go before the next init. Assigning over it would construct the new one
        // first, and the old destructor would then unset the override variable the new one had
        // just set.
        m_app.reset();
        QDir(m_work).removeRecursively();
    }

    void onePalTitle()
    {
        OzmDVDAuthor author;
        fill(author, 1, QStringLiteral("English"));
        author.setTVStandard(OzmDVDAuthor::PAL);
        author.setAspectRatio(OzmDVDAuthor::Aspect4x3);
        const QString expected = QStringLiteral(
            "dvdauthor(jumppad=1){"
            "titleset{menus{pgc{pre\"jump title 1;\"}}"
            "titles{video(format=pal,aspect=4:3)audio(lang=EN,format=ac3)"
            "pgc{pre\"g2 = 1;\"vob(file=%1)post\"call vmgm menu 1;\"}}}"
            "vmgm{fpc\"jump title 1;\"menus{video(format=pal)pgc{post\"jump title 1;\"}}}}").arg(vob(0));
        QCOMPARE(writtenCanonical(author), expected);
    }

    void ntscGivesTheMenuItsResolution()
    {
        OzmDVDAuthor author;
        fill(author, 1, QStringLiteral("English"));
        author.setTVStandard(OzmDVDAuthor::NTSC);
        const QString text = writtenCanonical(author);
        QVERIFY2(text.contains(QStringLiteral("titles{video(format=ntsc,aspect=4:3)")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("menus{video(format=ntsc,resolution=720x480)pgc")), qPrintable(text));
        // The one occurrence is the menu's, matched above, so the title's own video element
        // carries no resolution.
        QCOMPARE(text.count(QStringLiteral("resolution")), 1);
    }

    void noAudioAndUnknownLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("audioElements");
        QTest::newRow("no audio") << "" << "";
        // A language without a code still keeps its audio element, with an empty lang; dropping
        // the element would lose the stream's description.
        QTest::newRow("language outside the table") << "Klingon" << "audio(lang=,format=ac3)";
    }

    void noAudioAndUnknownLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, audioElements);
        OzmDVDAuthor author;
        fill(author, 1, language);
        const QString text = writtenCanonical(author);
        // Video, audio and pgc are matched as one piece, so the empty string of the first row
        // proves that nothing stands between video and pgc. No standard or aspect ratio is set
        // here, which also pins the defaults, NTSC and 4:3.
        QVERIFY2(text.contains(QStringLiteral("video(format=ntsc,aspect=4:3)") + audioElements + QStringLiteral("pgc{")),
                 qPrintable(text));
    }

    void titlesetMenusChainUpToThirtyTitles()
    {
        OzmDVDAuthor author;
        fill(author, 2, QStringLiteral("English"));
        // Titlesets are numbered from 1 in the commands but from 0 in fill(): title 0 goes on to
        // titleset 2, and the last title returns to the manager's menu.
        const QString expected = QStringLiteral(
            "dvdauthor(jumppad=1){"
            "titleset{menus{pgc{pre\"jump title 1;\"}}titles{video(format=ntsc,aspect=4:3)audio(lang=EN,format=ac3)"
            "pgc{pre\"g2 = 1;\"vob(file=%1)post\"call titleset 2 menu;\"}}}"
            "titleset{menus{pgc{pre\"jump title 1;\"}}titles{video(format=ntsc,aspect=4:3)audio(lang=EN,format=ac3)"
            "pgc{pre\"g2 = 1;\"vob(file=%2)post\"call vmgm menu 1;\"}}}"
            "vmgm{fpc\"jump title 1;\"menus{video(format=ntsc,resolution=720x480)pgc{post\"jump title 1;\"}}}}")
                                     .arg(vob(0), vob(1));
        // Both paths are filled in by one arg() call above, so the text of the first is not
        // searched for the second marker.
        QCOMPARE(writtenCanonical(author), expected);
    }

    void moreThanThirtyTitlesChainThroughTheManager()
    {
        OzmDVDAuthor author;
        fill(author, 31, QStringLiteral("English"));
        const QDomDocument document = writtenDocument(author);
        const QDomElement root = document.documentElement();
        // Stops here when no document was read, before the lookups by index below.
        QCOMPARE(root.tagName(), QStringLiteral("dvdauthor"));
        QCOMPARE(root.attribute(QStringLiteral("jumppad")), QStringLiteral("0"));

        const QDomNodeList titlesets = root.elementsByTagName(QStringLiteral("titleset"));
        QCOMPARE(titlesets.count(), 31);
        QVERIFY(titlesets.at(0).firstChildElement(QStringLiteral("menus")).isNull());
        QVERIFY(titlesets.at(30).firstChildElement(QStringLiteral("menus")).isNull());
        auto post = [&](int i) {
            return titlesets.at(i).firstChildElement(QStringLiteral("titles")).firstChildElement(QStringLiteral("pgc"))
                .firstChildElement(QStringLiteral("post")).text();
        };
        // A title leaves the number of its successor, counted from 1, in g1 and calls a manager
        // menu: index 0 sets 2, index 23 sets 25. The pair 23 and 24 pins the step from menu 1 to
        // menu 2.
        QCOMPARE(post(0), QStringLiteral("g1 = 2; call vmgm menu 1;"));
        QCOMPARE(post(23), QStringLiteral("g1 = 25; call vmgm menu 1;"));
        QCOMPARE(post(24), QStringLiteral("g1 = 26; call vmgm menu 2;"));
        QCOMPARE(post(29), QStringLiteral("g1 = 31; call vmgm menu 2;"));
        // The last title has no successor, so it sets no g1 and just returns to the first menu.
        QCOMPARE(post(30), QStringLiteral("call vmgm menu 1;"));
        QCOMPARE(titlesets.at(30).firstChildElement(QStringLiteral("titles")).firstChildElement(QStringLiteral("pgc"))
                     .firstChildElement(QStringLiteral("vob")).attribute(QStringLiteral("file")),
                 vob(30));
        QCOMPARE(root.lastChildElement().tagName(), QStringLiteral("vmgm"));
    }

    void replacesAnEarlierFileButNotThroughALink()
    {
        const QString outside = m_dir.filePath(QStringLiteral("outside.txt"));
        QVERIFY(writeFile(outside, "keep"));
        // The link takes the control file's place before the run. Writing through it would
        // overwrite the outside file, so the run has to put a regular file where the link was.
        QVERIFY(QFile::link(outside, m_work + QStringLiteral("/author.xml")));
        OzmDVDAuthor author;
        fill(author, 1, QStringLiteral("English"));
        QVERIFY(writtenCanonical(author).startsWith(QStringLiteral("dvdauthor(jumppad=1)")));
        QVERIFY(!QFileInfo(m_work + QStringLiteral("/author.xml")).isSymLink());
        QCOMPARE(readLines(outside), QStringList{"keep"});
    }

    void unwritableControlFileIsReported()
    {
        OzmDVDAuthor author;
        fill(author, 1, QStringLiteral("English"));
        // A folder of that name makes opening the file for writing fail whatever the user's
        // rights, which a read-only file would not do for root.
        QVERIFY(QDir(m_work).mkdir(QStringLiteral("author.xml")));
        // Has to be set before the run; the test also fails if the expected warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Open file: .*author.xml failed\\.$")));
        Recorder recorder(&author);
        author.test();
        // A stale or missing control file must not be built into a DVD.
        QCOMPARE(recorder.statuses().last(), QStringLiteral("AuthorFailed 0"));
        // The record folder is new for this test, so a record found here could only come from this
        // run.
        QVERIFY(!QFileInfo::exists(m_app->recordFile(QStringLiteral("dvdauthor.args"))));
    }
};

// A QCoreApplication is enough for these tests, so they run without a display.
QTEST_GUILESS_MAIN(AuthorXmlTest)
#include "tst_authorxml.moc"

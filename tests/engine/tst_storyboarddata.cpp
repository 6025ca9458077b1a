/*
 * Checks the storyboard model on its own: its starting values, the lengths it derives from photos,
 * transitions and audio clips, and the pattern files it finds. The model fills its pattern list
 * while it is constructed, from the application folder named by an environment variable, so each
 * test sets the variable before it creates a StoryBoardData. The variable outlives the test that
 * set it, so tests that are not about patterns point it at a folder that does not exist.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "appfolder.h"
#include "storyboarddata.h"

namespace {

QList<ImageInfo> photos(int count)
{
    QList<ImageInfo> list;
    for (int i = 0; i < count; ++i) {
        ImageInfo info;
        info.path = QStringLiteral("/photos/%1.jpg").arg(i);
        list.append(info);
    }
    return list;
}

// The file's length lies 30 s past the trim end, so adding up whole files instead of trimmed parts
// would show: the two clips of audioDuration() would give 310 s, not 240 s.
AudioInfo clip(double start, double end)
{
    AudioInfo info;
    info.start = start;
    info.end = end;
    info.duration = end + 30.0;
    return info;
}

// Creates an empty file, enough where only names are listed. The file closes as the object goes
// out of scope.
bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

class TestStoryBoardData : public QObject
{
    Q_OBJECT

private slots:
    void initialValues();
    void durations_data();
    void durations();
    void audioDuration();
    void patternsSortedIgnoringCase();
    void patternFolderWithOrWithoutSeparator_data();
    void patternFolderWithOrWithoutSeparator();
    void missingPatternFolder();
};

void TestStoryBoardData::initialValues()
{
    qputenv(AppFolder::kOverrideVariable, "/nonexistent-app-folder");
    const StoryBoardData data;
    QCOMPARE(data.photoMs, 5000);
    QCOMPARE(data.photoSec, 5.0);
    QCOMPARE(data.transitionMs, 1500);
    QCOMPARE(data.transitionSec, 1.5);
    QVERIFY(data.useTransition);
    QVERIFY(!data.dissolveOnly);
    QVERIFY(data.dynamicZoom);
    QVERIFY(!data.loopAudio);
    QVERIFY(!data.fadeInOut);
    QVERIFY(data.empty());

    const RenderParam param;
    QCOMPARE(param.width, 720);
    QCOMPARE(param.height, 540);
    QCOMPARE(param.aspectRatio.num, 4);
    QCOMPARE(param.aspectRatio.den, 3);
    QCOMPARE(param.sampleRate, 48000);
}

void TestStoryBoardData::durations_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("useTransition");
    QTest::addColumn<double>("total");
    QTest::addColumn<double>("transition");

    // Transitions lie between photos, so n photos have n - 1 of them: ten give 10 x 5.0 + 9 x 1.5
    // = 63.5 s. With one photo or none there is nothing to add, yet the transition length is still
    // reported as 1.5.
    QTest::newRow("none") << 0 << true << 0.0 << 1.5;
    QTest::newRow("one") << 1 << true << 5.0 << 1.5;
    QTest::newRow("one, no transition") << 1 << false << 5.0 << 0.0;
    QTest::newRow("ten") << 10 << true << 63.5 << 1.5;
    QTest::newRow("ten, no transition") << 10 << false << 50.0 << 0.0;
}

void TestStoryBoardData::durations()
{
    QFETCH(int, count);
    QFETCH(bool, useTransition);
    QFETCH(double, total);
    QFETCH(double, transition);

    qputenv(AppFolder::kOverrideVariable, "/nonexistent-app-folder");
    StoryBoardData data;
    data.photos = photos(count);
    data.useTransition = useTransition;
    QCOMPARE(data.totalPhotoDuration(), total);
    QCOMPARE(data.transitionDuration(), transition);
    QCOMPARE(data.photoDuration(), 5.0);
    // Turning transitions off keeps the stored length.
    QCOMPARE(data.transitionSec, 1.5);
    QCOMPARE(data.empty(), count == 0);
}

void TestStoryBoardData::audioDuration()
{
    qputenv(AppFolder::kOverrideVariable, "/nonexistent-app-folder");
    StoryBoardData data;
    QCOMPARE(data.totalAudioDuration(), 0.0);
    data.audios = {clip(0.0, 180.0), clip(10.0, 70.0)};
    // 180 s of the first clip and 70 - 10 = 60 s of the second.
    QCOMPARE(data.totalAudioDuration(), 240.0);
    QVERIFY(!data.empty());

    // The list handed out is a copy: trimming a clip in it must leave the model as it was.
    QList<AudioInfo> copy = data.audioList();
    copy[0].end = 1.0;
    QCOMPARE(data.audios[0].end, 180.0);
}

void TestStoryBoardData::patternsSortedIgnoringCase()
{
    QTemporaryDir app;
    QVERIFY(app.isValid());
    QVERIFY(QDir(app.path()).mkdir(QStringLiteral("pattern")));
    const QString folder = app.filePath(QStringLiteral("pattern"));
    // Only the first three names count: the suffix matches in either case, while another suffix, a
    // hidden file and a trailing .bak are left out, as is the folder made below with a matching
    // name.
    for (const char* name : {"b.wpt", "A.wpt", "c.WPT", "d.png", ".hidden.wpt", "e.wpt.bak"})
        QVERIFY(touch(folder + QLatin1Char('/') + QLatin1String(name)));
    QVERIFY(QDir(folder).mkdir(QStringLiteral("folder.wpt")));

    qputenv(AppFolder::kOverrideVariable, app.path().toLocal8Bit());
    const StoryBoardData data;
    const QStringList expected = {folder + "/A.wpt", folder + "/b.wpt", folder + "/c.WPT"};
    QCOMPARE(data.patterns, expected);
}

void TestStoryBoardData::patternFolderWithOrWithoutSeparator_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("without") << "";
    QTest::newRow("with") << "/";
}

void TestStoryBoardData::patternFolderWithOrWithoutSeparator()
{
    QFETCH(QString, suffix);
    QTemporaryDir app;
    QVERIFY(app.isValid());
    QVERIFY(QDir(app.path()).mkdir(QStringLiteral("pattern")));
    const QString pattern = app.filePath(QStringLiteral("pattern/x.wpt"));
    QVERIFY(touch(pattern));

    // A trailing separator on the folder must not end up doubled in the paths, which are compared
    // as text.
    qputenv(AppFolder::kOverrideVariable, (app.path() + suffix).toLocal8Bit());
    const StoryBoardData data;
    QCOMPARE(data.patterns, QStringList{pattern});
}

void TestStoryBoardData::missingPatternFolder()
{
    QTemporaryDir app;
    QVERIFY(app.isValid());
    // Here the application folder exists and only its pattern folder is absent.
    qputenv(AppFolder::kOverrideVariable, app.path().toLocal8Bit());
    const StoryBoardData data;
    QVERIFY(data.patterns.isEmpty());
}

QTEST_GUILESS_MAIN(TestStoryBoardData)
#include "tst_storyboarddata.moc"

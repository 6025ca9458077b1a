/*
 * Checks the staged wipe patterns as greyscale data, with no window or graphics context. Qt Test
 * runs initTestCase first; it reads each pattern into a 720 x 540 mask, and a failure there keeps
 * the other tests from running. Both tests then only read those masks: one for the range and
 * softness of a single pattern, the other for the difference between two.
 */
#include <QDir>
#include <QTest>

#include <set>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "appfolder.h"
#include "avpicture.h"
#include "gldrawer.h"
#include "imagereader.h"
#include "storyboarddata.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 540;

// The drawer's wipe table without a context: only its arithmetic is used here.
class TableOnly : public GLDrawer
{
protected:
    bool makeDrawerCurrent() override { return false; }
};

} // namespace

// The patterns the build stages into the application folder.
class TestWipePatterns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyPatternIsASoftRamp();
    void patternsAreDistinct();

private:
    // Parallel lists: m_names[i] labels m_masks[i] in failure messages, so both grow together.
    std::vector<std::vector<uint8_t>> m_masks;
    QStringList m_names;
};

void TestWipePatterns::initTestCase()
{
    const QString stage = qEnvironmentVariable("TESSALY_STAGE_DIR");
    QVERIFY2(!stage.isEmpty(), "TESSALY_STAGE_DIR is not set");
    // Must precede the construction of StoryBoardData, so that the patterns come from the staged
    // folder.
    qputenv(AppFolder::kOverrideVariable, QDir(stage).filePath(QStringLiteral("bin")).toLocal8Bit());
    const StoryBoardData data;
    QVERIFY2(data.patterns.size() >= 16, qPrintable(QString::number(data.patterns.size())));

    for (const QString& path : data.patterns) {
        AVPicture mask;
        QVERIFY(allocPicture(mask, AV_PIX_FMT_GRAY8, kWidth, kHeight));
        const bool read = ImageReader::readPattern(path, mask, kWidth, kHeight);
        // Copied and freed before the result is checked, because a failing QVERIFY2 returns at
        // once and would leak the picture. One byte per pixel gives 388800 bytes.
        std::vector<uint8_t> bytes(mask.data[0], mask.data[0] + size_t(kWidth) * kHeight);
        freePicture(mask);
        QVERIFY2(read, qPrintable(path));
        m_masks.push_back(std::move(bytes));
        m_names << QFileInfo(path).fileName();
    }
}

void TestWipePatterns::everyPatternIsASoftRamp()
{
    TableOnly drawer;
    drawer.prepareAlphaLUT(0.5, double(0.1f));
    for (size_t i = 0; i < m_masks.size(); ++i) {
        const std::vector<uint8_t>& mask = m_masks[i];
        const QByteArray name = m_names.at(qsizetype(i)).toUtf8();
        // The set is sorted, so its ends are the darkest and brightest levels and its size counts
        // the distinct ones.
        std::set<int> levels(mask.begin(), mask.end());
        // From first to last over the whole transition...
        QVERIFY2(*levels.begin() <= 8 && *levels.rbegin() >= 247, name);
        // ...through many steps, not two flat halves...
        QVERIFY2(levels.size() >= 64, name);
        // ...so that half-way a band of pixels is part old, part new.
        size_t soft = 0;
        for (uint8_t level : mask) {
            const double alpha = drawer.alphaLUT()[level];
            if (alpha > 0.0 && alpha < 255.0)
                ++soft;
        }
        // With 388800 pixels the limit is 3888, so at least 3889 must be blended.
        QVERIFY2(soft > mask.size() / 100, name);
    }
}

void TestWipePatterns::patternsAreDistinct()
{
    for (size_t a = 0; a < m_masks.size(); ++a) {
        // Starting at a + 1 compares each pair once and never a mask with itself: 16 patterns make
        // 120 pairs.
        for (size_t b = a + 1; b < m_masks.size(); ++b) {
            quint64 difference = 0;
            for (size_t k = 0; k < m_masks[a].size(); ++k)
                difference += quint64(qAbs(int(m_masks[a][k]) - int(m_masks[b][k])));
            const double mean = double(difference) / double(m_masks[a].size());
            QVERIFY2(mean > 10.0, qPrintable(m_names.at(qsizetype(a)) + " ~ " + m_names.at(qsizetype(b))));
        }
    }
}

QTEST_GUILESS_MAIN(TestWipePatterns)
#include "tst_wipepatterns.moc"

// The band workers: every band of every job runs exactly once, whether the helpers were still
// spinning for it or had gone to sleep.
#include <QTest>

#include <atomic>
#include <vector>

#include "bandworkers.h"

class TestBandWorkers : public QObject
{
    Q_OBJECT

private slots:
    void everyBandRunsOncePerJob_data();
    void everyBandRunsOncePerJob();
};

void TestBandWorkers::everyBandRunsOncePerJob_data()
{
    QTest::addColumn<int>("helpers");
    QTest::addColumn<bool>("asleep");
    // Back to back, the helpers are still spinning for each next job; else each job comes once
    // they have all gone to sleep, and must wake them.
    QTest::newRow("none") << 0 << false;
    QTest::newRow("three, back to back") << 3 << false;
    QTest::newRow("three, asleep between jobs") << 3 << true;
}

void TestBandWorkers::everyBandRunsOncePerJob()
{
    QFETCH(int, helpers);
    QFETCH(bool, asleep);
    BandWorkers workers(helpers);
    QCOMPARE(workers.bands(), helpers + 1);
    std::vector<std::atomic<int>> runs(size_t(workers.bands()));
    const int jobs = asleep ? 20 : 2000;
    std::atomic<bool> strayBand{false};
    for (int job = 1; job <= jobs; ++job) {
        workers.run([&](int band) {
            if (band < 0 || band >= int(runs.size()))
                strayBand = true;
            else
                runs[size_t(band)].fetch_add(1);
        });
        QVERIFY(!strayBand);
        // Every band is done by the time run returns.
        for (size_t band = 0; band < runs.size(); ++band)
            QCOMPARE(runs[band].load(), job);
        if (asleep)
            QTRY_COMPARE_WITH_TIMEOUT(workers.sleepingHelpers(), helpers, 20000);
    }
}

QTEST_GUILESS_MAIN(TestBandWorkers)
#include "tst_bandworkers.moc"

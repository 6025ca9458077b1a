// The band workers: every band of every job runs exactly once, whether the helpers were still
// spinning for it or had gone to sleep.
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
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
    QTest::addColumn<int>("pauseMs");
    // Back to back, the helpers never sleep; with a pause after each job they have gone to sleep
    // (they spin for two milliseconds) and must be woken.
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("three, back to back") << 3 << 0;
    QTest::newRow("three, asleep between jobs") << 3 << 10;
}

void TestBandWorkers::everyBandRunsOncePerJob()
{
    QFETCH(int, helpers);
    QFETCH(int, pauseMs);
    BandWorkers workers(helpers);
    QCOMPARE(workers.bands(), helpers + 1);
    std::vector<std::atomic<int>> runs(size_t(workers.bands()));
    const int jobs = pauseMs > 0 ? 20 : 2000;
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
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

QTEST_APPLESS_MAIN(TestBandWorkers)
#include "tst_bandworkers.moc"

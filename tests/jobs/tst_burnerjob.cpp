// The job frame, the disc checks and the erase job against the real burn agent on simulated drives.
#include <QtTest>

#include "erasetimer.h"
#include "jobrig.h"
#include "ozburnerjob.h"

namespace {

using Script = QList<QPair<int, int>>; // question, answer

// Gives each test a job set to the class that takes DVDs and asks for one when it finds a CD.
// Tests that need another class call SetBurnDiscType again before the start. With no manager the
// job gets null.
JobPtr makeJob(IDeviceManager* manager = nullptr)
{
    JobPtr job(IBurnerJob::Create(manager));
    job->SetBurnDiscType(Burn_Disc_NoCD);
    return job;
}

// An empty drive is a JSON null, which is why the disc columns hold a QJsonValue rather than an
// object: one column can then carry both a disc and no disc.
QJsonValue noDisc()
{
    return QJsonValue(QJsonValue::Null);
}

// 104,857,600 bytes. The product still fits an int, so it cannot overflow before it is widened to
// qint64.
constexpr qint64 kImageBytes = 100 * 1024 * 1024;

} // namespace

// The tests share no members: each builds its own job or timer, so a failure in one leaves no
// object behind for the next. Each slot ending in _data supplies the rows for the slot of the same
// name.
class TestBurnerJob : public QObject {
    Q_OBJECT
private slots:
    void checkOnly_data();
    void checkOnly();
    void noDiscThenADisc();
    void ignoreEndsTheWaitForADisc();
    void aQuestionStartsUnanswered();
    void missingAgentFailsTheJob();
    void unknownDiscClassIsRefused();
    void unknownDriveIsRefused();
    void silentWithoutMessageId();
    void endMessageComesAfterTheWorkers();
    void aStartWhileBusyIsRefused();
    void eraseJobWithTheAgent_data();
    void eraseJobWithTheAgent();
    void engineEraseWithTheRecorder();
    void eraseEstimate_data();
    void eraseEstimate();
    void eraseEstimateClosesInTwoSteps();
    void releaseOfARunningJob();
    void releaseWhileAQuestionIsOpen();
    void writeSpeedText_data();
    void writeSpeedText();
};

// An end value of 0 means the disc was accepted, 1 that the user gave up. The script lists the
// questions in the order they must come, with the answer to each; an empty script means the check
// must pass without asking.
void TestBurnerJob::checkOnly_data()
{
    QTest::addColumn<QJsonValue>("disc");
    QTest::addColumn<int>("discClass");
    QTest::addColumn<qint64>("imageSize");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("endValue");

    // The capacity the rig's DVD must have when no block count is passed: 2295104 * 2048 =
    // 4,700,372,992 bytes, too large for 32 bits. The two rows at the boundary depend on this
    // number matching the rig's.
    const qint64 dvdBlocks = 2295104;
    const qint64 dvdBytes = dvdBlocks * 2048;
    QTest::newRow("blank DVD-R") << QJsonValue(AgentRig::disc("DVD-R", true)) << int(Burn_Disc_NoCD) << kImageBytes
                                 << Script{} << 0;
    // One yes is enough here: the check ends with 0 and does not ask again, unlike a disc of the
    // wrong class, which is looked at again after a yes.
    QTest::newRow("non-blank DVD-RW, erase yes")
        << QJsonValue(AgentRig::disc("DVD-RW", false)) << int(Burn_Disc_NoCD) << kImageBytes
        << Script{{BurnAsk_EraseDisc, 1}} << 0;
    QTest::newRow("non-blank DVD-RW, erase no")
        << QJsonValue(AgentRig::disc("DVD-RW", false)) << int(Burn_Disc_NoCD) << kImageBytes
        << Script{{BurnAsk_EraseDisc, 0}} << 1;
    QTest::newRow("non-blank DVD+R") << QJsonValue(AgentRig::disc("DVD+R", false)) << int(Burn_Disc_NoCD)
                                     << kImageBytes << Script{{BurnAsk_NotBlankNotErasable, 0}} << 1;
    // 359847 blocks of 2048 bytes are 736,966,656 bytes, well above the image size, so it is the
    // disc's class and not its capacity that raises the question.
    QTest::newRow("CD-R for a DVD job") << QJsonValue(AgentRig::disc("CD-R", true, 359847)) << int(Burn_Disc_NoCD)
                                        << kImageBytes << Script{{BurnAsk_NeedDVD, 0}} << 1;
    // This class refuses a CD as well, but with a question number of its own, so the two must not
    // be merged.
    QTest::newRow("CD-R, class 4") << QJsonValue(AgentRig::disc("CD-R", true, 359847)) << int(Burn_Disc_NoCD2)
                                   << kImageBytes << Script{{BurnAsk_NeedDVD2, 0}} << 1;
    QTest::newRow("DVD-R for an audio job") << QJsonValue(AgentRig::disc("DVD-R", true)) << int(Burn_Disc_CDOnly)
                                            << kImageBytes << Script{{BurnAsk_NeedCD, 0}} << 1;
    QTest::newRow("any class takes a CD-R") << QJsonValue(AgentRig::disc("CD-R", true, 359847)) << int(Burn_Disc_Any)
                                            << kImageBytes << Script{} << 0;
    // 1000 blocks are 2,048,000 bytes, less than the 104,857,600 of the image.
    QTest::newRow("too small") << QJsonValue(AgentRig::disc("DVD-R", true, 1000)) << int(Burn_Disc_NoCD)
                               << kImageBytes << Script{{BurnAsk_TooSmall, 0}} << 1;
    // The capacity must be strictly larger than the image: 4,700,372,992 bytes on a disc of that
    // size still asks, while 4,700,372,991 in the next row passes.
    QTest::newRow("capacity equal to the image") << QJsonValue(AgentRig::disc("DVD-R", true)) << int(Burn_Disc_NoCD)
                                                 << dvdBytes << Script{{BurnAsk_TooSmall, 0}} << 1;
    QTest::newRow("one byte less fits") << QJsonValue(AgentRig::disc("DVD-R", true)) << int(Burn_Disc_NoCD)
                                        << dvdBytes - 1 << Script{} << 0;
    // The disc is also not blank, yet only the question about writing may come: whether it can be
    // written at all is decided before what it holds.
    QTest::newRow("DVD-ROM") << QJsonValue(AgentRig::disc("DVD-ROM", false)) << int(Burn_Disc_NoCD) << kImageBytes
                             << Script{{BurnAsk_NotWritable, 0}} << 1;
    QTest::newRow("no disc, give up") << noDisc() << int(Burn_Disc_NoCD) << kImageBytes
                                      << Script{{BurnAsk_NoDisc, 0}} << 1;
}

// Runs one check from start to end. The recorder plays the user from the script, and the messages
// it collected are then compared with what the row expects.
void TestBurnerJob::checkOnly()
{
    QFETCH(QJsonValue, disc);
    QFETCH(int, discClass);
    QFETCH(qint64, imageSize);
    QFETCH(Script, script);
    QFETCH(int, endValue);

    JobEnvironment environment;
    environment.setDisc(disc);
    JobPtr job = makeJob(environment.manager());
    // Replaces the class that makeJob set. The column is a plain int, hence the cast.
    job->SetBurnDiscType(Burn_Disc_Type(discClass));
    JobRecorder recorder(job.get());
    // The script has to be complete before the start, since the first question can come as soon as
    // the job runs.
    for (const auto& step : script)
        recorder.expect(step.first, step.second);

    // A return of 1 only says that the job was accepted; the result comes later, as a message. The
    // 5000 is the message id, and it must not be 0, or nothing would be reported.
    QCOMPARE(job->StartBurnerCheck(JobEnvironment::driveName(), imageSize, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.problems(), QString());
    // Catches a question that was expected but never asked.
    QCOMPARE(recorder.scriptLeft(), 0);
    QList<int> asked;
    for (const auto& step : script)
        asked << step.first;
    QCOMPARE(recorder.questions(), asked);
    QCOMPARE(recorder.end().kind, int(BurnMsg_CheckEnd));
    QCOMPARE(recorder.end().value, endValue);
    // The end has to be the very last message: nothing may follow it.
    QCOMPARE(recorder.kinds().last(), int(BurnMsg_CheckEnd));
    QVERIFY(!job->IsRunning());
    // Holds for the rows that end with 1 too: a user who gives up a check has not made the job
    // fail. An erase job treats the same refusal as a failure.
    QCOMPARE(job->IsFailed(), 0);
}

void TestBurnerJob::noDiscThenADisc()
{
    JobEnvironment environment;
    environment.setDisc(noDisc());
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    // The user inserts a disc while the question is open, then answers.
    recorder.expect(BurnAsk_NoDisc, 1, [&] { environment.setDisc(AgentRig::disc("DVD+R", true)); });

    QCOMPARE(job->StartBurnerCheck(JobEnvironment::driveName(), kImageBytes, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.problems(), QString());
    // No disc: the record is gone, then the question; the disc found: the record changed again.
    QCOMPARE(recorder.kinds(), (QList<int>{BurnMsg_DiscChanged, BurnMsg_Question, BurnMsg_DiscChanged,
                                           BurnMsg_CheckEnd}));
    QCOMPARE(recorder.end().value, 0);
}

// The drive stays empty throughout. With the ignore flag set while the question is open, the yes
// ends the check with 0 instead of sending it to look for a disc again.
void TestBurnerJob::ignoreEndsTheWaitForADisc()
{
    JobEnvironment environment;
    environment.setDisc(noDisc());
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    recorder.expect(BurnAsk_NoDisc, 1, [&] { job->SetIgnore(1); });

    QCOMPARE(job->StartBurnerCheck(JobEnvironment::driveName(), kImageBytes, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.end().kind, int(BurnMsg_CheckEnd));
    QCOMPARE(recorder.end().value, 0);
}

void TestBurnerJob::aQuestionStartsUnanswered()
{
    // Answered yes, the check looks again and asks again; not answered the second time, the old
    // yes must not count.
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("CD-R", true, 359847));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    recorder.expect(BurnAsk_NeedDVD, 1);
    recorder.expect(BurnAsk_NeedDVD, JobRecorder::kNoAnswer);

    QCOMPARE(job->StartBurnerCheck(JobEnvironment::driveName(), kImageBytes, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.problems(), QString());
    // The second question shows that the yes led to another look at the same CD-R.
    QCOMPARE(recorder.questions(), (QList<int>{BurnAsk_NeedDVD, BurnAsk_NeedDVD}));
    // No answer counts as a no, so the check ends as given up.
    QCOMPARE(recorder.end().value, 1);
}

void TestBurnerJob::missingAgentFailsTheJob()
{
    // An agent that does not start is a failure, never an empty drive to wait on.
    JobEnvironment environment;
    environment.setDisc(noDisc());
    QTemporaryDir empty;
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    // The agent is still there for the first look, which reports the empty drive. It disappears
    // while the question is open, so only the second look, after the yes, fails to start it.
    recorder.expect(BurnAsk_NoDisc, 1, [&] { JobEnvironment::setAppFolder(empty.path()); });

    QCOMPARE(job->StartBurnerCheck(JobEnvironment::driveName(), kImageBytes, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    // Put back ahead of the comparisons, because a failing one leaves the function at once and the
    // folder is not tied to this test's own job.
    JobEnvironment::setAppFolder(JobEnvironment::stagedBin());
    QCOMPARE(recorder.problems(), QString());
    // The failure message takes the place of the check's normal end, and its value is the same
    // number that GetFailedNum returns.
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    QCOMPARE(recorder.end().value, int(BurnFail_ToolStart));
    QCOMPARE(job->GetFailedNum(), int(BurnFail_ToolStart));
    QCOMPARE(job->IsFailed(), 1);
}

void TestBurnerJob::unknownDiscClassIsRefused()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    JobPtr job = makeJob(environment.manager());
    // The cast passes a bare number as the class, in place of the valid one makeJob set.
    job->SetBurnDiscType(Burn_Disc_Type(3));
    JobRecorder recorder(job.get());
    // The refusal is the return value itself. No message follows, so there is no end to wait for.
    QCOMPARE(job->StartBurnerCheck(JobEnvironment::driveName(), kImageBytes, 5000, 0), 0);
    QVERIFY(!job->IsRunning());
    QVERIFY(recorder.messages().isEmpty());
}

void TestBurnerJob::unknownDriveIsRefused()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnerCheck(QStringLiteral("ACME Writer 9000"), kImageBytes, 5000, 0), 0);
    QCOMPARE(job->StartErase(QString(), 5000, 0), 0);
    QVERIFY(recorder.messages().isEmpty());
}

void TestBurnerJob::silentWithoutMessageId()
{
    // Message id 0: nothing reaches the callback, and the first question counts as answered 0.
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-RW", false));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    // The 0 is the message id. Since no end message can reach the recorder, the test has to poll
    // IsRunning instead of waiting for the end.
    QCOMPARE(job->StartErase(JobEnvironment::driveName(), 0, 0), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!job->IsRunning(), 60000);
    QVERIFY(recorder.messages().isEmpty());
    QCOMPARE(job->IsFailed(), 1);
    // The disc is not blank, so the job has to ask about erasing. The question counts as answered
    // 0, and for an erase job that is a failure, not just an end with value 1.
    QCOMPARE(job->GetFailedNum(), int(BurnFail_GaveUp));
}

void TestBurnerJob::endMessageComesAfterTheWorkers()
{
    // A caller that starts the next job from the end message (the next copy) is not refused.
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    int restarted = -1;
    // Starts as true so that the test also fails if the hook never runs.
    bool runningAtEnd = true;
    recorder.onPost(BurnMsg_CheckEnd, [&](int) {
        // The second check posts an end message too; without this guard it would start a third
        // one, and so on.
        if (restarted != -1)
            return;
        runningAtEnd = job->IsRunning();
        restarted = job->StartBurnerCheck(JobEnvironment::driveName(), kImageBytes, 5000, 0);
    });
    QCOMPARE(job->StartBurnerCheck(JobEnvironment::driveName(), kImageBytes, 5000, 0), 1);
    // Two ends are needed, one from each check, so waiting for the first alone would not show that
    // the restarted job ran through.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.valuesOf(BurnMsg_CheckEnd).size(), 2, 60000);
    QVERIFY(!runningAtEnd);
    QCOMPARE(restarted, 1);
}

void TestBurnerJob::aStartWhileBusyIsRefused()
{
    // Asked while its question is open, the job waits its 5 s for itself and refuses; the running
    // job goes on untouched.
    JobEnvironment environment;
    environment.setDisc(noDisc());
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    int second = -1;
    qint64 waited = 0;
    // The answer 0 is given only after this callback returns, so the first job stays busy for the
    // whole time that the second start waits.
    recorder.expect(BurnAsk_NoDisc, 0, [&] {
        QElapsedTimer clock;
        clock.start();
        second = job->StartErase(JobEnvironment::driveName(), 5000, 0);
        waited = clock.elapsed();
    });
    QCOMPARE(job->StartBurnerCheck(JobEnvironment::driveName(), kImageBytes, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(second, 0);
    // The 100 ms below the 5 s allow for timer rounding.
    QVERIFY2(waited >= 4900, qPrintable(QString::number(waited)));
    QCOMPARE(recorder.end().kind, int(BurnMsg_CheckEnd));
    QCOMPARE(recorder.end().value, 1);
    // An erase job reports its work time before its end, so none here shows that the refused erase
    // never got going.
    QCOMPARE(recorder.valuesOf(BurnMsg_WorkTime), QList<int>());
}

void TestBurnerJob::eraseJobWithTheAgent_data()
{
    QTest::addColumn<QJsonValue>("disc");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("endKind");

    QTest::newRow("blank") << QJsonValue(AgentRig::disc("DVD-RW", true)) << Script{} << int(BurnMsg_Done);
    // The agent erases on its next burn: the job only asks.
    QTest::newRow("non-blank DVD-RW") << QJsonValue(AgentRig::disc("DVD-RW", false))
                                      << Script{{BurnAsk_EraseDisc, 1}} << int(BurnMsg_Done);
    QTest::newRow("refused") << QJsonValue(AgentRig::disc("DVD-RW", false)) << Script{{BurnAsk_EraseDisc, 0}}
                             << int(BurnMsg_Failed);
    // The yes means going on despite the contents: the job is done although such a disc cannot be
    // erased.
    QTest::newRow("write-once, go on") << QJsonValue(AgentRig::disc("DVD+R", false))
                                       << Script{{BurnAsk_NotBlankNotErasable, 1}} << int(BurnMsg_Done);
}

void TestBurnerJob::eraseJobWithTheAgent()
{
    QFETCH(QJsonValue, disc);
    QFETCH(Script, script);
    QFETCH(int, endKind);

    JobEnvironment environment;
    environment.setDisc(disc);
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    for (const auto& step : script)
        recorder.expect(step.first, step.second);
    QCOMPARE(job->StartErase(JobEnvironment::driveName(), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.scriptLeft(), 0);
    // Disc changes and questions differ from row to row. What remains must be exactly the work
    // time and then the end, also when the job failed.
    QList<int> kinds = recorder.kinds();
    kinds.removeAll(BurnMsg_DiscChanged);
    kinds.removeAll(BurnMsg_Question);
    QCOMPARE(kinds, (QList<int>{BurnMsg_WorkTime, endKind}));
    // The simulated drive notes an erase under this key. It must be absent in each row, even after
    // a yes.
    QVERIFY(!environment.rig().drive(0).contains(QStringLiteral("lastErase")));
    if (endKind == BurnMsg_Failed)
        QCOMPARE(recorder.end().value, int(BurnFail_GaveUp));
}

void TestBurnerJob::engineEraseWithTheRecorder()
{
    // With the outside recorder the engine erases during the check; a CD-RW is read again after.
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("CD-RW", false, 359847));
    JobPtr job = makeJob(environment.manager());
    // The class from makeJob would ask for a DVD on seeing this CD-RW and never get as far as the
    // erase.
    job->SetBurnDiscType(Burn_Disc_Any);
    job->SetBurnByCdrecod(1);
    JobRecorder recorder(job.get());
    recorder.expect(BurnAsk_EraseDisc, 1);
    QCOMPARE(job->StartErase(JobEnvironment::driveName(), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(environment.rig().drive(0).value(QStringLiteral("lastErase")).toObject().value(QStringLiteral("result")),
             QJsonValue(QStringLiteral("done")));
    // One message when the erase begins and one when it has ended.
    QCOMPARE(recorder.valuesOf(BurnMsg_EraseState), (QList<int>{0, 1}));
    QCOMPARE(recorder.valuesOf(BurnMsg_ErasePercent).last(), 100);
    QCOMPARE(recorder.valuesOf(BurnMsg_Erased), QList<int>{1});
    // How many percentages and disc changes come is not fixed, so both are left out before the
    // order of the rest is compared.
    QList<int> kinds = recorder.kinds();
    kinds.removeAll(BurnMsg_DiscChanged);
    kinds.removeAll(BurnMsg_ErasePercent);
    QCOMPARE(kinds, (QList<int>{BurnMsg_Question, BurnMsg_EraseState, BurnMsg_EraseState, BurnMsg_Erased,
                                BurnMsg_WorkTime, BurnMsg_Done}));
    // The closing percentages come after the erase ended and before its result.
    const QList<JobRecorder::Record> messages = recorder.messages();
    int lastPercent = -1;
    int erasedAt = -1;
    for (int i = 0; i < messages.size(); ++i) {
        if (messages[i].kind == BurnMsg_ErasePercent)
            lastPercent = i;
        if (messages[i].kind == BurnMsg_Erased)
            erasedAt = i;
    }
    // Both positions are set by now: the comparisons above have already required a last percentage
    // of 100 and exactly one erased message.
    QVERIFY(lastPercent < erasedAt);
}

// Durations are in seconds. The DVD-R row has no estimate, which leads eraseEstimate into its
// branch for an unknown duration.
void TestBurnerJob::eraseEstimate_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<int>("quick");
    QTest::addColumn<int>("full");
    QTest::newRow("CD-RW") << 10 << 120 << 600;
    QTest::newRow("DVD-RAM") << 18 << 180 << 1800;
    QTest::newRow("DVD-RW restricted") << 19 << 180 << 1800;
    QTest::newRow("DVD-RW sequential") << 20 << 180 << 1800;
    QTest::newRow("DVD+RW") << 26 << 30 << 1800;
    QTest::newRow("BD-RE") << 67 << 30 << 3600;
    QTest::newRow("DVD-R") << 17 << 0 << 0;
}

void TestBurnerJob::eraseEstimate()
{
    QFETCH(int, profile);
    QFETCH(int, quick);
    QFETCH(int, full);
    QCOMPARE(EraseTimer::EstimatedSeconds(profile, 0), quick);
    QCOMPARE(EraseTimer::EstimatedSeconds(profile, 1), full);
    // Any value other than 0 asks for the full erase, not just 1.
    QCOMPARE(EraseTimer::EstimatedSeconds(profile, 7), full);

    // Each second adds its share; the running erase never shows 100, and an unknown duration
    // shows 0 rather than dividing by it.
    EraseTimer timer;
    timer.InitTime(profile, 0);
    QList<int> shown;
    // Five ticks beyond the estimate, so that the cap is reached: for 120 s the last tick would
    // otherwise give 125 * 100 / 120 = 104.
    for (int second = 0; second < quick + 5; ++second)
        shown << timer.TickPercent();
    // Has to return before the divisions by quick below.
    if (quick == 0) {
        QCOMPARE(shown.count(0), shown.size());
        return;
    }
    // Whole-number division: a 30 s erase shows 3 after its first second, one of 120 or 180 s
    // still shows 0.
    QCOMPARE(shown.first(), 100 / quick);
    // The tick at half the estimate: for 120 s it is the 60th, at index 59, and 60 * 100 / 120 =
    // 50.
    QCOMPARE(shown.at(quick / 2 - 1), 50);
    QCOMPARE(shown.last(), 99);
    QVERIFY(std::is_sorted(shown.begin(), shown.end()));
}

void TestBurnerJob::eraseEstimateClosesInTwoSteps()
{
    // A quick DVD-RW erase (180 s) that ended after 30 s: two jumps of (180 - 30) / 3, then 100.
    EraseTimer timer;
    timer.InitTime(19, 0);
    for (int second = 0; second < 30; ++second)
        timer.TickPercent();
    QList<int> closing;
    timer.DoLastTime([&](int percent) { closing << percent; });
    // Each jump also counts one tick of its own, hence the + 1 and + 2: 81 * 100 / 180 = 45, then
    // 132 * 100 / 180 = 73, then 100.
    QCOMPARE(closing, (QList<int>{(30 + 50 + 1) * 100 / 180, (30 + 100 + 2) * 100 / 180, 100}));

    // One that ran past its estimate shows 100 at once.
    timer.InitTime(26, 0);
    for (int second = 0; second < 40; ++second)
        timer.TickPercent();
    closing.clear();
    timer.DoLastTime([&](int percent) { closing << percent; });
    QCOMPARE(closing, QList<int>{100});
}

void TestBurnerJob::releaseOfARunningJob()
{
    // Released while its worker waits for a sent message to be handled: the worker is woken with 0 and ends, and
    // nothing is left running.
    JobEnvironment environment;
    environment.setDisc(noDisc());
    // Declared outside the block and deleted by hand, because its messages are read after the job
    // is gone.
    JobRecorder* recorder = nullptr;
    {
        JobPtr job = makeJob(environment.manager());
        recorder = new JobRecorder(job.get());
        QCOMPARE(job->StartBurnerCheck(JobEnvironment::driveName(), kImageBytes, 5000, 0), 1);
        // Waits without processing events, so the message stays undelivered.
        QDeadlineTimer deadline(60000);
        // The count of sent messages is not in the interface, hence the cast. Sleeping instead of
        // running the event loop keeps the worker stuck in its wait, the state this test needs.
        while (static_cast<OzBurnerJob*>(job.get())->sentMessages() == 0 && !deadline.hasExpired())
            QThread::msleep(10);
        QVERIFY(!deadline.hasExpired());
        QElapsedTimer clock;
        clock.start();
        // Releases the job. A release that waited for the message to be handled would hang, since
        // this thread is the one that would have to handle it; the time limit shows that the
        // worker was woken.
        job.reset();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }
    // Gives a message still in the queue its chance to arrive; without this the count of 0 below
    // would prove nothing.
    QCoreApplication::processEvents();
    // The queued message never reaches a caller that released its job.
    QCOMPARE(recorder->messages().size(), 0);
    QCOMPARE(childProcesses(), QStringList());
    delete recorder;
}

void TestBurnerJob::releaseWhileAQuestionIsOpen()
{
    // A prompt's own event loop may see the application end and the job released under it.
    JobEnvironment environment;
    environment.setDisc(noDisc());
    // A plain pointer, because the callback releases the job itself and a JobPtr would release it
    // a second time.
    IBurnerJob* job = IBurnerJob::Create(environment.manager());
    JobRecorder recorder(job);
    bool released = false;
    recorder.expect(BurnAsk_NoDisc, JobRecorder::kNoAnswer, [&] {
        job->Release();
        released = true;
    });
    QCOMPARE(job->StartBurnerCheck(JobEnvironment::driveName(), kImageBytes, 5000, 0), 1);
    // Waits for the flag and not for an end message, as the job that would send it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(released, 60000);
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(childProcesses(), QStringList());
}

// Only a whole number followed by an upper-case X gives a speed. Anything else, a fraction
// included, gives 0 and is not rounded: 2.4X does not become 2.
void TestBurnerJob::writeSpeedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("speed");
    QTest::newRow("8X") << QStringLiteral("8X") << 8;
    QTest::newRow("2.4X") << QStringLiteral("2.4X") << 0;
    QTest::newRow("lower-case x stays") << QStringLiteral("4x") << 0;
    QTest::newRow("empty") << QString() << 0;
}

void TestBurnerJob::writeSpeedText()
{
    QFETCH(QString, text);
    QFETCH(int, speed);
    // Built directly, not through Create, since speed() is read from the class itself. No drive is
    // involved, so no manager is needed.
    OzBurnerJob job(nullptr);
    job.SetWirteXSpeed(text);
    QCOMPARE(job.speed(), speed);
}

// Gives the tests an application object with an event loop, which delivers the jobs' queued
// messages, but needs no display.
QTEST_GUILESS_MAIN(TestBurnerJob)
#include "tst_burnerjob.moc"

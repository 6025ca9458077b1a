#include "dvdsetting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include <memory>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "avwriter.h"
#include "avwritermanager.h"
#include "customizebitratedialog.h"
#include "descriptor.h"
#include "dvdgenerateprogressdialog.h"
#include "enginehelpers.h"
#include "folderremover.h"
#include "oz.h"
#include "ozmburner.h"
#include "ozmessagebox.h"
#include "ozpowerstate.h"
#include "ozpref.h"
#include "ozwidgethelper.h"
#include "pidfolder.h"
#include "privatefolder.h"
#include "sharedfolder.h"
#include "productionlogging.h"
#include "workfolder.h"
#include "writeprobe.h"

namespace {

const char* const kCustomQuality = "Customize";

// Item data of the setting lists, in item order, and the default of each.
const char* const kQualityData[] = {"9", "5", "2", kCustomQuality};
const char* const kTvData[] = {"NTSC", "PAL"};
const char* const kAudioRateData[] = {"128", "160", "192", "224", "256", "320", "384", "448"};
const char* const kChannelData[] = {"1", "2", "6"};

constexpr int kStepIntervalMs = 40;
// How often clean-up looks again whether a stopped step has ended.
constexpr int kCleanRetryMs = 100;
// How long a power action waits for the last job to end before the run folder goes.
constexpr int kStepEndWaitMs = 10000;
constexpr int kNoAfterBurnAction = 5;
const QLatin1String kRunFolderPrefix("dvdrun-");

template <size_t N>
void fillItemData(QComboBox* list, const char* const (&data)[N])
{
    const int count = qMin(list->count(), int(N));
    for (int i = 0; i < count; ++i)
        list->setItemData(i, QString::fromLatin1(data[i]));
}

int findItemData(const QComboBox* list, const QString& value)
{
    return list->findData(value, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// Selects the item whose data is exactly `value`; none when nothing matches.
void selectByData(QComboBox* list, const QString& value)
{
    list->setCurrentIndex(findItemData(list, value));
    list->setEnabled(true);
}

QString statusText(OzmDVDAuthor::AuthorStatus status, int titleIndex)
{
    switch (status) {
    case OzmDVDAuthor::TitleMplexing:
        return QStringLiteral("Title %1 mplexing.").arg(titleIndex);
    case OzmDVDAuthor::TitleMplexFailed:
        return QStringLiteral("Title %1 mplex failed.").arg(titleIndex);
    case OzmDVDAuthor::TitleMplexOk:
        return QStringLiteral("Title %1 mplex ok.").arg(titleIndex);
    case OzmDVDAuthor::TitleMplexAborted:
        return QStringLiteral("Title %1 mplex abort.").arg(titleIndex);
    case OzmDVDAuthor::TitleSpumuxing:
        return QStringLiteral("Title %1 spumuxing.").arg(titleIndex);
    case OzmDVDAuthor::TitleSpumuxFailed:
        return QStringLiteral("Title %1 spumux failed.").arg(titleIndex);
    case OzmDVDAuthor::TitleSpumuxOk:
        return QStringLiteral("Title %1 spumux ok.").arg(titleIndex);
    case OzmDVDAuthor::TitleSpumuxAborted:
        return QStringLiteral("Title %1 spumux abort.").arg(titleIndex);
    case OzmDVDAuthor::AuthorStarted:
        return QStringLiteral("Author started.");
    case OzmDVDAuthor::AuthorFailed:
        return QStringLiteral("Author failed.");
    case OzmDVDAuthor::AuthorSucceeded:
        return QStringLiteral("Author success.");
    case OzmDVDAuthor::AuthorAborted:
        return QStringLiteral("Author abort.");
    }
    return QString();
}

bool isPowerAction(int action)
{
    return action == OzPowerState::ExitProgram || action == OzPowerState::StandBy
        || action == OzPowerState::Hibernate || action == OzPowerState::ShutDown;
}

} // namespace

DVDSetting::DVDSetting(AVWriterManager* writer, DVDGenerateProgressDialog* progress, QWidget* parent,
                       Qt::WindowFlags flags)
    : OzDialog(parent, flags)
    , m_writerManager(writer)
    , m_progressDialog(progress)
    , m_stepTimer(new QTimer(this))
    , m_cleanRetry(new QTimer(this))
{
    ui.setupUi(this);
    ui.volumeEdit->setText(VOLUMENAME_DFT);

    m_stepTimer->setInterval(kStepIntervalMs);
    connect(m_stepTimer, &QTimer::timeout, this, &DVDSetting::timeEvent);
    m_cleanRetry->setInterval(kCleanRetryMs);
    connect(m_cleanRetry, &QTimer::timeout, this, &DVDSetting::makeTempFolderClean);

    m_burner = new OzmBurner;
    m_burner->initBurner(ui.targetComboBox, parent, this, progress);

    OzTargetComboBox* chooser = ui.targetComboBox;
    connect(chooser, qOverload<QVector<QString>>(&OzTargetComboBox::updateSpeedList), this, &DVDSetting::on_updateSpeedList);
    connect(chooser, &OzTargetComboBox::setSpeedStatus, this, &DVDSetting::on_setSpeedStatus);
    connect(chooser, &OzTargetComboBox::setDiscType, this, &DVDSetting::on_setDistType);
    connect(ui.videoQualityComboBox, &QComboBox::textActivated, this, &DVDSetting::onVideoQuality);
    connect(ui.tvModeComboBox, &QComboBox::textActivated, this, &DVDSetting::onTvMode);
    connect(ui.audioRateComboBox, &QComboBox::textActivated, this, &DVDSetting::onAudioRate);
    connect(ui.channelComboBox, &QComboBox::textActivated, this, &DVDSetting::onAudioChannel);

    if (m_progressDialog) {
        connect(m_progressDialog, &DVDGenerateProgressDialog::btnburnnextclicked, this,
                &DVDSetting::on_startBurnerWork);
        connect(m_progressDialog, &DVDGenerateProgressDialog::generateAbort, this, &DVDSetting::on_generateAbort);
        connect(m_progressDialog, &DVDGenerateProgressDialog::cleantempfolder, this,
                &DVDSetting::makeTempFolderClean);
    }
    if (m_writerManager) {
        if (m_progressDialog) {
            connect(m_writerManager, &AVWriterManager::progressChanged, m_progressDialog,
                    qOverload<int>(&DVDGenerateProgressDialog::setProcess));
        }
        // Queued: the driver is stopped from the step timer, never from inside its own tick.
        connect(m_writerManager, &AVWriterManager::compileEnd, this, &DVDSetting::on_compileEnd,
                Qt::QueuedConnection);
        connect(m_writerManager, &AVWriterManager::compileFailed, this, &DVDSetting::on_compileFailed,
                Qt::QueuedConnection);
    }

    connect(m_burner, &OzmBurner::beginGenerate, this, &DVDSetting::on_beginGenerate);
    connect(m_burner, &OzmBurner::burnFinished, this, &DVDSetting::on_burnFinished);
    if (m_progressDialog) {
        DVDGenerateProgressDialog* dialog = m_progressDialog;
        connect(m_burner, &OzmBurner::setCanAbort, dialog, &DVDGenerateProgressDialog::setCanAbort);
        connect(m_burner, &OzmBurner::setIsAbort, dialog, &DVDGenerateProgressDialog::setIsAbort);
        connect(m_burner, &OzmBurner::doBurnNext, dialog, &DVDGenerateProgressDialog::doBurnNext);
        connect(m_burner, &OzmBurner::setProcess, dialog, qOverload<int, int>(&DVDGenerateProgressDialog::setProcess));
        connect(m_burner, &OzmBurner::timeStop, dialog, &DVDGenerateProgressDialog::timeStop);
        connect(m_burner, &OzmBurner::setDlgStatus, dialog, &DVDGenerateProgressDialog::setDlgStatus);
    }

    widgetHelper()->setAllWindowTitle(tr("DVD Settings"));
    widgetHelper()->enableRestoreFrameGeometry(false, false, false);
    // The dialog is made once per start of the application: what killed runs left goes now.
    removeOrphanedRunFolders();
}

DVDSetting::~DVDSetting()
{
    // The authoring object aborts and waits for its thread before it goes.
    delete m_author;
    delete m_burner;
}

// --- Settings ------------------------------------------------------------------------------------

void DVDSetting::initComboBoxItemData()
{
    fillItemData(ui.videoQualityComboBox, kQualityData);
    m_quality = QString::fromLatin1(kQualityData[0]);
    selectByData(ui.videoQualityComboBox, m_quality.toString());

    fillItemData(ui.tvModeComboBox, kTvData);
    m_tvStandard = defaultVideoStandard();
    selectByData(ui.tvModeComboBox, m_tvStandard.toString());

    fillItemData(ui.audioRateComboBox, kAudioRateData);
    m_audioRate = QStringLiteral("192");
    selectByData(ui.audioRateComboBox, m_audioRate.toString());

    fillItemData(ui.channelComboBox, kChannelData);
    m_channels = QStringLiteral("2");
    selectByData(ui.channelComboBox, m_channels.toString());
}

void DVDSetting::updateDVDSize()
{
    const double megabits = m_quality.toDouble();
    const int kilobits = m_audioRate.toInt();
    const qint64 videoBits = qint64(megabits * 1000000.0);
    const qint64 bitsPerSecond = videoBits + qint64(kilobits * 1000);
    const quint64 rawBytes = quint64(double(bitsPerSecond) * videoDuration * 0.125);
    // Room for the container and the authoring overhead.
    dvdSize = quint64(double(rawBytes) * 1.05);

    const bool dualLayer = ui.targetComboBox->targetType() == DATA_SBURNER
        && m_discType.compare(QLatin1String("D9"), Qt::CaseInsensitive) == 0;
    ui.capacityFrame->setShowMode(dualLayer ? QCapacityBar::DualLayer : QCapacityBar::SingleLayer);
    ui.capacityFrame->do_getPos(dvdSize);
}

void DVDSetting::retranslate()
{
    ui.retranslateUi(this);
    OzDialog::retranslate();
    widgetHelper()->setAllWindowTitle(tr("DVD Settings"));
    ui.targetComboBox->updateDisp();
    initComboBoxItemData();
    // The defaults are back; the estimate follows them.
    updateDVDSize();
}

void DVDSetting::on_updateSpeedList(QVector<QString> vecSpeedList)
{
    ui.speedComboBox->clear();
    ui.speedComboBox->addItem(tr("Max"));
    for (const QString& speed : vecSpeedList)
        ui.speedComboBox->addItem(speed + QLatin1Char('X'));
}

void DVDSetting::on_setSpeedStatus(bool status)
{
    ui.speedComboBox->setEnabled(status);
    ui.copySpinBox->setEnabled(status);
}

void DVDSetting::on_setDistType(QString type)
{
    m_discType = type;
    updateDVDSize();
}

void DVDSetting::onVideoQuality(const QString&)
{
    const int index = ui.videoQualityComboBox->currentIndex();
    if (index >= 0) {
        const QString data = ui.videoQualityComboBox->itemData(index).toString();
        if (data.compare(QLatin1String(kCustomQuality), Qt::CaseInsensitive) == 0)
            customizeVideoQuality();
        else
            m_quality = data;
    }
    updateDVDSize();
}

void DVDSetting::customizeVideoQuality()
{
    CustomizeBitRateDialog dialog(this, CUSTOMIZE_VIDEO_BITRATE);
    connect(&dialog, &CustomizeBitRateDialog::customizedVideoBitRate, this, &DVDSetting::onCustomizedVideoBitRate);
    dialog.exec();
}

void DVDSetting::onCustomizedVideoBitRate(QString bitRate)
{
    const QString text = bitRate.trimmed();
    // A cancelled dialog hands an empty text: the rate stays as it was.
    if (!text.isEmpty())
        m_quality = text;
    showQuality();
}

void DVDSetting::showQuality()
{
    const QString rate = m_quality.toString();
    const int index = videoBitrateIdx(rate);
    ui.videoQualityComboBox->setCurrentIndex(index);
    if (index == -1)
        ui.videoQualityComboBox->setCustomizedText(rate + QStringLiteral("Mbps"));
    ui.videoQualityComboBox->update();
}

int DVDSetting::videoBitrateIdx(const QString& text) const
{
    const QString shortest = QString::number(QLocale::c().toDouble(text), 'g', QLocale::FloatingPointShortest);
    return findItemData(ui.videoQualityComboBox, shortest);
}

void DVDSetting::onTvMode(const QString&)
{
    const int index = ui.tvModeComboBox->currentIndex();
    if (index >= 0)
        m_tvStandard = ui.tvModeComboBox->itemData(index).toString();
    // Read back by defaultVideoStandard() at the next start.
    OzPref::instance()->setValue(QStringLiteral("VideoStandard"), m_tvStandard, false);
}

void DVDSetting::onAudioRate(const QString&)
{
    const int index = ui.audioRateComboBox->currentIndex();
    if (index >= 0)
        m_audioRate = ui.audioRateComboBox->itemData(index).toString();
    updateDVDSize();
}

void DVDSetting::onAudioChannel(const QString&)
{
    const int index = ui.channelComboBox->currentIndex();
    if (index >= 0)
        m_channels = ui.channelComboBox->itemData(index).toString();
}

void DVDSetting::on_volumeEdit_textChanged(const QString& text)
{
    ui.targetComboBox->setVolumeName(text.isEmpty() ? VOLUMENAME_DFT : text);
}

// --- The run -------------------------------------------------------------------------------------

QString DVDSetting::workFolder() const
{
    const QString stored = OzPref::instance()->value(QStringLiteral("TemporaryDir")).toString();
    return stored.isEmpty() ? Oz::tempPath() : stored;
}

bool DVDSetting::deleteTempFiles()
{
    return OzPref::instance()->value(QStringLiteral("DeleteTemp"), true).toBool();
}

QString DVDSetting::failureOrFullDisk(const QString& reason) const
{
    if (!m_runFolder || WriteProbe::folderWriteErrno(m_runFolder->path()) != ENOSPC)
        return reason;
    return m_burner->workDiskFullText(workFolder());
}

QString DVDSetting::tempDir() const
{
    return m_runFolder ? m_runFolder->path() : QString();
}

QString DVDSetting::runFolderPath(const QString& name) const
{
    return QDir::toNativeSeparators(QDir(tempDir()).absoluteFilePath(name));
}

void DVDSetting::setDestinationTestRunning(bool running)
{
    m_destinationTest = running;
    ui.btnBurn->setEnabled(!running);
    ui.btnCancel->setEnabled(!running);
}

void DVDSetting::reject()
{
    // The disc check's prompts have this dialog as parent.
    if (m_destinationTest)
        return;
    OzDialog::reject();
}

void DVDSetting::on_btnBurn_clicked()
{
    if (m_destinationTest || m_runActive)
        return;
    // What an aborted run stopped must have ended before its folder goes and a new run starts.
    if (m_cleanPending) {
        waitForStoppedStep();
        makeTempFolderClean();
        if (m_cleanPending)
            return;
    }

    m_burner->setBurnSpeed(ui.speedComboBox->currentText());
    m_copies = qMax(1, ui.copySpinBox->value());
    m_burner->setCopyNum(m_copies);
    const QString folder = workFolder();
    if (folder.isEmpty()) {
        alertNoWorkFolder();
        return;
    }
    const QString unsafe = workFolderProblem(folder);
    if (!unsafe.isEmpty()) {
        alertWorkFolderUnsafe(folder, unsafe);
        return;
    }
    m_deleteTempFiles = deleteTempFiles();
    // Made and checked before the destination test, whose Yes may clear an earlier DVD: a refusal
    // that can be known comes first, while everything at the destination is as it was.
    const QString noRunFolder = makeRunFolder();
    if (!noRunFolder.isEmpty()) {
        OzMessageBox::alert(withReason(tr("Cann't find the temproray directory!"), noRunFolder));
        return;
    }
    // The destination test looks at the work folder, and at the DVD folder as deep as the run makes it.
    m_burner->setTempPath(folder);
    m_burner->setDVDSource(tempDir() + QStringLiteral("/dvd"));
    m_burner->setDVDSize(dvdSize);
    m_burner->setDeleteTempFiles(m_deleteTempFiles);

    setDestinationTestRunning(true);
    m_burner->checkBurnerCondition();
    // A folder or image target is decided (and its run over) when the call returns; a writer's
    // disc check goes on until it reports.
    if (m_destinationTest
        && !(ui.targetComboBox->targetType() == DATA_SBURNER && DVDBurner::Instance()->IsRunning()))
        endRefusedDestinationTest();
}

void DVDSetting::endRefusedDestinationTest()
{
    setDestinationTestRunning(false);
    // No run follows: the folder made for it goes, whether or not runs keep their files.
    if (m_runFolder) {
        m_runFolder->setAutoRemove(true);
        m_runFolder.reset();
    }
}

void DVDSetting::alertNoWorkFolder()
{
    // Only the private folder comes back empty, when the system's temporary folder is missing or
    // the name is taken by something not ours; asked again here, it names which.
    PrivateFolder::userTempFolder();
    OzMessageBox::alert(withReason(tr("Cann't find the temproray directory!"), PrivateFolder::problem()), QString(),
                        this, true);
}

void DVDSetting::removeOrphanedRunFolders() const
{
    for (const QString& left : PidFolder::removeOrphans(workFolder(), kRunFolderPrefix))
        qCWarning(lcProduction).noquote() << "What killed runs left in the temporary folder stays:" << left;
}

QString DVDSetting::workFolderProblem(const QString& folder) const
{
    // A folder that is not there yet is made, and looked at, when the run starts.
    return SharedFolder::holdFolderOnlyWeCanChange(folder, Descriptors::MissingFolder::Stops).problem;
}

void DVDSetting::alertWorkFolderUnsafe(const QString& folder, const QString& reason)
{
    OzMessageBox::alert(tr("The temporary folder %1 cannot hold the files of a run: %2. Please set another "
                           "temporary folder and try again.")
                            .arg(QDir::toNativeSeparators(folder), reason),
                        QString(), this, true);
}

QString DVDSetting::makeRunFolder()
{
    // The run's files are handed to the tools by name: every folder on their way must be one that
    // nobody else can rename or replace, and the run folder the one made here.
    const Descriptors::HeldFolder base =
        SharedFolder::holdFolderOnlyWeCanChange(workFolder(), Descriptors::MissingFolder::IsMade);
    // A refused run leaves nothing behind: a temporary folder made just now goes again.
    const auto refused = [&base](const QString& problem) {
        FolderRemover remover;
        if (!remover.removeMadeFolder(base))
            remover.logProblems("the temporary folder made for a refused run cannot be removed");
        return problem;
    };
    if (!base.problem.isEmpty())
        return refused(base.problem);
    const QString basePath = QFile::decodeName(base.path);
    removeOrphanedRunFolders();
    // Made exclusively under a fresh name: nothing of an earlier run or of anyone else is reused.
    // The name carries this process's id and the folder the mark of the run that made it, so the
    // folder of a run killed with it can be told.
    QString notMade;
    Descriptor runFolder;
    std::unique_ptr<WorkFolder> run = PidFolder::makeIn(basePath, kRunFolderPrefix, notMade, &runFolder);
    if (!run)
        return refused(notMade);
    struct stat made {};
    if (::fstat(runFolder.fd(), &made) != 0)
        return refused(QStringLiteral("'%1' cannot be looked at: %2").arg(run->path(), Descriptors::systemError(errno)));
    // Private where nobody else can look in, whatever mode a file system that fixes modes shows.
    const QString open = Descriptors::giveFolderMode(runFolder.fd(), 0700, made);
    if (!open.isEmpty())
        return refused(QStringLiteral("'%1' %2").arg(run->path(), open));
    // Known now rather than once encoding is done and an earlier DVD has been cleared.
    const QString noToolOutput = OzmDVDAuthor::whyToolOutputCannotBeMade(run->path());
    if (!noToolOutput.isEmpty())
        return refused(noToolOutput);
    // A kept folder stays when the next run's folder takes its place.
    run->setAutoRemove(m_deleteTempFiles);
    m_runFolder = std::move(run);
    return QString();
}

void DVDSetting::on_beginGenerate()
{
    setDestinationTestRunning(false);
    if (m_runActive)
        return;
    m_burner->setTempPath(tempDir());
    m_burner->setDVDSource(tempDir() + QStringLiteral("/dvd"));

    m_workState = 0;
    m_stepHandled = true;
    m_runActive = true;
    m_authorDecided = false;
    m_dvdReady = false;
    m_cleanPending = false;
    m_runFailed = false;
    m_stepTimer->start(kStepIntervalMs);

    m_progressDialog->setLastWorkState(WorkStateTextOnly);
    m_progressDialog->setProcess(0, 0);
    m_progressDialog->initStepInfo(ui.targetComboBox->targetType(), false);
    m_progressDialog->timeStart();
    QString writerError;
    if (!startCompile(writerError))
        failRun(withReason(tr("Failed to create video!"), writerError));

    hide();
    Oz::moveCenter(m_progressDialog);
    m_progressDialog->adjustSize();
    m_progressDialog->exec();
    // The dialog closes only once the run has ended; Burn Next is gone with it.
    m_runActive = false;
    m_dvdReady = false;
}

bool DVDSetting::startCompile(QString& error)
{
    emit dvdParamChanged(m_tvStandard.toString(), m_audioRate.toString(), m_channels.toString());

    m_progressDialog->setCanAbort(true);
    m_progressDialog->setIsAbort(false);
    m_progressDialog->setDlgStatus(tr("Creating DVD..."), WorkStateCreatingTitle, tr("Creating video..."), QString(),
                                   false, tr("Abort"), m_progressDialog->canAbort());
    m_progressDialog->setProcess(0);

    const bool pal = m_tvStandard.toString() == QLatin1String("PAL");
    const VideoCodecCfg video{720, 540, 720, pal ? 576 : 480, AV_PIX_FMT_RGBA, AV_CODEC_ID_MPEG2VIDEO,
                              AVMEDIA_TYPE_VIDEO, pal ? AVRational{1, 25} : AVRational{1001, 30000},
                              3, 4, int(quint32(m_quality.toDouble() * 1000000.0))};
    const AudioCodecCfg audio{m_channels.toInt(), 48000, AV_SAMPLE_FMT_S16, AV_CODEC_ID_AC3, AVMEDIA_TYPE_AUDIO,
                              m_audioRate.toInt() * 1000};
    const VideoCodecCfg noVideo{};
    const AudioCodecCfg noAudio{};
    if (!m_writerManager || !addWriter(QStringLiteral("video.m2v"), video, noAudio, error)
        || !addWriter(QStringLiteral("audio.ac3"), noVideo, audio, error)) {
        // A DVD without its picture or its sound is no DVD: the run ends here.
        if (m_writerManager)
            m_writerManager->clearVideoAudioWriter();
        return false;
    }
    m_writerManager->start();
    return true;
}

bool DVDSetting::addWriter(const QString& name, const VideoCodecCfg& video, const AudioCodecCfg& audio,
                           QString& error)
{
    const QString path = runFolderPath(name);
    QFile::remove(path);
    auto writer = std::make_unique<AVWriter>();
    if (!writer->open(path, video, audio)) {
        error = writer->failureReason();
        return false;
    }
    m_writerManager->addVideoAudioWriter(writer.release());
    return true;
}

void DVDSetting::on_compileEnd()
{
    // A queued end of an encoding that was aborted or failed starts nothing.
    if (!m_runActive || m_workState != 0)
        return;
    m_workState = 1;
    m_stepHandled = false;
}

void DVDSetting::on_compileFailed()
{
    if (!m_runActive || m_workState != 0)
        return;
    m_writerManager->stop();
    m_writerManager->clearVideoAudioWriter();
    failRun(withReason(tr("Failed to create video!"), failureOrFullDisk(m_writerManager->failureReason())));
}

void DVDSetting::timeEvent()
{
    if (m_stepHandled)
        return;
    // Taken before the step runs: the output step may wait in an event loop of its own.
    m_stepHandled = true;
    if (!m_runActive)
        return;
    if (m_workState == 1) {
        m_writerManager->stop();
        m_writerManager->clearVideoAudioWriter();
        startAuthor();
    } else if (m_workState == 2) {
        // Nothing is due after the output step.
        m_stepTimer->stop();
        on_startBurnerWork(true, QString());
    }
}

void DVDSetting::startAuthor()
{
    m_progressDialog->setDlgStatus(tr("Creating DVD..."), WorkStateCreatingDVD, tr("Creating DVD..."), QString(),
                                   false, tr("Abort"), m_progressDialog->canAbort());
    m_progressDialog->setProcess(0);

    delete m_author;
    m_author = new OzmDVDAuthor(nullptr);
    // Statuses and the thread's end come queued from the authoring thread; each is taken only by
    // the run of the object that sent it, which is the current one.
    OzmDVDAuthor* author = m_author;
    connect(author, &OzmDVDAuthor::progressChanged, m_progressDialog,
            qOverload<int>(&DVDGenerateProgressDialog::setProcess));
    connect(author, &OzmDVDAuthor::statusChanged, this, [this, author](OzmDVDAuthor::AuthorStatus status, int index) {
        if (author == m_author)
            onStatusChanged(status, index);
    });
    connect(author, &QThread::finished, this, [this, author] {
        if (author == m_author)
            onAuthorFinished();
    });
    m_authorDecided = false;

    author->addVideo(runFolderPath(QStringLiteral("video.m2v")), 0);
    author->addAudio(runFolderPath(QStringLiteral("audio.ac3")), QStringLiteral("English"), 0);
    author->setAspectRatio(OzmDVDAuthor::Aspect4x3);
    author->setTempPath(QDir(tempDir()).absolutePath());
    author->setDeleteTempFiles(m_deleteTempFiles);
    author->setTVStandard(m_tvStandard.toString() == QLatin1String("PAL") ? OzmDVDAuthor::PAL : OzmDVDAuthor::NTSC);
    if (ui.targetComboBox->targetType() == DATA_SFOLDER) {
        author->setTargetFolder(m_burner->fillDVDFolderFullPath());
        author->setTargetFolderDescriptor(m_burner->dvdFolderDescriptor());
    }
    author->start();
}

void DVDSetting::onStatusChanged(OzmDVDAuthor::AuthorStatus status, int titleIndex)
{
    qCDebug(lcProduction).noquote() << QStringLiteral(">>>>>>>>>>>>>>>>>") + statusText(status, titleIndex);
    // The first end that authoring reports decides its step; what comes after it, or after an
    // abort, changes nothing.
    if (!m_runActive || m_workState != 1 || m_authorDecided)
        return;
    switch (status) {
    case OzmDVDAuthor::AuthorSucceeded:
        m_authorDecided = true;
        handWrittenDvdToBurner();
        m_dvdReady = true;
        m_workState = 2;
        m_stepHandled = false;
        break;
    case OzmDVDAuthor::TitleMplexFailed:
    case OzmDVDAuthor::TitleMplexAborted:
    case OzmDVDAuthor::AuthorFailed:
    case OzmDVDAuthor::AuthorAborted:
        m_authorDecided = true;
        failAuthoring();
        break;
    default:
        break;
    }
}

void DVDSetting::handWrittenDvdToBurner()
{
    struct stat folder {};
    struct stat videoTs {};
    if (m_author->writtenDvd(folder, videoTs))
        m_burner->setWrittenDvd(folder, videoTs);
}

void DVDSetting::onAuthorFinished()
{
    // The thread has ended without saying how authoring went.
    if (m_runActive && m_workState == 1 && !m_authorDecided) {
        m_authorDecided = true;
        failAuthoring();
    }
}

void DVDSetting::failAuthoring()
{
    failRun(withReason(tr("Failed to create DVD! Authoring the DVD-Video folder failed."),
                       failureOrFullDisk(m_author->failureReason())));
}

void DVDSetting::endRunSteps()
{
    m_runActive = false;
    m_dvdReady = false;
    m_stepHandled = true;
    m_stepTimer->stop();
}

QString DVDSetting::withReason(const QString& step, const QString& reason)
{
    return reason.isEmpty() ? step : step + QLatin1Char(' ') + reason;
}

void DVDSetting::failRun(const QString& title)
{
    m_runFailed = true;
    endRunSteps();
    m_progressDialog->timeStop();
    m_progressDialog->setCanAbort(true);
    m_progressDialog->setDlgStatus(title, WorkStateFailed, tr("Finished"), QString(), false, tr("Close"), true);
}

void DVDSetting::on_startBurnerWork(bool, const QString&)
{
    // Burn Next and further copies burn the same DVD folder, while it is still there.
    if (!m_dvdReady)
        return;
    m_runActive = true;
    m_progressDialog->setDlgStatus(tr("Creating DVD..."), WorkStateTextOnly, QString(), QString(), false, tr("Abort"),
                                   m_progressDialog->canAbort());
    m_burner->startBurnWork();
}

void DVDSetting::on_burnFinished(bool flagRet, bool flatAfterDone)
{
    if (m_destinationTest) {
        // The disc check of the destination test failed or was given up.
        endRefusedDestinationTest();
        return;
    }
    if (!flagRet)
        m_runFailed = true;
    // The power action follows a run that delivered its discs, never a failed one.
    if (flagRet && flatAfterDone)
        runAfterBurnAction();
}

void DVDSetting::runAfterBurnAction()
{
    bool isNumber = false;
    const int action = OzPref::instance()
                           ->value(QStringLiteral("AfterBurnAction"), kNoAfterBurnAction)
                           .toString()
                           .toInt(&isNumber);
    if (!isNumber || !isPowerAction(action))
        return;
    // The run folder goes first: an exit or a shut down leaves nothing behind.
    waitForStoppedStep();
    makeTempFolderClean();
    OzPowerState::run(action, parentWidget() ? parentWidget()->window() : nullptr);
}

void DVDSetting::on_generateAbort()
{
    m_runFailed = true;
    switch (m_progressDialog->lastWorkState()) {
    case WorkStateCreatingTitle:
        m_writerManager->stop();
        m_writerManager->clearVideoAudioWriter();
        endRunSteps();
        m_progressDialog->setCanAbort(true);
        m_progressDialog->setDlgStatus(tr("Aborted"), WorkStateFailed, tr("Finished"), QString(), false, tr("Close"),
                                       true);
        break;
    case WorkStateCreatingDVD:
        // The tool ends at its next check; its aborted status is not waited for.
        if (m_author)
            m_author->abort();
        endRunSteps();
        m_progressDialog->setCanAbort(true);
        m_progressDialog->setDlgStatus(tr("Aborted"), WorkStateFailed, tr("Finished"), QString(), false, tr("Close"),
                                       true);
        break;
    default:
        m_progressDialog->setCanAbort(false);
        m_progressDialog->setDlgStatus(tr("Aborting, please wait..."), WorkStateTextOnly, QString(), QString(), false,
                                       tr("Abort"), m_progressDialog->canAbort());
        DVDBurner::Instance()->Stop();
        break;
    }
}

void DVDSetting::waitForStoppedStep()
{
    const QDeadlineTimer deadline(kStepEndWaitMs);
    while (stoppedStepStillRuns() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

bool DVDSetting::stoppedStepStillRuns() const
{
    return (m_author && m_author->isRunning()) || DVDBurner::Instance()->IsRunning();
}

void DVDSetting::makeTempFolderClean()
{
    const bool deleteTemp = m_deleteTempFiles && m_runFolder;
    if (!deleteTemp && !m_runFailed) {
        m_cleanRetry->stop();
        return;
    }
    // Nothing goes while a tool may still write into the folder; clean-up follows its end.
    if (stoppedStepStillRuns()) {
        m_cleanPending = true;
        if (!m_cleanRetry->isActive())
            m_cleanRetry->start();
        return;
    }
    m_cleanPending = false;
    m_cleanRetry->stop();
    // A failed or aborted run leaves nothing of itself at the destination.
    if (m_runFailed) {
        m_burner->removeRunOutput();
        m_runFailed = false;
    }
    if (!deleteTemp)
        return;
    m_burner->makeTempFolderClean();
    // The run made the folder and everything in it: it goes whole, links in it removed, never followed.
    m_runFolder.reset();
    m_dvdReady = false;
}

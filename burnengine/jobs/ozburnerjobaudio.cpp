// Audio CDs: WAV files burned as the tracks of an audio CD by the burn agent, after a check that
// the disc is a writable CD large enough for the files' audio sectors.
#include "ozburnerjob.h"

#include <QDir>
#include <QFileInfo>

#include "utils.h"

namespace {

const char* const kSource = "ozburnerjobaudio";

} // namespace

int OzBurnerJob::StartBurnCD(const QString& drive, const QStringList& wavFiles, int msgId, int eraseMode)
{
    return startAudioJob(drive, wavFiles, msgId, eraseMode);
}

int OzBurnerJob::StartBurnCD2(const QString& drive, const QString& folder, int msgId, int eraseMode)
{
    return startAudioJob(drive, BurnCDRUtils::GetFileListFromFolder(folder, QStringLiteral("*.wav")), msgId,
                         eraseMode);
}

int OzBurnerJob::startAudioJob(const QString& drive, const QStringList& wavFiles, int msgId, int eraseMode)
{
    if (!prepareStart(msgId))
        return 0;
    m_eraseMode = eraseMode;
    if (!CreateDstBurner(drive))
        return 0;
    if (BurnCDRUtils::CheckFileListExist(wavFiles) != wavFiles.size())
        return 0;
    // Absolute paths: the agent takes the first argument that begins with "-" for the speed.
    m_audioFiles.clear();
    for (const QString& file : wavFiles)
        m_audioFiles << QFileInfo(file).absoluteFilePath();
    m_audioJob = 1;
    return startOneWorker(BurnAudio);
}

void OzBurnerJob::BurnCDFunc()
{
    m_failureCode = BurnFail_GaveUp;
    SetBurnDiscType(Burn_Disc_CDOnly);
    m_imageSize = BurnCDRUtils::GetAudioFileDataSize(m_audioFiles);
    bool gaveUp = false;
    int result = 0;
    if (checkBeforeBurn(gaveUp)) {
        SetSpeedParameter();
        result = BurnCDImp();
    }
    BurnCDRUtils::Log("%s", "burned finished***");
    finishJob(result != 0);
    m_audioJob = 0;
}

int OzBurnerJob::BurnCDImp()
{
    InitPos();
    if (!m_drive || m_drive->name().isEmpty()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("audio burn without a drive"));
        return 0;
    }
    // Files gone since the start are left out.
    QStringList files;
    for (const QString& file : m_audioFiles) {
        if (QFileInfo::exists(file))
            files << file;
    }
    QStringList arguments;
    if (burnsWithRecorder()) {
        arguments = recorderDriveArguments();
        if (!arguments.isEmpty())
            arguments << QStringLiteral("-sao") << QStringLiteral("driveropts=burnfree") << QStringLiteral("-audio")
                      << QStringLiteral("-pad") << files;
    } else {
        // The agent's order: the drive, the files, then the speed.
        arguments << QStringLiteral("-audio") << m_drive->name() << files;
        if (!m_speedOption.isEmpty())
            arguments << m_speedOption;
    }
    if (arguments.isEmpty()) {
        m_failureCode = BurnFail_ToolStart;
        return 0;
    }
    // A stop ends the tool: an audio burn has no stream whose stop would end it.
    return runBurnTool(arguments, true);
}

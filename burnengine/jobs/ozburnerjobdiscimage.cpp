// Disc images: burned through the job's shared ISO stream (worker B copies the image's ISO bytes
// into it while the burn agent reads), or converted into a plain ".iso" file (worker A alone).
#include "ozburnerjob.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#include <sys/stat.h>

#include "iconduitfile.h"
#include "idatasource.h"
#include "utils.h"
#include "ozburnerjobcmd.h"
#include "ozdatasoucefactory.h"

namespace {

const char* const kSource = "ozburnerjobdiscimage";

constexpr int kCopyBytes = 65536;

struct SourceRelease {
    void operator()(IDataSource* source) const { source->Release(); }
};
using SourcePtr = std::unique_ptr<IDataSource, SourceRelease>;

struct StreamRelease {
    void operator()(IConduitFile* stream) const { stream->Release(); }
};
using StreamPtr = std::unique_ptr<IConduitFile, StreamRelease>;

// The image as the messages name it.
QString imageName(const QString& path)
{
    return QLatin1Char('\'') + QFileInfo(path).fileName() + QLatin1Char('\'');
}

// The source for `path`, opened; null, with the reason, when there is none or it does not open.
SourcePtr openedSource(const QString& path, QString& problem)
{
    SourcePtr source(OzDataSouceFactory().Open(path));
    if (!source) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no disc image source for ") + path);
        problem = imageName(path) + QStringLiteral(" is missing or no disc image of a known kind");
        return nullptr;
    }
    if (!source->Open(path)) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the disc image source does not open: ") + path);
        problem = source->Problem();
        if (problem.isEmpty())
            problem = imageName(path) + QStringLiteral(" cannot be opened");
        return nullptr;
    }
    return source;
}

// Whether both paths name one file, through links of either kind.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

} // namespace

// --- Starts -------------------------------------------------------------------------------------

int OzBurnerJob::CheckISOImageFile(const QString& path)
{
    QString problem;
    SourcePtr source = openedSource(path, problem);
    if (!source) {
        setProblem(kSource, __LINE__, problem);
        return 0;
    }
    m_imageSize = source->GetSize();
    return 1;
}

int OzBurnerJob::StartBurnerRFile(const QString& drive, const QString& imageFile, int msgId, int eraseMode)
{
    if (!prepareStart(msgId) || !knownDiscClass() || !CreateDstBurner(drive))
        return 0;
    const QString image = callerPath(imageFile);
    if (!CheckISOImageFile(image) || m_imageSize <= 0) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("not a usable disc image: ") + image);
        return 0;
    }
    m_eraseMode = eraseMode;
    m_sourcePath = image;
    BurnCDRUtils::Log("%s", "OzBurnerJob::StartBurnerRFile before StartBurnRemoteFile");
    return startTwoWorkers(DiscImageToStream, BurnFromStream);
}

// The target is taken as given: a relative one goes on from the current folder itself, by its bytes.
int OzBurnerJob::StartConvertISOFile(const QString& isoFile, const QString& imageFileGiven, int msgId, int)
{
    const QString imageFile = callerPath(imageFileGiven);
    StoptThreadWorking(5000);
    if (IsRunning()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("a job still runs after the stop for a conversion"));
        return 0;
    }
    // The converted file would take the image's own place.
    if (sameFile(isoFile, imageFile)) {
        setProblem(kSource, __LINE__, QStringLiteral("'%1' is the image itself").arg(isoFile));
        return 0;
    }
    SetMessageID(msgId);
    if (!CheckISOImageFile(imageFile) || m_imageSize <= 0) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("not a usable disc image: ") + imageFile);
        return 0;
    }
    // Taken last: a refused start leaves no file behind.
    if (!claimIsoTarget(QFile::encodeName(isoFile))) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the ISO target cannot be claimed: ") + isoFile);
        return 0;
    }
    m_drive.reset();
    m_currentDisc = nullptr;
    m_sourcePath = imageFile;
    return startOneWorker(ImageToIsoFile);
}

// --- The disc-image producer (worker B) ---------------------------------------------------------

void OzBurnerJob::ReadISOFromPlatter()
{
    {
        OzBurnerJobCmd cmd;
        QString name;
        if (!claimStream(cmd, name))
            return;
        m_imageToolEnded = 0;
        copyImageIntoStream(name);
        setImageToolEnded();
        if (!m_sizeKnown)
            WakeAnotherProcess();
        // The stream must outlive the producer until the agent has joined it.
        WaitAnotherHasOpenMemory();
    }
    // The creator's hold is gone; a reader still waiting on an empty ring gives up.
    StopConduit();
}

void OzBurnerJob::copyImageIntoStream(const QString& name)
{
    QString problem;
    SourcePtr source = openedSource(m_sourcePath, problem);
    if (!source) {
        sourceFailed(BurnFail_ImageOpen);
        setProblem(kSource, __LINE__, problem);
        return;
    }
    StreamPtr stream(IConduitFile::CreateInstance());
    QByteArray key = name.toLatin1();
    if (!stream->Open(key.data())) {
        streamNotJoined(kSource, __LINE__, *stream, name);
        return;
    }
    const qint64 size = source->GetSize();
    if (size <= 0) {
        sourceFailed(BurnFail_ImageOpen);
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the disc image has no size: ") + m_sourcePath);
        return;
    }
    m_imageSize = size;
    stream->SetISOSize(size);
    m_sizeKnown = 1;
    WakeAnotherProcess();

    QByteArray buffer(kCopyBytes, Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
    qint64 copied = 0;
    while (m_running && copied < size) {
        const int n = source->Read(bytes, int(qMin<qint64>(kCopyBytes, size - copied)));
        if (n < 1)
            break;
        // Fails only once the stream was stopped.
        if (stream->WriteBuffer(bytes, n, 1) != n)
            break;
        copied += n;
    }
    if (m_running && copied < size && !stream->IsStoped()) {
        // A read error, or an image shorter than it announced: the agent must not wait for the rest.
        sourceFailed(BurnFail_ImageOpen);
        setProblem(kSource, __LINE__, cutShort(imageName(m_sourcePath), copied, size));
        stream->Stop();
    } else if (!m_running) {
        stream->Stop();
    }
}

// --- The converter (worker A) -------------------------------------------------------------------

void OzBurnerJob::ConverterImage2ISO()
{
    const bool converted = m_running && ConverterImage2ISOImp() && m_running;
    finishJob(settleIsoTarget(converted));
}

int OzBurnerJob::ConverterImage2ISOImp()
{
    QString problem;
    SourcePtr source = openedSource(m_sourcePath, problem);
    if (!source) {
        m_failureCode = BurnFail_ImageOpen;
        setProblem(kSource, __LINE__, problem);
        return 0;
    }
    const qint64 size = source->GetSize();
    if (size < 1) {
        m_failureCode = BurnFail_ImageOpen;
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the disc image has no size: ") + m_sourcePath);
        return 0;
    }
    const CopyEnd end = copyIntoTarget(
        imageName(m_sourcePath), [&source](char* buffer, int length) { return source->Read(buffer, length); }, size);
    // Only the whole image counts: a read error or a short image is a failed conversion.
    if (end == CopyEnd::ReadFailed)
        m_failureCode = BurnFail_ImageOpen;
    return end == CopyEnd::Whole ? 1 : 0;
}

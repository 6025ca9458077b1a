// Disc images: burned through the job's shared ISO stream (worker B copies the image's ISO bytes
// into it while the burn agent reads), or converted into a plain ".iso" file (worker A alone).
#include "ozburnerjob.h"

#include <QDir>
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

const char* const kSource = "ozburnerjob";

constexpr int kCopyBytes = 65536;

struct SourceRelease {
    void operator()(IDataSource* source) const { source->Release(); }
};
using SourcePtr = std::unique_ptr<IDataSource, SourceRelease>;

struct StreamRelease {
    void operator()(IConduitFile* stream) const { stream->Release(); }
};
using StreamPtr = std::unique_ptr<IConduitFile, StreamRelease>;

// The source for `path`, opened; null when there is none or it does not open.
SourcePtr openedSource(const QString& path)
{
    SourcePtr source(OzDataSouceFactory().Open(path));
    if (!source) {
        LogEngineFailure(kSource, __LINE__);
        return nullptr;
    }
    if (!source->Open(path)) {
        LogEngineFailure(kSource, __LINE__);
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

// Makes the target's folder and checks that the file can be written without changing it;
// `created` tells whether the file did not exist before.
bool targetWritable(const QString& isoFile, bool& created)
{
    const QFileInfo target(isoFile);
    created = !target.exists();
    if (target.fileName().isEmpty() || !QDir().mkpath(target.absolutePath()))
        return false;
    QFile file(isoFile);
    return file.open(QIODevice::ReadWrite);
}

} // namespace

// --- Starts -------------------------------------------------------------------------------------

int OzBurnerJob::CheckISOImageFile(const QString& path)
{
    SourcePtr source = openedSource(path);
    if (!source)
        return 0;
    m_imageSize = source->GetSize();
    return 1;
}

int OzBurnerJob::StartBurnerRFile(const QString& drive, const QString& imageFile, int msgId, int eraseMode)
{
    if (!prepareStart(msgId) || !knownDiscClass() || !CreateDstBurner(drive))
        return 0;
    const QString image = callerPath(imageFile);
    if (!CheckISOImageFile(image) || m_imageSize <= 0) {
        LogEngineFailure(kSource, __LINE__);
        return 0;
    }
    m_eraseMode = eraseMode;
    m_sourcePath = image;
    BurnCDRUtils::Log("%s", "OzBurnerJob::StartBurnerRFile before StartBurnRemoteFile");
    return startTwoWorkers(DiscImageToStream, BurnFromStream);
}

int OzBurnerJob::StartConvertISOFile(const QString& isoFileGiven, const QString& imageFileGiven, int msgId, int)
{
    const QString isoFile = callerPath(isoFileGiven);
    const QString imageFile = callerPath(imageFileGiven);
    StoptThreadWorking(5000);
    if (IsRunning()) {
        LogEngineFailure(kSource, __LINE__);
        return 0;
    }
    // Truncating the target would destroy the image before it is read.
    if (sameFile(isoFile, imageFile)) {
        LogEngineFailure(kSource, __LINE__);
        return 0;
    }
    bool created = false;
    if (!targetWritable(isoFile, created)) {
        if (created)
            QFile::remove(isoFile);
        LogEngineFailure(kSource, __LINE__);
        return 0;
    }
    SetMessageID(msgId);
    if (!CheckISOImageFile(imageFile) || m_imageSize <= 0) {
        if (created)
            QFile::remove(isoFile);
        LogEngineFailure(kSource, __LINE__);
        return 0;
    }
    m_drive.reset();
    m_currentDisc = nullptr;
    m_sourcePath = imageFile;
    m_targetPath = isoFile;
    m_targetCreated = created;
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
    SourcePtr source = openedSource(m_sourcePath);
    if (!source) {
        sourceFailed(BurnFail_ImageOpen);
        return;
    }
    StreamPtr stream(IConduitFile::CreateInstance());
    QByteArray key = name.toLatin1();
    if (!stream || !stream->Open(key.data())) {
        m_failureCode = BurnFail_ImageBegin;
        LogEngineFailure(kSource, __LINE__);
        return;
    }
    const qint64 size = source->GetSize();
    if (size <= 0) {
        sourceFailed(BurnFail_ImageOpen);
        LogEngineFailure(kSource, __LINE__);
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
        LogEngineFailure(kSource, __LINE__);
        stream->Stop();
    } else if (!m_running) {
        stream->Stop();
    }
}

// --- The converter (worker A) -------------------------------------------------------------------

void OzBurnerJob::ConverterImage2ISO()
{
    const bool converted = m_running && ConverterImage2ISOImp() && m_running;
    // A conversion that did not end well leaves no ISO file that looks complete.
    if (!converted && (m_targetCreated || m_targetWritten))
        QFile::remove(m_targetPath);
    finishJob(converted);
}

int OzBurnerJob::ConverterImage2ISOImp()
{
    SourcePtr source = openedSource(m_sourcePath);
    if (!source) {
        m_failureCode = BurnFail_ImageOpen;
        return 0;
    }
    const qint64 size = source->GetSize();
    if (size < 1) {
        m_failureCode = BurnFail_ImageOpen;
        LogEngineFailure(kSource, __LINE__);
        return 0;
    }
    m_imageSize = size;
    InitPos();
    QFile file(m_targetPath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        m_failureCode = BurnFail_IsoWrite;
        LogEngineFailure(kSource, __LINE__);
        return 0;
    }
    m_targetWritten = true;
    QByteArray buffer(kCopyBytes, Qt::Uninitialized);
    qint64 written = 0;
    int n = 0;
    while (m_running) {
        n = source->Read(buffer.data(), kCopyBytes);
        if (n < 1)
            break;
        if (file.write(buffer.constData(), n) != n) {
            m_failureCode = BurnFail_IsoWrite;
            LogEngineFailure(kSource, __LINE__);
            return 0;
        }
        written += n;
        UpdatePos(written);
    }
    if (!m_running)
        return 0;
    // Only the whole image counts: a read error or a short image is a failed conversion.
    if (n < 0 || written != size) {
        m_failureCode = BurnFail_ImageOpen;
        LogEngineFailure(kSource, __LINE__);
        return 0;
    }
    if (!file.flush()) {
        m_failureCode = BurnFail_IsoWrite;
        LogEngineFailure(kSource, __LINE__);
        return 0;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        m_failureCode = BurnFail_IsoWrite;
        return 0;
    }
    return 1;
}

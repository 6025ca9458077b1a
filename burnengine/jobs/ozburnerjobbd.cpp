// Blu-ray images: bd_image_creator writes a Blu-ray folder's image into the job's shared ISO stream
// (worker B), named by a job file, and stores the image size there; the burn agent burns the image,
// or worker A copies it into an ".iso" file.
#include "ozburnerjob.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamWriter>

#include "utils.h"
#include "workfolder.h"
#include "ozburnerjobcmd.h"

namespace {

const char* const kSource = "ozburnerjobbd";

} // namespace

int OzBurnerJob::StartMakeBDISOFromBDFolder(const QString& isoFile, const QString& folder, const QString& volume,
                                            int msgId)
{
    return startImageJob(isoFile, callerPath(folder), volume, msgId, BDImage);
}

int OzBurnerJob::StartBurnerBDFolder(const QString& drive, const QString& folder, const QString& volume, int msgId,
                                     int eraseMode)
{
    return startFolderBurn(drive, callerPath(folder), volume, msgId, eraseMode, BDImage);
}

QString OzBurnerJob::CreateBDXMFile(const QString& folder)
{
    const QString path = OzBurnerJobCmd::GetBDConfigXMLFilePath(folder);
    if (path.isEmpty()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no job file could be created in ") + folder);
        return QString();
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The tool would only refuse an empty job file: no job file is the truer failure.
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the job file cannot be opened: ") + file.errorString());
        QFile::remove(path);
        return QString();
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("root"));
    xml.writeEmptyElement(QStringLiteral("BDJOB"));
    xml.writeAttribute(QStringLiteral("Index"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("Type"), QStringLiteral("BD-DISC"));
    xml.writeAttribute(QStringLiteral("Mode"), QStringLiteral("BDMV"));
    xml.writeAttribute(QStringLiteral("InputFolder"), m_sourcePath);
    xml.writeAttribute(QStringLiteral("OutputName"), streamName());
    xml.writeAttribute(QStringLiteral("VOL"), m_volumeLabel);
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError() || !file.flush()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the job file cannot be written: ") + file.errorString());
        file.remove();
        return QString();
    }
    return path;
}

void OzBurnerJob::MakeBDConduitFromFolderFunc()
{
    // The job file lives in a folder of this job's own, removed with it unless the settings keep
    // it.
    const std::unique_ptr<WorkFolder> work = makeWorkFolder();
    if (!work)
        return;
    const bool keepJobFile
        = BurnCDRUtils::GetInitValue(QStringLiteral("global"), QStringLiteral("bsisoxml"), 1).toInt() == 0;
    work->setAutoRemove(!keepJobFile);
    QString jobFile;
    auto writeJobFile = [&](OzBurnerJobCmd&, const QString&) {
        jobFile = CreateBDXMFile(work->path());
        return jobFile.isEmpty() ? QStringList() : QStringList{jobFile};
    };
    // The tool stores the size in the stream before the first byte and prints nothing the job
    // reads; one that ends without storing it made no image.
    auto watchSize = [this, &jobFile, keepJobFile](OzBurnerJobCmd& stream, bool ended) {
        if (!m_sizeKnown) {
            const qint64 size = stream.GetISOSize();
            if (size >= 1) {
                m_imageSize = size;
                m_sizeKnown = 1;
            }
        }
        if (ended && !m_sizeKnown) {
            int unknown = BurnFail_GaveUp;
            m_failureCode.compare_exchange_strong(unknown, BurnFail_ImageBegin);
            LogEngineFailure(kSource, __LINE__, QStringLiteral("the Blu-ray image tool stored no image size"));
        }
        if (ended && !jobFile.isEmpty() && !keepJobFile)
            QFile::remove(jobFile);
    };
    produceImage(QStringLiteral("bd_image_creator"), writeJobFile, watchSize);
}

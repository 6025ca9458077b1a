#include "importprogress.h"

#include <QDir>
#include <QTimer>

#include "audiolistwidget.h"
#include "infoparser.h"
#include "oz.h"
#include "ozmessagebox.h"
#include "ozwidgethelper.h"
#include "photolistwidget.h"
#include "ui_importprogress.h"

ImportProgress::ImportProgress(bool images, QWidget* parent)
    : OzDialog(parent, Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui_ImportProgressClass>())
    , m_images(images)
{
    ui->setupUi(this);
    widgetHelper()->setAllWindowTitle(tr("Import Progress"));
    setFixedSize(450, 100);
}

ImportProgress::~ImportProgress()
{
    // The parser reads m_files by reference: it must end before the list goes.
    stopParser();
    delete m_parser;
}

void ImportProgress::showFile(int index)
{
    const QString path = QDir::toNativeSeparators(m_files.value(index));
    ui->label->setText(Oz::labelElidedText(ui->label, tr("Importing %1...").arg(path)));
}

void ImportProgress::parseFileList(const QStringList& files)
{
    if (m_parser)
        return;
    m_files = files;
    showFile(0);
    m_parser = new InfoParser(m_files, m_images);
    m_parser->start();

    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("pollTimer"));
    connect(timer, &QTimer::timeout, this, &ImportProgress::updateProgress);
    // Records read after the dialog was closed are not handed over.
    connect(this, &QDialog::finished, timer, &QTimer::stop);
    timer->start(40);
}

void ImportProgress::updateProgress()
{
    if (!m_parser)
        return;
    // The count first: records of every file counted are in the lists taken after it.
    const int done = m_parser->m_index.loadAcquire();
    const int total = m_files.size();

    if (m_images) {
        const QList<ImageInfo> records = m_parser->succeededImageList();
        if (auto* strip = qobject_cast<PhotoListWidget*>(parent())) {
            for (ImageInfo record : records) {
                strip->addFile(record, true);
                m_added = true;
            }
        }
    } else {
        const QList<AudioInfo> records = m_parser->succeededAudioList();
        if (auto* strip = qobject_cast<AudioListWidget*>(parent())) {
            for (const AudioInfo& record : records) {
                strip->addFile(record);
                m_added = true;
            }
        }
    }

    // An empty list is complete from the start.
    ui->progressBar->setValue(total > 0 ? done * 100 / total : 100);
    if (done < total) {
        showFile(done);
        return;
    }

    // The report runs once, also while its message box waits.
    if (auto* timer = findChild<QTimer*>(QStringLiteral("pollTimer"), Qt::FindDirectChildrenOnly))
        timer->stop();
    const QList<ImportRefusal> failed = m_parser->failedFileList();
    if (!failed.isEmpty())
        OzMessageBox::info(importRefusalMessage(failed), QString(), this, true);
    close();
}

void ImportProgress::stopParser()
{
    if (!m_parser)
        return;
    m_parser->stop();
    m_parser->wait();
}

void ImportProgress::on_Cancel_clicked()
{
    stopParser();
    close();
}

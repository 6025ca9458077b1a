#include "dvdsetting.h"

#include <QTimer>

#include "avwritermanager.h"
#include "dvdgenerateprogressdialog.h"
#include "enginehelpers.h"
#include "ozpref.h"
#include "ozwidgethelper.h"

namespace {

const char* const VOLUMENAME_DFT = "My DVD";
const char* const kCustomQuality = "Customize";

// Item data of the setting lists, in item order, and the default of each.
const char* const kQualityData[] = {"9", "5", "2", kCustomQuality};
const char* const kTvData[] = {"NTSC", "PAL"};
const char* const kAudioRateData[] = {"128", "160", "192", "224", "256", "320", "384", "448"};
const char* const kChannelData[] = {"1", "2", "6"};

template <size_t N>
void fillItemData(QComboBox* list, const char* const (&data)[N])
{
    const int count = qMin(list->count(), int(N));
    for (int i = 0; i < count; ++i)
        list->setItemData(i, QString::fromLatin1(data[i]));
}

// Selects the item whose data is exactly `value`; none when nothing matches.
void selectByData(QComboBox* list, const QString& value)
{
    list->setCurrentIndex(list->findData(value, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    list->setEnabled(true);
}

} // namespace

DVDSetting::DVDSetting(AVWriterManager* writer, DVDGenerateProgressDialog* progress, QWidget* parent,
                       Qt::WindowFlags flags)
    : OzDialog(parent, flags)
    , m_writerManager(writer)
    , m_progressDialog(progress)
    , m_stepTimer(new QTimer(this))
{
    ui.setupUi(this);
    ui.volumeEdit->setText(QString::fromLatin1(VOLUMENAME_DFT));

    m_stepTimer->setInterval(40);
    connect(m_stepTimer, &QTimer::timeout, this, &DVDSetting::timeEvent);

    connect(ui.videoQualityComboBox, &QComboBox::textActivated, this, &DVDSetting::onVideoQuality);
    connect(ui.tvModeComboBox, &QComboBox::textActivated, this, &DVDSetting::onTvMode);
    connect(ui.audioRateComboBox, &QComboBox::textActivated, this, &DVDSetting::onAudioRate);
    connect(ui.channelComboBox, &QComboBox::textActivated, this, &DVDSetting::onAudioChannel);

    if (m_writerManager) {
        if (m_progressDialog) {
            connect(m_writerManager, &AVWriterManager::progressChanged, m_progressDialog,
                    qOverload<int>(&DVDGenerateProgressDialog::setProcess));
        }
        // Queued: the driver is stopped from the step timer, never from inside its own tick.
        connect(m_writerManager, &AVWriterManager::compileEnd, this, &DVDSetting::on_compileEnd,
                Qt::QueuedConnection);
    }

    widgetHelper()->setAllWindowTitle(tr("DVD Settings"));
    widgetHelper()->enableRestoreFrameGeometry(false, false, false);
}

DVDSetting::~DVDSetting() = default;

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

    // Only a writer holding a dual-layer disc has the larger scale; until the target chooser is
    // part of this dialog every target counts as single layer.
    ui.capacityFrame->setShowMode(QCapacityBar::SingleLayer);
    ui.capacityFrame->do_getPos(dvdSize);
}

void DVDSetting::retranslate()
{
    ui.retranslateUi(this);
    OzDialog::retranslate();
    widgetHelper()->setAllWindowTitle(tr("DVD Settings"));
    initComboBoxItemData();
}

void DVDSetting::onVideoQuality(const QString&)
{
    const int index = ui.videoQualityComboBox->currentIndex();
    if (index >= 0) {
        const QString data = ui.videoQualityComboBox->itemData(index).toString();
        // The custom entry keeps the current rate until a custom one is entered.
        if (data.compare(QLatin1String(kCustomQuality), Qt::CaseInsensitive) != 0)
            m_quality = data;
    }
    updateDVDSize();
}

void DVDSetting::onTvMode(const QString&)
{
    const int index = ui.tvModeComboBox->currentIndex();
    if (index < 0)
        return;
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

void DVDSetting::on_compileEnd()
{
    m_workState = 1;
    m_stepHandled = false;
}

void DVDSetting::timeEvent()
{
    if (m_stepHandled)
        return;
    if (m_workState == 1 && m_writerManager) {
        m_writerManager->stop();
        m_writerManager->clearVideoAudioWriter();
    }
    m_stepHandled = true;
}

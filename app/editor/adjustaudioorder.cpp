/*
 * Edits a private copy of a clip list and plays the current clip. Tree rows and m_clipList run in
 * parallel, and m_current links them; it is -1 while the selection changes, which turns the trim
 * handlers into no-ops. For playback, m_reader decodes into m_pcm, handOverChunk() cuts that into
 * buffers of 40 ms, and a timer runs updateAudioBuffer() to refill the played ones and advance the
 * position. Without a sound device the same path runs against m_clock. The constructor must
 * prepare format, buffer and timer before it selects a row, because selecting opens the clip.
 */
#include "adjustaudioorder.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>

#include <cstring>

#include "audiolistwidget.h"
#include "editorlogging.h"
#include "enginehelpers.h"
#include "infoparser.h"
#include "ozmessagebox.h"
#include "ozpref.h"
#include "ozwidgethelper.h"
#include "stripsupport.h"

namespace {

// The per-format entries of the add dialog, as the main window's import dialog offers them.
const char* const kAudioFileFilters =
    "AAC Files (*.aac);;AIF Files (*.aif *.aiff);;AC3 Files (*.ac3);;APE Files (*.ape);;"
    "AU Files (*.au);;FLAC Files (*.flac);;MPA Files (*.mpa);;MP2 Files (*.mp2);;"
    "MP3 Files (*.mp3);;OGG Files (*.ogg);;RA Files (*.ra);;WAV Files (*.wav);;"
    "WMA Files (*.wma);;M4A Files (*.m4a);;";

const QString kAudioLastDir = QStringLiteral("AudioLastDir");

// Tree columns.
constexpr int kColumnName = 0;
// The constructor loops from kColumnDuration to kColumnEnd to size the time columns, so these
// three must stay adjacent and in this order.
constexpr int kColumnDuration = 1;
constexpr int kColumnStart = 2;
constexpr int kColumnEnd = 3;

// The play queue: each buffer holds a 25th of a second.
constexpr int kBuffersPerSecond = 25;
// A buffer lasts 40 ms, so polling every 5 ms finds a finished one long before the next runs out.
constexpr int kRefillMs = 5;
// Trim points keep this many seconds between them.
constexpr int kLeastClipSeconds = 1;

// Fractions of a second are cut off, not rounded: 59.9 is shown as 59 seconds.
QString secondsText(double seconds)
{
    return secondToTimeString(int(seconds));
}

} // namespace

AdjustAudioOrder::AdjustAudioOrder(const QList<AudioInfo>& clips, QWidget* parent)
    : OzDialog(parent, Qt::MSWindowsFixedSizeDialogHint)
    , m_clipList(clips)
{
    ui.setupUi(this);

    ui.delete_2->setEnabled(false);
    ui.moveUp->setEnabled(false);
    ui.moveDown->setEnabled(false);
    // Play and pause take turns: startPlayback() hides the play button used and shows pause, and
    // on_pause_clicked() reverses that.
    ui.pause->hide();

    ui.treeWidget->setHeaderLabels({tr("File Name"), tr("Duration"), tr("Start Point"), tr("End Point")});
    // The times take what their texts need and the file name the rest; a flat list needs no
    // room for branches.
    ui.treeWidget->setRootIsDecorated(false);
    QHeaderView* header = ui.treeWidget->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(kColumnName, QHeaderView::Stretch);
    for (int column = kColumnDuration; column <= kColumnEnd; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    for (const AudioInfo& clip : qAsConst(m_clipList))
        appendRow(clip);

    // Sound, target format, sample buffer and timer must exist before a row is selected below: the
    // selection handler stops playback, which uses the voice and the timer, and opens the clip
    // with m_targetFormat.
    openSound();

    // The reader runs each clip to the end of its file; trimming is the dialog's business.
    m_targetFormat.channels = 2;
    m_targetFormat.sampleRate = 44100;
    m_targetFormat.bitsPerSample = 16;
    m_targetFormat.start = 0.0;
    m_targetFormat.end = 2147483647.0;
    // Bytes in a 25th of a second: dividing by 200 is dividing by 8 bits and by 25 buffers. Here 2
    // * 44100 * 16 / 200 = 7056. The result must stay in step with kBuffersPerSecond, from which
    // the position is computed.
    m_chunk = m_targetFormat.channels * m_targetFormat.sampleRate * m_targetFormat.bitsPerSample / 200;
    m_pcm.capacity = m_chunk * kBufferCount;
    // The allocation is kMargin bytes larger than the capacity given to the decoder. The dialog
    // owns this memory and frees it in its destructor.
    m_pcm.buffer = new unsigned char[size_t(m_pcm.capacity + SampleDecoding::kMargin)];
    m_pcm.readPos = 0;
    m_pcm.writePos = 0;
    m_silence = QByteArray(m_chunk, '\0');
    m_refillTimer = new QTimer(this);

    // With no clips the selection does not change, so the handler that would switch these controls
    // off does not run and they are disabled here.
    if (m_clipList.isEmpty()) {
        for (QWidget* control : {static_cast<QWidget*>(ui.play), static_cast<QWidget*>(ui.pause),
                                 static_cast<QWidget*>(ui.playSegment), static_cast<QWidget*>(ui.stop),
                                 static_cast<QWidget*>(ui.setInPoint), static_cast<QWidget*>(ui.setOutPoint),
                                 static_cast<QWidget*>(ui.sliderClipping)})
            control->setEnabled(false);
    } else {
        ui.treeWidget->setCurrentItem(ui.treeWidget->topLevelItem(0));
    }

    ui.sliderClipping->setLeastClipTime(kLeastClipSeconds);
    ui.sliderClipping->setType(OzSliderBar::ThumbLayer | OzSliderBar::ClipBandLayer | OzSliderBar::ClipTagLayer);
    connect(m_refillTimer, &QTimer::timeout, this, &AdjustAudioOrder::updateAudioBuffer);
    connect(ui.sliderClipping, &OzSliderBar::clipStartChanged, this, &AdjustAudioOrder::onClipStartChanged);
    connect(ui.sliderClipping, &OzSliderBar::clipEndChanged, this, &AdjustAudioOrder::onClipEndChanged);
    connect(ui.sliderClipping, &OzSliderBar::thumbMouseRelease, this, &AdjustAudioOrder::onThumbMouseRelease);

    ui.mute->show();
    ui.unmute->hide();
    ui.volume->setMaximum(100);
    // The value is set before valueChanged is connected, so setVolume() is not called for it; an
    // OpenAL source starts with a gain of 1.0, which is what 100 stands for.
    ui.volume->setValue(100);
    connect(ui.volume, &QSlider::valueChanged, this, &AdjustAudioOrder::setVolume);
    connect(ui.volume, &QSlider::actionTriggered, this, &AdjustAudioOrder::on_volumePositionAction_triggered);

    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &AdjustAudioOrder::accept);
    connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &AdjustAudioOrder::reject);
    widgetHelper()->setAllWindowTitle(tr("Edit Audio"));
    setFixedSize(360, 450);
}

AdjustAudioOrder::~AdjustAudioOrder()
{
    // The timer stops first, so no refill can touch the voice or the sample buffer while they are
    // being released.
    m_refillTimer->stop();
    m_playing = false;
    releaseSound();
    delete[] m_pcm.buffer;
    m_pcm.buffer = nullptr;
}

// Adds the tree row only. The caller must put the same clip at the same index of m_clipList, since
// the two are matched by position.
void AdjustAudioOrder::appendRow(const AudioInfo& clip)
{
    auto* item = new QTreeWidgetItem(ui.treeWidget);
    item->setText(kColumnName, QFileInfo(clip.path).fileName());
    item->setText(kColumnDuration, secondsText(clip.duration));
    item->setText(kColumnStart, secondsText(clip.start));
    item->setText(kColumnEnd, secondsText(clip.end));
}

void AdjustAudioOrder::refreshPointTexts(int row)
{
    QTreeWidgetItem* item = ui.treeWidget->topLevelItem(row);
    if (!item || row < 0 || row >= m_clipList.size())
        return;
    item->setText(kColumnStart, secondsText(m_clipList[row].start));
    item->setText(kColumnEnd, secondsText(m_clipList[row].end));
    ui.treeWidget->viewport()->update();
}

// A row outside the tree yields a null item, which clears the selection and so leaves m_current at
// -1.
void AdjustAudioOrder::setCurrentIndex(int row)
{
    ui.treeWidget->setCurrentItem(ui.treeWidget->topLevelItem(row));
}

// Loads the newly current clip into the reader and the slider, or puts the dialog into its empty
// state. Reordering and deleting also come through here, because they clear the selection and set
// it again, so both stop playback.
void AdjustAudioOrder::on_treeWidget_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    const int row = current ? ui.treeWidget->indexOfTopLevelItem(current) : -1;
    const bool has = row >= 0 && row < m_clipList.size();
    ui.delete_2->setEnabled(has);
    ui.moveUp->setEnabled(has);
    ui.moveDown->setEnabled(has);

    if (has) {
        // While m_current is -1 the slider handlers return at once. Otherwise the range and clip
        // values set below could be reported back and written over the trim points of the clip
        // being left or opened.
        m_current = -1;
        on_stop_clicked();
        ui.moveUp->setEnabled(row > 0);
        ui.moveDown->setEnabled(row < m_clipList.size() - 1);
        const AudioInfo& clip = m_clipList[row];
        m_reader.open(clip.path, m_targetFormat);
        ui.sliderClipping->setRange(0, int(clip.duration));
        ui.sliderClipping->setClipStartValue(int(clip.start));
        ui.sliderClipping->setClipEndValue(int(clip.end));
        ui.label->setText(QStringLiteral("00:00:00 / ") + secondsText(clip.duration));
        // Set last, once slider and reader both belong to the new clip; from here on slider
        // changes are stored in it.
        m_current = row;
    } else {
        m_current = -1;
        on_stop_clicked();
    }

    for (QWidget* control : {static_cast<QWidget*>(ui.play), static_cast<QWidget*>(ui.pause),
                             static_cast<QWidget*>(ui.playSegment), static_cast<QWidget*>(ui.stop),
                             static_cast<QWidget*>(ui.sliderClipping), static_cast<QWidget*>(ui.setInPoint),
                             static_cast<QWidget*>(ui.setOutPoint)})
        control->setEnabled(has);
}

// Needs a valid m_current. With an end of 10.7 the latest start is int(9.7) = 9, so a request for
// 12 gives 9. An end of 0.5 would give a negative limit, which is raised to 0 to keep the bounds
// in order.
int AdjustAudioOrder::clampedStart(int seconds) const
{
    const AudioInfo& clip = m_clipList[m_current];
    const int latest = qMax(0, int(clip.end - kLeastClipSeconds));
    return qBound(0, seconds, latest);
}

double AdjustAudioOrder::clampedEnd(int seconds) const
{
    // A clip shorter than the least distance keeps its whole length.
    const AudioInfo& clip = m_clipList[m_current];
    // With a start of 4, a request for 2 is raised to 5. In a clip 0.6 seconds long the least end
    // would be 1, and the duration cuts it back to 0.6. The result stays a double so that a
    // fractional duration survives.
    return qMin(double(qMax(seconds, int(clip.start) + kLeastClipSeconds)), clip.duration);
}

void AdjustAudioOrder::on_setInPoint_clicked()
{
    if (m_current < 0)
        return;
    const int start = clampedStart(ui.sliderClipping->value());
    m_clipList[m_current].start = start;
    ui.sliderClipping->setClipStartValue(start);
    refreshPointTexts(m_current);
}

void AdjustAudioOrder::on_setOutPoint_clicked()
{
    if (m_current < 0)
        return;
    const double end = clampedEnd(ui.sliderClipping->value());
    m_clipList[m_current].end = end;
    ui.sliderClipping->setClipEndValue(int(end));
    refreshPointTexts(m_current);
}

// Stores a start point dragged on the slider. The slider is written back only if clamping changed
// the value; clamping the corrected value again changes nothing, so a repeated signal ends the
// exchange after one round.
void AdjustAudioOrder::onClipStartChanged(int value)
{
    if (m_current < 0)
        return;
    const int start = clampedStart(value);
    m_clipList[m_current].start = start;
    if (start != value)
        ui.sliderClipping->setClipStartValue(start);
    refreshPointTexts(m_current);
}

void AdjustAudioOrder::onClipEndChanged(int value)
{
    if (m_current < 0)
        return;
    const double end = clampedEnd(value);
    m_clipList[m_current].end = end;
    // The slider holds whole seconds, so the comparison uses the truncated end: for a clip of 12.7
    // seconds a reported 13 becomes 12.7, and the slider is set to 12.
    if (int(end) != value)
        ui.sliderClipping->setClipEndValue(int(end));
    refreshPointTexts(m_current);
}

// Asks for files, parses them and appends the readable ones. Refused files do not stop the rest;
// their reasons are gathered and shown in one message at the end.
void AdjustAudioOrder::on_add_clicked()
{
    const QString filter = QStringLiteral("All Supported Files (") + AudioListWidget::m_nameFilters.join(QLatin1Char(' '))
                           + QStringLiteral(");;") + QLatin1String(kAudioFileFilters)
                           + QStringLiteral("All Files (*);;");
    const QString startFolder =
        OzPref::instance()
            ->value(kAudioLastDir, QStandardPaths::writableLocation(QStandardPaths::MusicLocation))
            .toString();
    const QStringList files =
        StripSupport::chooseFilesToImport(this, tr("Select One or More Files"), startFolder, filter);
    if (files.isEmpty())
        return;
    // The folder of the first chosen file is remembered even if none of the files can be parsed.
    OzPref::instance()->setValue(kAudioLastDir, QFileInfo(files.first()).absolutePath(), false);

    QList<AudioInfo> parsed;
    QList<ImportRefusal> failed;
    for (const QString& file : files) {
        AudioInfo clip;
        clip.path = file;
        QString refusal;
        if (AudioReader::parse(clip, &refusal))
            parsed.append(clip);
        else
            failed.append(importRefusal(file, refusal));
    }
    for (const AudioInfo& clip : qAsConst(parsed)) {
        appendRow(clip);
        m_clipList.append(clip);
    }
    // Rows and clips must both be complete here, because the selection handler checks the row
    // against m_clipList. If a clip is already current it stays so and keeps playing.
    if (!parsed.isEmpty() && !ui.treeWidget->currentItem())
        setCurrentIndex(ui.treeWidget->topLevelItemCount() - 1);
    // The current row may have gained rows below it.
    ui.moveDown->setEnabled(m_current >= 0 && m_current < m_clipList.size() - 1);

    if (!failed.isEmpty())
        OzMessageBox::info(importRefusalMessage(failed), QString(), this, true);
}

void AdjustAudioOrder::on_delete_2_clicked()
{
    // Clearing the selection below resets m_current to -1, so the row is saved first.
    const int row = m_current;
    if (row < 0)
        return;
    // Leave the row first, so no handler sees the tree and the list out of step; then drop the
    // clip before its row, so the row that becomes current opens its own clip.
    ui.treeWidget->setCurrentItem(nullptr);
    m_clipList.removeAt(row);
    // Taking the item out of the tree passes its ownership to the caller, hence the delete.
    delete ui.treeWidget->takeTopLevelItem(row);

    const int remaining = ui.treeWidget->topLevelItemCount();
    if (remaining > 0) {
        // The clip that moved up into the gap becomes current, or the new last one: deleting row 2
        // of three leaves two, so row 1 is selected.
        setCurrentIndex(row < remaining ? row : remaining - 1);
    } else {
        ui.delete_2->setEnabled(false);
        ui.label->setText(QStringLiteral("00:00:00 / 00:00:00"));
    }
}

// Moves the current clip by offset rows, doing nothing at either end of the list. The selection is
// cleared first, so m_current is -1 while tree and list differ; selecting the item again reopens
// its clip at the new index.
void AdjustAudioOrder::moveCurrentRow(int offset)
{
    const int row = m_current;
    const int target = row + offset;
    if (row < 0 || target < 0 || target >= m_clipList.size())
        return;
    ui.treeWidget->setCurrentItem(nullptr);
    // QList::move() and taking then inserting the item both count the target after removal, so the
    // two end in the same order.
    m_clipList.move(row, target);
    QTreeWidgetItem* item = ui.treeWidget->takeTopLevelItem(row);
    ui.treeWidget->insertTopLevelItem(target, item);
    ui.treeWidget->setCurrentItem(item);
}

void AdjustAudioOrder::on_moveUp_clicked()
{
    moveCurrentRow(-1);
}

void AdjustAudioOrder::on_moveDown_clicked()
{
    moveCurrentRow(1);
}

// --- Playback ----------------------------------------------------------------------------------

void AdjustAudioOrder::openSound()
{
    // A null name asks OpenAL for the default device. If no voice can be opened, isOpen() stays
    // false and the playback methods fall back to the clock.
    m_voice.open(alcOpenDevice(nullptr), nullptr, "Edit Audio");
}

void AdjustAudioOrder::releaseSound()
{
    m_voice.release();
}

// Only loads samples into the buffer. Putting the buffer on the source's queue is left to
// fillAndPlay() and updateAudioBuffer().
void AdjustAudioOrder::queueBuffer(ALuint buffer, const void* data, int size)
{
    if (!m_voice.isOpen())
        return;
    const ALenum format = m_targetFormat.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    alBufferData(buffer, format, data, size, m_targetFormat.sampleRate);
}

// Fills one buffer with the next chunk from m_pcm, decoding more as needed, or with silence. The
// loop runs at most twice: the second pass starts with the read position at 0, so it either finds
// enough data or queues silence.
void AdjustAudioOrder::handOverChunk(ALuint buffer)
{
    for (;;) {
        if (!m_reader.m_endOfClip)
            m_reader.decodeAudio(m_pcm, m_chunk);
        // Whole stereo samples only; what is cut off goes into the next buffer.
        const int wanted = m_chunk + m_carry;
        // A frame of 16-bit stereo is 4 bytes. The present chunk of 7056 divides evenly, so
        // m_carry stays 0; a chunk of 7058 would queue 7056 bytes, carry 2, and then queue 7060.
        const int size = wanted - wanted % 4;
        if (m_pcm.writePos - m_pcm.readPos >= size) {
            m_carry = wanted % 4;
            queueBuffer(buffer, m_pcm.buffer + m_pcm.readPos, size);
            m_pcm.readPos += size;
            if (m_pcm.readPos >= m_pcm.writePos)
                m_pcm.readPos = m_pcm.writePos = 0;
            return;
        }
        // The file has ended (or decoding makes no headway): the rest of the queue is silence.
        if (m_reader.m_endOfClip || m_pcm.readPos == 0) {
            queueBuffer(buffer, m_silence.constData(), m_silence.size());
            return;
        }
        // Too little left behind the read position: move it to the front and decode on.
        const int unread = m_pcm.writePos - m_pcm.readPos;
        // The two ranges may overlap, so memcpy would not do here.
        std::memmove(m_pcm.buffer, m_pcm.buffer + m_pcm.readPos, size_t(unread));
        m_pcm.writePos = unread;
        m_pcm.readPos = 0;
    }
}

// Starts playback with a full queue. The source must hold no buffers on entry, since OpenAL
// refuses new data for a buffer that is still queued; stopSource() sees to that.
void AdjustAudioOrder::fillAndPlay()
{
    for (ALuint buffer : m_voice.buffers)
        handOverChunk(buffer);
    if (m_voice.isOpen()) {
        m_voice.makeCurrent();
        alSourceRewind(m_voice.source);
        alSourceQueueBuffers(m_voice.source, kBufferCount, m_voice.buffers);
        alSourcePlay(m_voice.source);
    } else {
        m_clock.start();
        m_clockBuffers = 0;
    }
}

void AdjustAudioOrder::stopSource()
{
    if (!m_voice.isOpen())
        return;
    m_voice.makeCurrent();
    // Stopping leaves the buffers attached. Setting AL_BUFFER to 0 detaches the whole queue, so
    // the buffers can be filled again.
    alSourceStop(m_voice.source);
    alSourcei(m_voice.source, AL_BUFFER, 0);
}

// Returns how many buffers have finished since the last call and writes their names, at most max,
// in the order they were queued. Zero means there is nothing to do yet.
int AdjustAudioOrder::takeProcessedBuffers(ALuint* names, int max)
{
    if (!m_voice.isOpen()) {
        // After 200 ms the clock says 200 * 25 / 1000 = 5 buffers; if 3 were reported before, 2
        // are reported now. The names are 0, but the caller still runs them through
        // handOverChunk(), so decoding keeps pace with the position.
        const qint64 played = m_clock.elapsed() * kBuffersPerSecond / 1000;
        const int count = int(qMin<qint64>(played - m_clockBuffers, max));
        m_clockBuffers += count;
        for (int i = 0; i < count; ++i)
            names[i] = 0;
        return count;
    }
    m_voice.makeCurrent();
    ALint processed = 0;
    alGetSourcei(m_voice.source, AL_BUFFERS_PROCESSED, &processed);
    processed = qBound<ALint>(0, processed, max);
    if (processed > 0)
        alSourceUnqueueBuffers(m_voice.source, processed, names);
    return processed;
}

// Starts at the given second, in segment mode up to the end point and otherwise to the end of the
// clip. Samples left from an earlier run are dropped before the seek, or they would be heard
// first.
void AdjustAudioOrder::startPlayback(double seconds, bool segment)
{
    m_playing = true;
    m_segmentMode = segment;
    m_pcm.readPos = 0;
    m_pcm.writePos = 0;
    m_carry = 0;
    m_position = seconds;
    m_reader.seek(seconds);
    // Plain playback already starts from the slider's value; only a segment has to move the thumb
    // to its start.
    if (segment)
        ui.sliderClipping->setValue(int(seconds));
    fillAndPlay();

    ui.pause->show();
    ui.stop->setEnabled(true);
    if (segment) {
        ui.playSegment->hide();
        ui.play->setEnabled(false);
    } else {
        ui.play->hide();
        ui.playSegment->setEnabled(false);
    }
    ui.pause->setFocus(Qt::OtherFocusReason);
    m_refillTimer->start(kRefillMs);
}

void AdjustAudioOrder::on_play_clicked()
{
    if (m_current < 0 || m_playing)
        return;
    // The slider keeps whole seconds, so playback paused at 7.64 resumes at 7.
    startPlayback(ui.sliderClipping->value(), false);
}

void AdjustAudioOrder::on_playSegment_clicked()
{
    if (m_current < 0 || m_playing)
        return;
    startPlayback(m_clipList[m_current].start, true);
}

// Also called by on_stop_clicked() when nothing plays, so each step must be harmless then. The
// thumb and m_position stay where they are, which is what lets play resume.
void AdjustAudioOrder::on_pause_clicked()
{
    m_playing = false;
    m_refillTimer->stop();
    stopSource();
    m_carry = 0;
    ui.pause->hide();
    ui.play->show();
    ui.play->setEnabled(true);
    ui.playSegment->show();
    ui.playSegment->setEnabled(true);
    (m_segmentMode ? ui.playSegment : ui.play)->setFocus(Qt::OtherFocusReason);
}

void AdjustAudioOrder::on_stop_clicked()
{
    on_pause_clicked();
    ui.stop->setEnabled(false);
    ui.play->setFocus(Qt::OtherFocusReason);
    m_position = 0.0;
    ui.sliderClipping->setValue(0);
    // timeLabel() indexes m_clipList with m_current, so it must not be called while that is -1.
    ui.label->setText(m_current >= 0 ? timeLabel(0.0) : QStringLiteral("00:00:00 / 00:00:00"));
}

QString AdjustAudioOrder::timeLabel(double position) const
{
    return secondsText(position) + QStringLiteral(" / ") + secondsText(m_clipList[m_current].duration);
}

void AdjustAudioOrder::updatePointButtons()
{
    if (m_current < 0)
        return;
    const AudioInfo& clip = m_clipList[m_current];
    // For a clip trimmed to 0 to 10 the start can be set while the position is below 9, and the
    // end once it is above 1.
    ui.setInPoint->setEnabled(m_position < clip.end - kLeastClipSeconds);
    ui.setOutPoint->setEnabled(m_position > clip.start + kLeastClipSeconds);
}

void AdjustAudioOrder::updateAudioBuffer()
{
    if (!m_playing || m_current < 0)
        return;
    // The array has room for the whole queue, and the same limit is passed on, so it cannot
    // overflow.
    ALuint played[kBufferCount];
    const int count = takeProcessedBuffers(played, kBufferCount);
    if (count == 0)
        return;
    // The position counts buffers played, not samples decoded, which run ahead by the length of
    // the queue. Three finished buffers add 0.12 seconds.
    m_position += double(count) / kBuffersPerSecond;
    if (count > 10)
        qCDebug(lcEditor, "Notice: Processed %d buffers!", count);
    for (int i = 0; i < count; ++i) {
        // Buffers are refilled and queued again in the order they finished, so the chunks stay in
        // sequence.
        handOverChunk(played[i]);
        if (m_voice.isOpen())
            alSourceQueueBuffers(m_voice.source, 1, &played[i]);
    }
    ui.sliderClipping->setValue(int(m_position));
    ui.label->setText(timeLabel(m_position));

    const AudioInfo& clip = m_clipList[m_current];
    // Only segment mode stops at the end point; the clip's duration stops both modes. Stopping
    // resets m_position to 0, so the buttons updated next reflect the start of the clip.
    if ((m_segmentMode && m_position >= clip.end) || m_position >= clip.duration)
        on_stop_clicked();
    updatePointButtons();
}

void AdjustAudioOrder::onThumbMouseRelease(int value)
{
    if (m_current < 0)
        return;
    m_position = value;
    if (m_playing) {
        // Once the user moves the thumb, playback is no longer bound to the segment and runs past
        // the end point.
        m_segmentMode = false;
        stopSource();
        m_reader.seek(value);
        // The queue and m_pcm still hold sound from the old place; both are emptied before filling
        // again at the new one.
        m_pcm.readPos = 0;
        m_pcm.writePos = 0;
        m_carry = 0;
        fillAndPlay();
    }
    updatePointButtons();
    ui.label->setText(timeLabel(value));
}

void AdjustAudioOrder::setVolume(int value)
{
    if (!m_voice.isOpen())
        return;
    m_voice.makeCurrent();
    // The slider's 0 to 100 becomes a gain of 0 to 1, so 40 gives 0.4.
    alSourcef(m_voice.source, AL_GAIN, value / 100.0f);
}

void AdjustAudioOrder::on_volumePositionAction_triggered(int action)
{
    // A click in the groove goes to the point clicked instead of a page along; keys and drags
    // move the slider as usual.
    const bool pageStep = action == QAbstractSlider::SliderPageStepAdd || action == QAbstractSlider::SliderPageStepSub;
    if (!pageStep || !(QGuiApplication::mouseButtons() & Qt::LeftButton))
        return;
    const int width = ui.volume->width();
    if (width <= 0)
        return;
    const qint64 offset = QCursor::pos().x() - ui.volume->mapToGlobal(QPoint(0, 0)).x();
    // Qt emits actionTriggered after moving the slider position but before applying it as the
    // value, so this replaces the page step. A click 50 pixels into a slider 200 wide gives 25;
    // the bounds cover a cursor outside it.
    ui.volume->setSliderPosition(int(qBound(qint64(0), offset * 100 / width, qint64(100))));
}

void AdjustAudioOrder::on_mute_clicked()
{
    // Only the gain changes. The slider keeps its value, from which on_unmute_clicked() restores
    // the volume, and is disabled so that moving it cannot end the mute.
    setVolume(0);
    ui.volume->setEnabled(false);
    ui.mute->hide();
    ui.unmute->show();
    ui.unmute->setFocus(Qt::OtherFocusReason);
}

void AdjustAudioOrder::on_unmute_clicked()
{
    setVolume(ui.volume->value());
    ui.volume->setEnabled(true);
    ui.unmute->hide();
    ui.mute->show();
    ui.mute->setFocus(Qt::OtherFocusReason);
}

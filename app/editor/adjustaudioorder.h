#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>

#include <AL/al.h>
#include <AL/alc.h>

#include "audioreader.h"
#include "mediainfo.h"
#include "openalvoice.h"
#include "ozdialog.h"
#include "sampledecoding.h"
#include "ui_adjustaudioorder.h"

class QTimer;
class QTreeWidgetItem;

// The modal "Edit Audio" dialog: reorders, adds and deletes clips and sets their start and end
// points while the current clip plays through a sound source of the dialog's own. It works on a
// copy of the clip list; the caller takes clipList() only when exec() returned non-zero.
class AdjustAudioOrder : public OzDialog
{
    Q_OBJECT

public:
    static constexpr int kBufferCount = OpenALVoice::kBufferCount;

    explicit AdjustAudioOrder(const QList<AudioInfo>& clips, QWidget* parent = nullptr);
    ~AdjustAudioOrder() override;

    void setCurrentIndex(int row);
    QList<AudioInfo> clipList() const { return m_clipList; }

private slots:
    void on_add_clicked();
    void on_delete_2_clicked();
    void on_moveUp_clicked();
    void on_moveDown_clicked();
    void on_treeWidget_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void on_play_clicked();
    void on_pause_clicked();
    void on_playSegment_clicked();
    void on_stop_clicked();
    void on_setInPoint_clicked();
    void on_setOutPoint_clicked();
    void updateAudioBuffer();
    void onClipStartChanged(int value);
    void onClipEndChanged(int value);
    void onThumbMouseRelease(int value);
    void setVolume(int value);
    void on_mute_clicked();
    void on_unmute_clicked();

private:
    // Connected by the constructor; not a slot, so the form's connection by name leaves it alone.
    void on_volumePositionAction_triggered(int action);

    void appendRow(const AudioInfo& clip);
    void moveCurrentRow(int offset);
    void refreshPointTexts(int row);
    // Trim points of the current clip kept in order whatever set them last: the start at least a
    // second before the end, both within the clip.
    int clampedStart(int seconds) const;
    double clampedEnd(int seconds) const;

    // Playback.
    void openSound();
    void releaseSound();
    void startPlayback(double seconds, bool segment);
    void fillAndPlay();
    void stopSource();
    void handOverChunk(ALuint buffer);
    void queueBuffer(ALuint buffer, const void* data, int size);
    int takeProcessedBuffers(ALuint* names, int max);
    void updatePointButtons();
    QString timeLabel(double position) const;

    Ui_AdjustAudioOrderClass ui;
    QList<AudioInfo> m_clipList;
    // Index into m_clipList, -1 for none: an index stays valid while the list grows.
    int m_current = -1;
    double m_position = 0.0;
    AudioReader m_reader;
    AudioInfo m_targetFormat;
    SampleDecoding m_pcm;
    int m_chunk = 0;
    int m_carry = 0;
    QByteArray m_silence;  // one chunk
    OpenALVoice m_voice;
    // Without a sound device the clip plays silently and this clock counts the buffers played.
    QElapsedTimer m_clock;
    qint64 m_clockBuffers = 0;
    bool m_playing = false;
    bool m_segmentMode = false;
    QTimer* m_refillTimer = nullptr;
};

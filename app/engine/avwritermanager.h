#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "encodingqueue.h"
#include "offscreendrawer.h"
#include "storyboarddata.h"

class AVWriter;
class QTimer;
class StoryBoardRender;

// Renders the whole slideshow into the stream writers of a DVD run: one frame per tick of a
// zero-interval timer on the GUI thread, composed through the frame composer on this off-screen
// drawer, read back as RGBA (top row first) and handed to every writer with video; then all the
// sound the composer's thread has buffered goes to every writer with audio. Frames of flat
// pictures are composed on the processor beside the writers, several at once, and the writers
// encode on threads of their own while the next frames are composed. Reports the progress in percent on
// every tick and signals the end once: compileEnd when all frames and all sound are written and
// every file is complete (the writers are closed), compileFailed as soon as a writer fails (a
// frame it cannot convert or encode, a full disk), a frame cannot be made, the composer has no
// sound buffer or a piece of a clip's sound within the show cannot be converted, which stops the
// run.
class AVWriterManager : public QObject, public OffscreenDrawer
{
    Q_OBJECT

public:
    explicit AVWriterManager(QObject* parent = nullptr);
    ~AVWriterManager() override;

    // False when the frame pictures cannot be made; a run then fails at its first frame.
    bool init(const RenderParam& param);
    void release() override;

    // Takes ownership of an opened writer.
    void addVideoAudioWriter(AVWriter* writer);
    // Deletes every writer, each closing its file; what was not yet encoded is dropped.
    void clearVideoAudioWriter();

    // Starts a run from frame 0: the sound track is placed at the start, in the composer's
    // current format, and its thread and the write timer are started.
    void start();
    // Asks the composer's sound thread to stop and stops the timer; the writers stay open.
    void stop();

    // The last run ended with compileFailed.
    bool failed() const { return m_failed; }
    // Why it failed, for the user: a photo that cannot be read, a frame that cannot be made, no
    // memory for the sound track, a
    // clip's sound that cannot be converted (the clip, and the time in it), or what a writer
    // failed (its file, and the frame where one failed).
    QString failureReason() const { return m_failureReason; }
    unsigned long videoFramesWritten() const { return m_videoFrames; }
    unsigned long audioFramesWritten() const { return m_audioFrames; }

    StoryBoardRender* m_render = nullptr;   // set by the owner; not owned

signals:
    void progressChanged(int progress);
    void compileEnd();
    void compileFailed();

protected slots:
    void writeVideoAudio();

private:
    void writeSound();
    // The composer has no sound buffer, so no sound would ever come; the reason is then the run's.
    bool soundMissing();
    // A piece of the sound within the run went silent, as the sound thread says; the reason is
    // then the run's.
    bool soundLost();
    // Ends the run with compileEnd or compileFailed.
    void end(bool written);
    // Closes every writer's file; false when one of them failed.
    bool closeWriters();
    QString writeFailureReason() const;

    RenderParam m_param;
    QTimer* m_timer = nullptr;
    EncodingQueue m_queue;
    QList<AVWriter*> m_writers;
    unsigned long m_videoFrames = 0;
    unsigned long m_audioFrames = 0;    // counted in video frames of sound
    unsigned long m_totalFrames = 0;    // of the run, taken from the composer at start
    int m_soundBytesPerFrame = 0;
    qint64 m_soundBytes = 0;            // sound handed to the writers in this run
    qint64 m_soundBytesWanted = 0;      // the sound of m_totalFrames video frames
    bool m_ended = false;
    bool m_failed = false;
    QString m_failureReason;
};

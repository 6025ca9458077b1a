#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <vector>

#include "avpicture.h"

class AVWriter;

// Hands the encoding driver's frames and sound to its writers on a thread of its own, so that
// encoding one frame overlaps the composition of the next on the GUI thread. Jobs are done in
// the order given; a few frame pictures go round between the two threads, so the driver never
// runs more than those frames ahead of the writers.
class EncodingQueue : public QThread
{
public:
    EncodingQueue();
    // Drops what is queued and ends the thread.
    ~EncodingQueue() override;

    // Makes the frame pictures (RGBA, rows top first); false when memory runs out.
    bool preparePictures(int width, int height);
    void freePictures();

    // A picture to draw the next frame into; waits while the writers hold every one.
    AVPicture* takePicture();
    // Queues the picture for every writer with video, and gives it back after.
    void pushPicture(AVPicture* picture, const QList<AVWriter*>& writers);
    // Queues a copy of the sound for every writer with audio.
    void pushSound(const unsigned char* bytes, int count, const QList<AVWriter*>& writers);
    // Waits until every queued job is done.
    void finish();
    // Drops the queued jobs and waits for the one in hand; then no writer is in use.
    void cancel();

protected:
    void run() override;

private:
    struct Job
    {
        AVPicture* picture = nullptr;   // a frame, or null for sound
        QByteArray sound;
        QList<AVWriter*> writers;
    };

    void push(Job job);
    void giveBack(AVPicture* picture);

    QMutex m_lock;
    QWaitCondition m_jobQueued;
    QWaitCondition m_stateChanged;  // a picture given back, or a job done
    std::deque<Job> m_jobs;
    std::vector<AVPicture> m_pictures;
    std::vector<AVPicture*> m_freePictures;
    bool m_working = false;
    bool m_quit = false;
};

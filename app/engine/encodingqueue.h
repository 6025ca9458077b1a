#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "avpicture.h"
#include "layerresampler.h"

class AVWriter;
struct AVFrame;

// Hands the encoding driver's frames and sound to its writers on threads of their own, so that
// encoding one frame overlaps the composition of the next on the GUI thread. Frames given as flat
// layers are composed first, several at once on a few threads of their own; then two stages, each
// doing its jobs in the order given: one converts each frame to every writer's picture format
// (and gives the frame picture back), the other encodes the converted pictures and the sound,
// so the conversion of one frame overlaps the encoding of the one before. A few frame pictures
// go round between the driver and the first stage, and a few converted pictures wait for the
// second, so the driver never runs more than those frames ahead of the writers.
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
    // Gives back a picture taken but not queued.
    void giveBackPicture(AVPicture* picture);
    // Queues the picture for every writer with video, and gives it back after.
    void pushPicture(AVPicture* picture, const QList<AVWriter*>& writers);
    // The same, for a picture that the frame's layers are composed into first (R, G, B, A bytes).
    void pushFlatFrame(AVPicture* picture, FlatFrame frame, const QList<AVWriter*>& writers);
    // Queues a copy of the sound for every writer with audio.
    void pushSound(const unsigned char* bytes, int count, const QList<AVWriter*>& writers);
    // Waits until every queued job is done.
    void finish();
    // Drops the queued jobs and waits for those in hand, forgetting a failure; then no writer
    // is in use.
    void cancel();
    // A writer failed to write what it was handed: its file is incomplete. What is queued after
    // that is dropped unencoded.
    bool failed() const { return m_failed; }

protected:
    void run() override;

private:
    struct Job
    {
        AVPicture* picture = nullptr;   // a frame, or null for sound
        QByteArray sound;
        QList<AVWriter*> writers;
        FlatFrame flat;                 // what the picture is composed from, while it is to be
        enum class Composition { None, Waiting, Running, Done };
        Composition composition = Composition::None;
        quint64 number = 0;             // in the order pushed
    };

    // One writer's share of a job, for the encoding stage.
    struct Encoding
    {
        AVWriter* writer = nullptr;
        AVFrame* picture = nullptr;     // converted, owned; or null for sound
        QByteArray sound;
    };

    void push(Job job);
    void startThreads();
    void giveBack(AVPicture* picture);
    // Composes flat frames, the oldest waiting first, until the queue quits.
    void compose();
    // Whether the first job may go to the conversion stage: it has nothing to compose, or is composed.
    bool frontIsReady() const;
    // The oldest flat frame not yet taken by a composing thread, or null.
    Job* waitingFlatFrame();
    void dropEncodings();
    void encode();
    // Hands one share to its writer (which frees the picture); false when the writer failed.
    static bool writeTo(Encoding& encoding);

    QMutex m_lock;
    QWaitCondition m_jobQueued;
    QWaitCondition m_encodingQueued;
    QWaitCondition m_stateChanged;  // a picture given back, or a job of any stage done
    QWaitCondition m_frameQueued;   // a flat frame to compose
    std::deque<Job> m_jobs;
    std::deque<Encoding> m_encodings;
    int m_framesToEncode = 0;       // converted frames waiting in m_encodings
    std::unique_ptr<QThread> m_encoder;
    std::vector<std::unique_ptr<QThread>> m_composers;
    int m_composing = 0;            // flat frames being composed now
    quint64 m_pushed = 0;           // jobs pushed, numbering them
    std::vector<AVPicture> m_pictures;
    std::vector<AVPicture*> m_freePictures;
    bool m_working = false;         // the converting stage has a job in hand
    bool m_encoding = false;        // the encoding stage has a job in hand
    bool m_quit = false;
    std::atomic<bool> m_failed{false};
};

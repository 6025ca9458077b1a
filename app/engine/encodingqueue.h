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
class PictureConverter;
struct AVFrame;

// Hands the encoding driver's frames and sound to its writers on threads of their own, so that
// encoding one frame overlaps the making of the next on the GUI thread. Each frame is made ready
// on one of a few threads of their own, several frames at once: its flat layers composed, if it
// has them, then converted to every writer's picture format. One stage then hands the jobs on in
// the order given to the last, which encodes the converted pictures and the sound, each writer's
// in order and different writers' side by side. A few frame pictures go round between the driver
// and the writers, and a few converted pictures wait for the encoding, so the driver never runs
// more than those frames ahead of the writers.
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
    // How many pictures takePicture() hands out now without waiting.
    int picturesFree();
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
    // A writer failed what it was handed (a frame it could not convert or encode, a write): its
    // file is incomplete, and the writer says why. What is queued after that is dropped
    // unencoded, and the failure stays until cancel().
    bool failed() const { return m_failed; }

protected:
    void run() override;

private:
    struct FrameFree
    {
        void operator()(AVFrame* frame) const;
    };
    using ConvertedFrame = std::unique_ptr<AVFrame, FrameFree>;

    // One writer's share of a job, for the encoding stage.
    struct Encoding
    {
        AVWriter* writer = nullptr;
        ConvertedFrame picture;         // converted; or null for sound
        int conversionError = 0;        // FFmpeg's, for a frame that could not be converted
        QByteArray sound;
    };

    struct Job
    {
        AVPicture* picture = nullptr;   // a frame, or null for sound
        QByteArray sound;
        QList<AVWriter*> writers;
        FlatFrame flat;                 // what the picture is composed from, if it is
        // A frame waits for a thread to make it ready, is made ready, then is ready (its
        // encodings made); sound needs nothing.
        enum class Preparation { None, Waiting, Running, Done };
        Preparation preparation = Preparation::None;
        std::vector<Encoding> encodings;
        quint64 number = 0;             // in the order pushed
    };

    void push(Job job);
    void startThreads();
    void giveBack(AVPicture* picture);
    // Makes frames ready, the oldest waiting first, until the queue quits.
    void prepareFrames();
    // The writers' shares of a frame: composed first when it has flat layers, then converted by
    // each writer with video on this thread's converters (one for each such writer in turn).
    std::vector<Encoding> frameEncodings(Job& job, std::vector<std::unique_ptr<PictureConverter>>& converters) const;
    // Whether the first job may go to the encoding stage: it is sound, or a frame made ready.
    bool frontIsReady() const;
    // The oldest frame not yet taken by a preparing thread, or null.
    Job* waitingFrame();
    void dropEncodings();
    // The oldest share whose writer no encoding thread holds: each writer's shares go in order.
    std::deque<Encoding>::iterator nextEncoding();
    void encode();
    // Hands one share to its writer (which frees the picture), or the failure to convert it;
    // false when the writer failed.
    static bool writeTo(Encoding& encoding);

    QMutex m_lock;
    QWaitCondition m_jobQueued;
    QWaitCondition m_encodingQueued;
    QWaitCondition m_stateChanged;  // a picture given back, or a job of any stage done
    QWaitCondition m_frameQueued;   // a frame to make ready
    std::deque<Job> m_jobs;
    std::deque<Encoding> m_encodings;
    int m_framesToEncode = 0;       // converted frames waiting in m_encodings
    std::vector<std::unique_ptr<QThread>> m_encoders;
    std::vector<std::unique_ptr<QThread>> m_preparers;
    int m_preparing = 0;            // frames being made ready now
    quint64 m_pushed = 0;           // jobs pushed, numbering them
    std::vector<AVPicture> m_pictures;
    std::vector<AVPicture*> m_freePictures;
    bool m_working = false;         // the handing-on stage has a job in hand
    std::vector<AVWriter*> m_writersInHand;  // writers the encoding threads are writing to now
    bool m_quit = false;
    std::atomic<bool> m_failed{false};
};

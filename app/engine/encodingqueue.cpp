/*
 * Moves frames and sound from the driver to the writers through two queues under one lock. A
 * pushed job keeps its place in m_jobs while a preparing thread converts its frame; run() takes
 * jobs from the front only, splits them into one share per writer in m_encodings, and the encode()
 * threads write those. Pictures circulate through m_freePictures, and m_stateChanged wakes whoever
 * waits for a picture, for room or for the queue to empty. Once m_failed is set, jobs still flow
 * through every stage but are not written.
 */
#include "encodingqueue.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "avwriter.h"

namespace {

// Frames between the driver and the writers: one being drawn, a few being made ready, and the
// rest waiting, so that a frame that takes long to compose (a photo still being read) or to
// encode (a picture of a new group) stalls neither side while the other has frames in hand.
constexpr int kPictures = 16;
// Converted frames waiting for the encoding stage, for the same reason.
constexpr int kConvertedFrames = 8;
// Threads encoding: a DVD's pictures and its sound go to two writers, encoded side by side.
constexpr int kEncoders = 2;

} // namespace

EncodingQueue::EncodingQueue()
{
    // The threads are only created here; the first push() starts them.
    for (int i = kEncoders; i > 0; --i)
        m_encoders.emplace_back(QThread::create([this] { encode(); }));
    for (int i = EncodingThreads::framePreparers(); i > 0; --i)
        m_preparers.emplace_back(QThread::create([this] { prepareFrames(); }));
}

EncodingQueue::~EncodingQueue()
{
    // With every stage emptied first, the threads can only be waiting, and the quit flag with the
    // four wake-ups below lets each of them out.
    cancel();
    {
        QMutexLocker locker(&m_lock);
        m_quit = true;
        m_jobQueued.wakeAll();
        m_encodingQueued.wakeAll();
        m_frameQueued.wakeAll();
        m_stateChanged.wakeAll();
    }
    wait();
    for (const std::unique_ptr<QThread>& encoder : m_encoders)
        encoder->wait();
    for (const std::unique_ptr<QThread>& preparer : m_preparers)
        preparer->wait();
    dropEncodings();
    freePictures();
}

bool EncodingQueue::preparePictures(int width, int height)
{
    // After this no stage holds a picture. One the driver took and has not given back is freed
    // below all the same, so it must not be used again.
    cancel();
    freePictures();
    // Sized once before any address is taken, because m_freePictures points into this vector.
    m_pictures.resize(kPictures);
    for (AVPicture& picture : m_pictures) {
        if (!allocPicture(picture, AV_PIX_FMT_RGBA, width, height)) {
            freePictures();
            return false;
        }
        std::memset(picture.data[0], 0, size_t(picture.linesize[0]) * size_t(height));
        m_freePictures.push_back(&picture);
    }
    return true;
}

void EncodingQueue::freePictures()
{
    QMutexLocker locker(&m_lock);
    for (AVPicture& picture : m_pictures)
        freePicture(picture);
    m_pictures.clear();
    m_freePictures.clear();
}

AVPicture* EncodingQueue::takePicture()
{
    QMutexLocker locker(&m_lock);
    // With no pictures made, none could ever come back and the wait below would not end.
    if (m_pictures.empty())
        return nullptr;
    while (m_freePictures.empty())
        m_stateChanged.wait(&m_lock);
    // The picture still shows whatever its last frame left in it.
    AVPicture* picture = m_freePictures.back();
    m_freePictures.pop_back();
    return picture;
}

int EncodingQueue::picturesFree()
{
    const QMutexLocker locker(&m_lock);
    return int(m_freePictures.size());
}

void EncodingQueue::giveBackPicture(AVPicture* picture)
{
    const QMutexLocker locker(&m_lock);
    giveBack(picture);
    m_stateChanged.wakeAll();
}

void EncodingQueue::pushPicture(AVPicture* picture, const QList<AVWriter*>& writers)
{
    // The empty frame has no layers, so frameEncodings() converts the picture as drawn.
    pushFlatFrame(picture, FlatFrame(), writers);
}

void EncodingQueue::pushFlatFrame(AVPicture* picture, FlatFrame frame, const QList<AVWriter*>& writers)
{
    Job job;
    job.picture = picture;
    job.flat = std::move(frame);
    job.preparation = Job::Preparation::Waiting;
    job.writers = writers;
    push(std::move(job));
}

void EncodingQueue::pushSound(const unsigned char* bytes, int count, const QList<AVWriter*>& writers)
{
    Job job;
    job.sound = QByteArray(reinterpret_cast<const char*>(bytes), count);
    job.writers = writers;
    push(std::move(job));
}

void EncodingQueue::push(Job job)
{
    startThreads();
    QMutexLocker locker(&m_lock);
    job.number = ++m_pushed;
    const bool toPrepare = job.preparation == Job::Preparation::Waiting;
    m_jobs.push_back(std::move(job));
    // A frame must go to a preparing thread first. Sound is ready at once, and run() is the only
    // waiter on m_jobQueued.
    if (toPrepare)
        m_frameQueued.wakeOne();
    else
        m_jobQueued.wakeOne();
}

void EncodingQueue::startThreads()
{
    if (!isRunning())
        start();
    for (const std::unique_ptr<QThread>& encoder : m_encoders) {
        if (!encoder->isRunning())
            encoder->start();
    }
    for (const std::unique_ptr<QThread>& preparer : m_preparers) {
        if (!preparer->isRunning())
            preparer->start();
    }
}

// Needs the lock and a job in the queue. Only the front counts: if frame 2 is done while frame 1
// is still running, both stay, which keeps the order pushed.
bool EncodingQueue::frontIsReady() const
{
    const Job::Preparation preparation = m_jobs.front().preparation;
    return preparation == Job::Preparation::None || preparation == Job::Preparation::Done;
}

EncodingQueue::Job* EncodingQueue::waitingFrame()
{
    for (Job& job : m_jobs) {
        if (job.preparation == Job::Preparation::Waiting)
            return &job;
    }
    return nullptr;
}

void EncodingQueue::prepareFrames()
{
    // Each picture is converted on this thread alone, as other threads convert other frames.
    std::vector<std::unique_ptr<PictureConverter>> converters;
    QMutexLocker locker(&m_lock);
    for (;;) {
        Job* waiting = nullptr;
        while (!m_quit && !(waiting = waitingFrame()))
            m_frameQueued.wait(&m_lock);
        if (m_quit)
            return;
        waiting->preparation = Job::Preparation::Running;
        ++m_preparing;
        // The work uses a separate job because cancel() may clear m_jobs while the lock is open.
        // The entry left in the queue holds the frame's place, and the number finds it again.
        Job job;
        job.number = waiting->number;
        job.picture = waiting->picture;
        job.flat = std::move(waiting->flat);
        job.writers = waiting->writers;
        locker.unlock();

        std::vector<Encoding> encodings;
        // After a failure the frame gets no shares but is still marked done, so the queue drains
        // and its picture comes back.
        if (!m_failed)
            encodings = frameEncodings(job, converters);
        // The pictures the frame held may go, outside the lock.
        job.flat = FlatFrame();

        locker.relock();
        --m_preparing;
        // A job cancelled meanwhile is gone: its picture comes back here, and its encodings go.
        const auto prepared = std::find_if(m_jobs.begin(), m_jobs.end(),
                                           [&job](const Job& each) { return each.number == job.number; });
        if (prepared != m_jobs.end()) {
            prepared->encodings = std::move(encodings);
            prepared->preparation = Job::Preparation::Done;
        } else {
            giveBack(job.picture);
        }
        m_jobQueued.wakeOne();
        m_stateChanged.wakeAll();
    }
}

std::vector<EncodingQueue::Encoding> EncodingQueue::frameEncodings(
    Job& job, std::vector<std::unique_ptr<PictureConverter>>& converters) const
{
    if (!job.flat.layers.empty())
        LayerResampler::compose(job.flat, job.picture->data[0]);
    std::vector<Encoding> encodings;
    size_t converter = 0;
    for (AVWriter* writer : std::as_const(job.writers)) {
        if (writer->videoConfig().codecId == 0)
            continue;
        // Converters are matched by position among the writers with video and kept for the
        // thread's next frames. For writers A (video), B (sound only) and C (video), A uses
        // converter 0 and C converter 1.
        if (converter == converters.size())
            converters.push_back(std::make_unique<PictureConverter>(1));
        Encoding encoding;
        encoding.writer = writer;
        // Runs without the lock, so several preparing threads may call this on one writer while an
        // encoding thread writes to it.
        encoding.picture.reset(writer->convertVideoFrame(*job.picture, *converters[converter++],
                                                         &encoding.conversionError));
        // A frame that cannot be converted fails its writer in its turn, as it would itself.
        encodings.push_back(std::move(encoding));
    }
    return encodings;
}

void EncodingQueue::giveBack(AVPicture* picture)
{
    if (picture)
        m_freePictures.push_back(picture);
}

void EncodingQueue::FrameFree::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

void EncodingQueue::dropEncodings()
{
    m_encodings.clear();
    m_framesToEncode = 0;
}

void EncodingQueue::finish()
{
    QMutexLocker locker(&m_lock);
    // A frame being made ready is still in m_jobs, so m_preparing needs no test here; cancel()
    // clears m_jobs and does need it.
    while (m_working || !m_writersInHand.empty() || !m_jobs.empty() || !m_encodings.empty())
        m_stateChanged.wait(&m_lock);
}

void EncodingQueue::cancel()
{
    QMutexLocker locker(&m_lock);
    // The handing-on stage may still hand a job on to the encoding stage while it finishes
    // the one in hand, so both queues are dropped until no stage holds a job. A picture being
    // made ready comes back when that ends.
    for (;;) {
        for (Job& job : m_jobs) {
            // A running frame's picture is still in use, and its preparing thread gives it back on
            // finding the job gone. Returning it here too would list it as free twice.
            if (job.preparation != Job::Preparation::Running)
                giveBack(job.picture);
        }
        m_jobs.clear();
        dropEncodings();
        // Also frees run() from its wait for room, now that no converted frames are counted.
        m_stateChanged.wakeAll();
        if (!m_working && m_writersInHand.empty() && m_preparing == 0)
            break;
        m_stateChanged.wait(&m_lock);
    }
    // Cleared only when no writer is in hand, so a late failure cannot set it again.
    m_failed = false;
}

void EncodingQueue::run()
{
    QMutexLocker locker(&m_lock);
    for (;;) {
        while ((m_jobs.empty() || !frontIsReady()) && !m_quit)
            m_jobQueued.wait(&m_lock);
        if (m_quit)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_working = true;
        locker.unlock();

        std::vector<Encoding> encodings = std::move(job.encodings);
        if (!job.picture) {
            for (AVWriter* writer : std::as_const(job.writers)) {
                if (writer->audioConfig().codecId != 0) {
                    Encoding encoding;
                    encoding.writer = writer;
                    // The shares refer to the same bytes, as QByteArray copies are implicitly
                    // shared.
                    encoding.sound = job.sound;
                    encodings.push_back(std::move(encoding));
                }
            }
        }

        locker.relock();
        giveBack(job.picture);
        const bool holdsFrame = job.picture != nullptr;
        // The limit is tested once for a whole frame: with 7 waiting, a frame for two writers
        // still goes in and makes 9. Sound does not wait here.
        while (holdsFrame && m_framesToEncode >= kConvertedFrames && !m_quit)
            m_stateChanged.wait(&m_lock);
        for (Encoding& encoding : encodings) {
            if (encoding.picture)
                ++m_framesToEncode;
            m_encodings.push_back(std::move(encoding));
        }
        m_encodingQueued.wakeAll();
        // Cleared under the same lock that queued the shares, so finish() cannot see the job in
        // neither place.
        m_working = false;
        m_stateChanged.wakeAll();
    }
}

bool EncodingQueue::writeTo(Encoding& encoding)
{
    // release() passes ownership to the writer, so the share no longer frees the frame.
    if (encoding.picture)
        return encoding.writer->encodeVideoFrame(encoding.picture.release());
    if (encoding.conversionError < 0) {
        encoding.writer->failUnconvertedPicture(encoding.conversionError);
        return false;
    }
    return encoding.writer->writeAudioBuffer(reinterpret_cast<const short*>(encoding.sound.constData()),
                                             int(encoding.sound.size()));
}

// With A1, A2 and B1 queued and writer A in hand, this finds B1, and A2 waits for A1 to end. Gives
// end() when every queued share's writer is busy.
std::deque<EncodingQueue::Encoding>::iterator EncodingQueue::nextEncoding()
{
    return std::find_if(m_encodings.begin(), m_encodings.end(), [this](const Encoding& encoding) {
        return std::find(m_writersInHand.begin(), m_writersInHand.end(), encoding.writer) == m_writersInHand.end();
    });
}

void EncodingQueue::encode()
{
    QMutexLocker locker(&m_lock);
    for (;;) {
        auto next = m_encodings.end();
        while (!m_quit && (next = nextEncoding()) == m_encodings.end())
            m_encodingQueued.wait(&m_lock);
        if (m_quit)
            return;
        Encoding encoding = std::move(*next);
        m_encodings.erase(next);
        if (encoding.picture)
            --m_framesToEncode;
        // Marked before the lock opens, or another thread could take this writer's next share and
        // write out of order.
        m_writersInHand.push_back(encoding.writer);
        locker.unlock();

        // A failure of one writer stops the writing for all, while shares are still taken out so
        // that finish() can return.
        if (!m_failed && !writeTo(encoding))
            m_failed = true;

        locker.relock();
        m_writersInHand.erase(std::find(m_writersInHand.begin(), m_writersInHand.end(), encoding.writer));
        // The writer is free for another thread's next share of it.
        m_encodingQueued.wakeAll();
        m_stateChanged.wakeAll();
    }
}

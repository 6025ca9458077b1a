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

// Frames between composition and the writers: one being drawn, one being converted, and the
// rest waiting, so that a frame that takes long to compose (a photo still being read) or to
// encode (a picture of a new group) stalls neither side while the other has frames in hand.
constexpr int kPictures = 16;
// Converted frames waiting for the encoding stage, for the same reason.
constexpr int kConvertedFrames = 8;
// Threads composing flat frames: a frame takes a millisecond or so, the writers several times that
// across their threads, so one for every two processors the process may use, and no more than
// keep ahead of the writers on a large machine.
constexpr int kMostComposers = 4;

int composerCount()
{
    // Qt counts the processors this process may run on (its affinity mask), not the machine's.
    return std::clamp(QThread::idealThreadCount() / 2, 1, kMostComposers);
}

} // namespace

EncodingQueue::EncodingQueue()
    : m_encoder(QThread::create([this] { encode(); }))
{
    for (int i = composerCount(); i > 0; --i)
        m_composers.emplace_back(QThread::create([this] { compose(); }));
}

EncodingQueue::~EncodingQueue()
{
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
    m_encoder->wait();
    for (const std::unique_ptr<QThread>& composer : m_composers)
        composer->wait();
    dropEncodings();
    freePictures();
}

bool EncodingQueue::preparePictures(int width, int height)
{
    cancel();
    freePictures();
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
    if (m_pictures.empty())
        return nullptr;
    while (m_freePictures.empty())
        m_stateChanged.wait(&m_lock);
    AVPicture* picture = m_freePictures.back();
    m_freePictures.pop_back();
    return picture;
}

void EncodingQueue::giveBackPicture(AVPicture* picture)
{
    const QMutexLocker locker(&m_lock);
    giveBack(picture);
    m_stateChanged.wakeAll();
}

void EncodingQueue::pushPicture(AVPicture* picture, const QList<AVWriter*>& writers)
{
    Job job;
    job.picture = picture;
    job.writers = writers;
    push(std::move(job));
}

void EncodingQueue::pushFlatFrame(AVPicture* picture, FlatFrame frame, const QList<AVWriter*>& writers)
{
    Job job;
    job.picture = picture;
    job.flat = std::move(frame);
    job.composition = Job::Composition::Waiting;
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
    const bool toCompose = job.composition == Job::Composition::Waiting;
    m_jobs.push_back(std::move(job));
    if (toCompose)
        m_frameQueued.wakeOne();
    else
        m_jobQueued.wakeOne();
}

void EncodingQueue::startThreads()
{
    if (!isRunning())
        start();
    if (!m_encoder->isRunning())
        m_encoder->start();
    for (const std::unique_ptr<QThread>& composer : m_composers) {
        if (!composer->isRunning())
            composer->start();
    }
}

bool EncodingQueue::frontIsReady() const
{
    const Job::Composition composition = m_jobs.front().composition;
    return composition == Job::Composition::None || composition == Job::Composition::Done;
}

EncodingQueue::Job* EncodingQueue::waitingFlatFrame()
{
    for (Job& job : m_jobs) {
        if (job.composition == Job::Composition::Waiting)
            return &job;
    }
    return nullptr;
}

void EncodingQueue::compose()
{
    QMutexLocker locker(&m_lock);
    for (;;) {
        Job* job = nullptr;
        while (!m_quit && !(job = waitingFlatFrame()))
            m_frameQueued.wait(&m_lock);
        if (m_quit)
            return;
        job->composition = Job::Composition::Running;
        ++m_composing;
        const quint64 number = job->number;
        AVPicture* picture = job->picture;
        FlatFrame frame = std::move(job->flat);
        locker.unlock();

        if (!m_failed)
            LayerResampler::compose(frame, picture->data[0]);
        // The pictures the frame held may go, outside the lock.
        frame = FlatFrame();

        locker.relock();
        --m_composing;
        // A job cancelled meanwhile is gone: its picture comes back here.
        const auto composed = std::find_if(m_jobs.begin(), m_jobs.end(),
                                           [number](const Job& each) { return each.number == number; });
        if (composed != m_jobs.end())
            composed->composition = Job::Composition::Done;
        else
            giveBack(picture);
        m_jobQueued.wakeOne();
        m_stateChanged.wakeAll();
    }
}

void EncodingQueue::giveBack(AVPicture* picture)
{
    if (picture)
        m_freePictures.push_back(picture);
}

void EncodingQueue::dropEncodings()
{
    for (Encoding& encoding : m_encodings)
        av_frame_free(&encoding.picture);
    m_encodings.clear();
    m_framesToEncode = 0;
}

void EncodingQueue::finish()
{
    QMutexLocker locker(&m_lock);
    while (m_working || m_encoding || !m_jobs.empty() || !m_encodings.empty())
        m_stateChanged.wait(&m_lock);
}

void EncodingQueue::cancel()
{
    QMutexLocker locker(&m_lock);
    // The converting stage may still hand a job on to the encoding stage while it finishes
    // the one in hand, so both queues are dropped until no stage holds a job. A picture being
    // composed comes back when its composition ends.
    for (;;) {
        for (Job& job : m_jobs) {
            if (job.composition != Job::Composition::Running)
                giveBack(job.picture);
        }
        m_jobs.clear();
        dropEncodings();
        m_stateChanged.wakeAll();
        if (!m_working && !m_encoding && m_composing == 0)
            break;
        m_stateChanged.wait(&m_lock);
    }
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

        std::vector<Encoding> encodings;
        for (AVWriter* writer : std::as_const(job.writers)) {
            Encoding encoding;
            encoding.writer = writer;
            if (job.picture && writer->videoConfig().codecId != 0) {
                // A frame that cannot be converted is dropped, as the writer itself would.
                encoding.picture = writer->convertVideoFrame(*job.picture);
                if (!encoding.picture)
                    continue;
            } else if (!job.picture && writer->audioConfig().codecId != 0) {
                encoding.sound = job.sound;
            } else {
                continue;
            }
            encodings.push_back(std::move(encoding));
        }

        locker.relock();
        giveBack(job.picture);
        const bool holdsFrame = job.picture != nullptr;
        while (holdsFrame && m_framesToEncode >= kConvertedFrames && !m_quit)
            m_stateChanged.wait(&m_lock);
        for (Encoding& encoding : encodings) {
            if (encoding.picture)
                ++m_framesToEncode;
            m_encodings.push_back(std::move(encoding));
        }
        m_encodingQueued.wakeOne();
        m_working = false;
        m_stateChanged.wakeAll();
    }
}

bool EncodingQueue::writeTo(Encoding& encoding)
{
    if (encoding.picture)
        return encoding.writer->encodeVideoFrame(encoding.picture);
    return encoding.writer->writeAudioBuffer(reinterpret_cast<const short*>(encoding.sound.constData()),
                                             int(encoding.sound.size()));
}

void EncodingQueue::encode()
{
    QMutexLocker locker(&m_lock);
    for (;;) {
        while (m_encodings.empty() && !m_quit)
            m_encodingQueued.wait(&m_lock);
        if (m_quit)
            return;
        Encoding encoding = std::move(m_encodings.front());
        m_encodings.pop_front();
        if (encoding.picture)
            --m_framesToEncode;
        m_encoding = true;
        locker.unlock();

        if (m_failed)
            av_frame_free(&encoding.picture);
        else if (!writeTo(encoding))
            m_failed = true;

        locker.relock();
        m_encoding = false;
        m_stateChanged.wakeAll();
    }
}

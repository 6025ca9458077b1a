#include "encodingqueue.h"

#include <QMutexLocker>

#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "avwriter.h"

namespace {

// Frames between composition and the writers: one being drawn, one being encoded, one waiting.
constexpr int kPictures = 3;

} // namespace

EncodingQueue::EncodingQueue() = default;

EncodingQueue::~EncodingQueue()
{
    cancel();
    {
        QMutexLocker locker(&m_lock);
        m_quit = true;
        m_jobQueued.wakeAll();
    }
    wait();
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

void EncodingQueue::pushPicture(AVPicture* picture, const QList<AVWriter*>& writers)
{
    Job job;
    job.picture = picture;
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
    if (!isRunning())
        start();
    QMutexLocker locker(&m_lock);
    m_jobs.push_back(std::move(job));
    m_jobQueued.wakeOne();
}

void EncodingQueue::giveBack(AVPicture* picture)
{
    if (picture)
        m_freePictures.push_back(picture);
}

void EncodingQueue::finish()
{
    QMutexLocker locker(&m_lock);
    while (m_working || !m_jobs.empty())
        m_stateChanged.wait(&m_lock);
}

void EncodingQueue::cancel()
{
    QMutexLocker locker(&m_lock);
    for (Job& job : m_jobs)
        giveBack(job.picture);
    m_jobs.clear();
    while (m_working)
        m_stateChanged.wait(&m_lock);
    m_stateChanged.wakeAll();
}

void EncodingQueue::run()
{
    QMutexLocker locker(&m_lock);
    for (;;) {
        while (m_jobs.empty() && !m_quit)
            m_jobQueued.wait(&m_lock);
        if (m_quit)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_working = true;
        locker.unlock();

        for (AVWriter* writer : std::as_const(job.writers)) {
            if (job.picture && writer->videoConfig().codecId != 0)
                writer->writeVideoFrame(*job.picture);
            else if (!job.picture && writer->audioConfig().codecId != 0)
                writer->writeAudioBuffer(reinterpret_cast<const short*>(job.sound.constData()),
                                         int(job.sound.size()));
        }

        locker.relock();
        giveBack(job.picture);
        m_working = false;
        m_stateChanged.wakeAll();
    }
}

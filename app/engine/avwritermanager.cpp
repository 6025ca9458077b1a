#include "avwritermanager.h"

#include <QDir>
#include <QTimer>
#include <qopengl.h>

#include "avwriter.h"
#include "storyboardrender.h"

namespace {

// The drawer's picture textures: the photo of a slot and the next one.
constexpr int kPictureTextures = 2;

} // namespace

AVWriterManager::AVWriterManager(QObject* parent)
    : QObject(parent),
      m_timer(new QTimer(this))
{
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &AVWriterManager::writeVideoAudio);
}

AVWriterManager::~AVWriterManager()
{
    clearVideoAudioWriter();
    release();
}

bool AVWriterManager::init(const RenderParam& param)
{
    release();
    m_param = param;
    // Flipped, so that the rows read back come top row first, as the writers take them.
    initialize(QSize(param.width, param.height), kPictureTextures, true);
    setClearColor(0.5f, 0.5f, 0.5f, 0.0f);
    // Without them a run fails at its first frame (writeVideoAudio).
    return m_queue.preparePictures(param.width, param.height);
}

void AVWriterManager::release()
{
    OffscreenDrawer::release();
    m_queue.cancel();
    m_queue.freePictures();
}

void AVWriterManager::addVideoAudioWriter(AVWriter* writer)
{
    if (writer)
        m_writers.append(writer);
}

void AVWriterManager::clearVideoAudioWriter()
{
    m_queue.cancel();
    for (AVWriter* writer : std::as_const(m_writers))
        delete writer;
    m_writers.clear();
}

void AVWriterManager::start()
{
    if (!m_render)
        return;
    m_videoFrames = 0;
    m_audioFrames = 0;
    m_soundBytes = 0;
    m_ended = false;
    m_failed = false;
    m_failureReason.clear();
    m_queue.cancel();
    m_totalFrames = m_render->m_totalFrames;
    m_soundBytesPerFrame = m_render->m_bytesPerFrame;
    const RenderParam& sound = m_render->param();
    const int blockBytes = qMax(1, sound.channels * sound.bitsPerSample / 8);
    m_soundBytesWanted = qint64(m_totalFrames) * m_soundBytesPerFrame / blockBytes * blockBytes;

    // Every run starts its sound at frame 0 in the composer's current format, also after an
    // earlier run or a change of channels.
    if (m_render->isRunning()) {
        m_render->stop();
        m_render->wait();
    }
    m_render->positionAudioReader(0);
    m_render->start();
    m_timer->start();
}

void AVWriterManager::stop()
{
    if (m_render)
        m_render->stop();
    m_timer->stop();
}

void AVWriterManager::writeVideoAudio()
{
    if (!m_ended && (m_queue.failed() || soundMissing() || soundLost())) {
        end(false);
        return;
    }
    if (m_videoFrames < m_totalFrames) {
        AVPicture* frame = m_queue.takePicture();
        if (!frame) {
            m_failureReason = tr("Frame %1 cannot be made: there is no memory for the frame pictures.")
                                  .arg(m_videoFrames + 1);
            end(false);
            return;
        }
        m_render->seek(m_videoFrames, false, this);
        // A photo missing from the show is no DVD of it.
        const QString unreadable = m_render->unreadablePhoto();
        if (!unreadable.isEmpty()) {
            m_queue.giveBackPicture(frame);
            m_failureReason = tr("The photo %1 cannot be read.").arg(QDir::toNativeSeparators(unreadable));
            end(false);
            return;
        }
        // Frames the processor composes are composed beside the writers, several at once;
        // the others are drawn now.
        FlatFrame flat;
        if (takeFlatFrame(GL_RGBA, GL_UNSIGNED_BYTE, flat)) {
            m_queue.pushFlatFrame(frame, std::move(flat), m_writers);
        } else {
            readFrame(GL_RGBA, GL_UNSIGNED_BYTE, frame->data[0]);
            m_queue.pushPicture(frame, m_writers);
        }
        ++m_videoFrames;
    }
    if (m_soundBytes < m_soundBytesWanted)
        writeSound();

    const int progress = m_totalFrames > 0
                             ? int(quint64(m_videoFrames) * 100 / m_totalFrames)
                             : 100;
    emit progressChanged(progress);
    if (!m_ended && m_videoFrames >= m_totalFrames && m_soundBytes >= m_soundBytesWanted) {
        // At most the few frames in the queue are still being encoded.
        m_queue.finish();
        // The sound taken last may hold a piece that went silent.
        end(!m_queue.failed() && !soundLost() && closeWriters());
    }
}

void AVWriterManager::end(bool written)
{
    m_ended = true;
    m_failed = !written;
    if (written) {
        emit compileEnd();
        return;
    }
    // Nothing more is encoded into files that are incomplete already.
    stop();
    m_queue.cancel();
    if (m_failureReason.isEmpty())
        m_failureReason = writeFailureReason();
    emit compileFailed();
}

QString AVWriterManager::writeFailureReason() const
{
    for (const AVWriter* writer : m_writers) {
        if (writer->failed())
            return writer->failureReason();
    }
    return tr("Writing the video failed.");
}

bool AVWriterManager::soundMissing()
{
    if (m_render->hasSound())
        return false;
    if (m_failureReason.isEmpty())
        m_failureReason = StoryBoardRender::soundFailure();
    return true;
}

bool AVWriterManager::soundLost()
{
    qint64 at = -1;
    const QString lost = m_render->lostSound(&at);
    if (lost.isEmpty() || at >= m_soundBytesWanted)
        return false;
    if (m_failureReason.isEmpty())
        m_failureReason = lost;
    return true;
}

bool AVWriterManager::closeWriters()
{
    bool closed = true;
    for (AVWriter* writer : std::as_const(m_writers))
        closed = writer->close() && closed;
    return closed;
}

void AVWriterManager::writeSound()
{
    SampleDecoding& sound = m_render->m_sound;
    // Never wait for the sound thread: a busy lock only puts the sound off to a later tick.
    if (!sound.mutex.tryLock())
        return;
    const qint64 buffered = sound.writePos - sound.readPos;
    if (buffered > 0) {
        // The sound ends with the last picture: what the thread decoded beyond it is dropped.
        const int bytes = int(qMin(buffered, m_soundBytesWanted - m_soundBytes));
        m_queue.pushSound(sound.buffer + sound.readPos, bytes, m_writers);
        m_soundBytes += bytes;
        sound.writePos = 0;
        sound.readPos = 0;
    }
    sound.mutex.unlock();

    m_audioFrames = m_soundBytes >= m_soundBytesWanted
                        ? m_totalFrames
                        : (unsigned long)(m_soundBytes / qMax(1, m_soundBytesPerFrame));
}

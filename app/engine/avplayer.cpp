#include "avplayer.h"

#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <GL/gl.h>

#include "enginelogging.h"
#include "storyboardrender.h"

namespace {

// The refill timer's interval while playing.
constexpr int kRefillMs = 10;
// More finished buffers than this in one tick means the GUI thread fell behind.
constexpr int kLateBuffers = 10;

} // namespace

AVPlayer::AVPlayer(QWidget* parent)
    : AVPlayer(parent, PreviewSoundDeviceOpener())
{
}

AVPlayer::AVPlayer(QWidget* parent, PreviewSoundDeviceOpener soundDevice)
    : QOpenGLWidget(parent),
      m_output(std::move(soundDevice))
{
    // The drawer speaks fixed-function GL.
    QSurfaceFormat surfaceFormat = format();
    surfaceFormat.setRenderableType(QSurfaceFormat::OpenGL);
    surfaceFormat.setProfile(QSurfaceFormat::CompatibilityProfile);
    surfaceFormat.setVersion(2, 1);
    setFormat(surfaceFormat);

    initOpenAL();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &AVPlayer::updateVABuffer);
}

AVPlayer::~AVPlayer()
{
    // The widget's context goes in QOpenGLWidget's destructor, after this object is half gone.
    disconnect(m_contextConnection);
    stop();
    GLDrawer::release();
    releaseOpenAL();
}

bool AVPlayer::init(const RenderParam& param)
{
    stop();
    release();
    m_param = param;
    initialize(QSize(param.width, param.height), 2, false);
    // Grey bars around the frame.
    setClearColor(0.5f, 0.5f, 0.5f, 0.0f);
    m_output.setFormat(param.channels, param.sampleRate, param.frameRate);
    resize(param.width, param.height);
    return true;
}

void AVPlayer::play()
{
    if (!m_render)
        return;
    m_output.start(*m_render);
    m_timer->start(kRefillMs);
}

void AVPlayer::stop()
{
    m_timer->stop();
    m_output.stop();
}

void AVPlayer::seek(unsigned long frame)
{
    m_currentFrame = frame;
    if (m_render)
        m_render->seek(frame, true, this);
}

void AVPlayer::clear()
{
    m_currentFrame = 0;
    // A frame of the background alone: black inside the bars.
    beginDraw();
    endDraw();
    update();
}

void AVPlayer::setVolume(int value)
{
    m_output.setGain(float(value) / 100.0f);
}

void AVPlayer::updateVABuffer()
{
    if (!m_render)
        return;
    const int finished = m_output.takeFinished();
    if (finished > 0) {
        if (finished > kLateBuffers)
            qCDebug(lcEngine, "Notice: Processed %d buffers!", finished);
        m_currentFrame += unsigned(finished);
        m_render->seek(m_currentFrame, false, this);
    }
    m_output.refill(*m_render);
}

QRect AVPlayer::frameViewport(int width, int height)
{
    if (height == 0)
        height = 1;
    double x = 0.0;
    double y = 0.0;
    double viewWidth = width;
    double viewHeight = height;
    if (double(width) / height <= 4.0 / 3.0) {
        viewHeight = width * 3.0 / 4.0;
        y = (height - width * 0.75) / 2.0;
    } else {
        viewWidth = height * 4.0 / 3.0;
        x = (width - height * 4.0 / 3.0) / 2.0;
    }
    return QRect(int(x), int(y), int(viewWidth), int(viewHeight));
}

void AVPlayer::initializeGL()
{
    // A new context: the first, or another one after the widget moved to a new window. Its
    // resources are made here and given back before it goes.
    disconnect(m_contextConnection);
    m_contextConnection = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                                  &AVPlayer::contextAboutToBeDestroyed);
    GLDrawer::initializeGL();
    // Frames composed while there was no context drew nothing: compose the shown one again.
    if (!hasResources())
        return;
    if (m_render && m_render->m_data) {
        m_render->seek(m_currentFrame, false, this);
    } else {
        beginDraw();
        endDraw();
    }
}

void AVPlayer::contextAboutToBeDestroyed()
{
    makeCurrent();
    suspendResources();
    doneCurrent();
}

void AVPlayer::resizeGL(int width, int height)
{
    applyViewport(width, height);
}

void AVPlayer::paintGL()
{
    // QOpenGLWidget sets the viewport to the whole widget before every paint.
    applyViewport(this->width(), this->height());
    GLDrawer::paintGL();
}

void AVPlayer::applyViewport(int width, int height)
{
    // Sizes come in device-independent pixels; GL works in the framebuffer's own.
    const qreal ratio = devicePixelRatioF();
    const QRect view = frameViewport(qRound(width * ratio), qRound(height * ratio));
    glViewport(view.x(), view.y(), view.width(), view.height());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1.0, 1.0, -0.75, 0.75, 2.0, 10000.0);
    glMatrixMode(GL_MODELVIEW);
}

bool AVPlayer::makeDrawerCurrent()
{
    if (!isValid())
        return false;
    makeCurrent();
    return true;
}

void AVPlayer::requestRepaint()
{
    update();
}

void AVPlayer::resizeForFrame(const QSize&)
{
    // The view keeps the widget's size: the frame's part of it is set at every paint.
}

void AVPlayer::initOpenAL()
{
    m_output.open();
}

void AVPlayer::releaseOpenAL()
{
    m_output.release();
}

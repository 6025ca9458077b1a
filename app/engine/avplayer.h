#pragma once

#include <QMetaObject>
#include <QOpenGLWidget>
#include <QRect>
#include <QTimer>

#include "gldrawer.h"
#include "previewsound.h"
#include "storyboarddata.h"

class StoryBoardRender;

// The preview view: shows the slideshow frame by frame and plays its sound through OpenAL. The
// sound paces the picture: every buffer the source finishes is one video frame played, and a
// 10 ms timer advances the shown frame by that many, composes it and refills the buffers from
// the frame composer's sound track. GUI thread only.
class AVPlayer : public QOpenGLWidget, public GLDrawer
{
    Q_OBJECT

public:
    explicit AVPlayer(QWidget* parent);
    // The same, with the sound going to the device the opener gives (a test's loopback device).
    AVPlayer(QWidget* parent, PreviewSoundDeviceOpener soundDevice);
    ~AVPlayer() override;

    // Drops earlier GL resources and sets up for frames of param's size; always true.
    bool init(const RenderParam& param);
    // Waits for the composer's sound track to fill the buffers, then starts sound and timer. The
    // caller has positioned the sound and started the composer's thread.
    void play();
    // Stops the timer and the sound and empties the queue; the shown frame stays.
    void stop();
    // Shows frame, with the composer's sound positioned there.
    void seek(unsigned long frame);
    // Back to frame 0, showing a black frame.
    void clear();

    // The part of a view of width x height that shows the 4:3 frame, centred, with bars of the
    // clear colour above and below or left and right.
    static QRect frameViewport(int width, int height);

    bool hasSoundDevice() const { return m_output.hasDevice(); }
    const PreviewSound& soundOutput() const { return m_output; }

    // The frame composer; set by the owner after init, not owned.
    StoryBoardRender* m_render = nullptr;
    // The frame shown.
    unsigned long m_currentFrame = 0;

public slots:
    // Source gain value / 100: 100 full volume, 0 silence.
    void setVolume(int value);

protected slots:
    void updateVABuffer();

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

    bool makeDrawerCurrent() override;
    void requestRepaint() override;
    void resizeForFrame(const QSize& frameSize) override;

    void initOpenAL();
    void releaseOpenAL();

private:
    void contextAboutToBeDestroyed();
    void applyViewport(int width, int height);

    RenderParam m_param;
    QTimer* m_timer = nullptr;
    PreviewSound m_output;
    QMetaObject::Connection m_contextConnection;
};

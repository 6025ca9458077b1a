// Frames per second of composing a frame and reading it back from the off-screen drawer, as the
// encoder does, for each kind of frame: a photo alone, a dissolve, a wipe, a photo under dynamic
// zoom. Cold: every frame's photos are read from their files; warm: all of them are cached.
//
//   xvfb-run -a composebench [photos]     (12 by default, at most 32)

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "offscreendrawer.h"
#include "storyboardrender.h"

namespace {

constexpr int kPhotoWidth = 4000;
constexpr int kPhotoHeight = 3000;
constexpr int kWarmFrames = 200;

// A detailed picture (fine rings and a colour ramp), tinted per photo, so that the JPEG decoder
// has real work to do.
QImage detailedPhoto(int index)
{
    QImage image(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
    for (int y = 0; y < kPhotoHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kPhotoWidth; ++x) {
            const int dx = x - kPhotoWidth / 2;
            const int dy = y - kPhotoHeight / 2;
            const int ring = ((dx * dx + dy * dy) >> 9) & 0xff;
            row[x] = qRgb((x * 255 / kPhotoWidth + index * 40) & 0xff, ring, (y * 255 / kPhotoHeight) ^ (x & 0x3f));
        }
    }
    return image;
}

// The wipe mask of a transition: a ramp from left to right.
QString writePattern(const QDir& folder)
{
    QImage mask(720, 540, QImage::Format_Grayscale8);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            mask.scanLine(y)[x] = uchar(255 - x * 255 / (mask.width() - 1));
    const QString path = folder.filePath(QStringLiteral("ramp.wpt"));
    return mask.save(path, "PNG") ? path : QString();
}

struct Kind
{
    const char* name;
    bool transition;
    bool dissolveOnly;
    bool zoom;
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int photos = argc > 1 ? std::atoi(argv[1]) : 12;
    if (photos < 2 || photos > StoryBoardRender::kCacheSize) {
        std::fprintf(stderr, "composebench: between 2 and %d photos\n", StoryBoardRender::kCacheSize);
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("TESSALY_APP_DIR", dir.path().toLocal8Bit());
    std::printf("writing %d JPEGs of %dx%d...\n", photos, kPhotoWidth, kPhotoHeight);
    std::fflush(stdout);
    StoryBoardData data;
    for (int i = 0; i < photos; ++i) {
        const QString path = dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
        if (!detailedPhoto(i).save(path, "JPEG", 90)) {
            std::fprintf(stderr, "composebench: cannot write %s\n", qPrintable(path));
            return 1;
        }
        ImageInfo info;
        info.path = path;
        info.fxStart.kind = GLTransform::Translate;
        info.fxEnd.kind = GLTransform::Translate;
        info.fxEnd.values[0] = 40.0f;
        info.fxEnd.values[2] = 120.0f;
        data.photos.append(info);
    }
    data.patterns = {writePattern(QDir(dir.path()))};

    RenderParam param;
    OffscreenDrawer drawer;
    if (!drawer.initialize(QSize(param.width, param.height), 2, true) || !drawer.hasResources()) {
        std::fprintf(stderr, "composebench: no OpenGL context\n");
        return 1;
    }
    drawer.setClearColor(0.5f, 0.5f, 0.5f, 0.0f);
    std::vector<unsigned char> frame(size_t(param.width) * param.height * 4);

    const Kind kinds[] = {
        {"photo", false, false, false},
        {"dissolve", true, true, false},
        {"wipe", true, false, false},
        {"dynamic zoom", false, false, true},
    };
    std::printf("%-14s %12s %12s\n", "frame", "cold fps", "warm fps");
    for (const Kind& kind : kinds) {
        data.dissolveOnly = kind.dissolveOnly;
        data.dynamicZoom = kind.zoom;
        StoryBoardRender render;
        render.init(param);
        render.m_data = &data;
        render.onStoryBoardDataChanged();
        // A frame in the photo part, or in the middle of the transition, of a slot.
        const unsigned long offset = kind.transition ? render.framesPerSlot() - 18 : 60;
        const int slotCount = kind.transition ? photos - 1 : photos;
        const auto compose = [&](int slot) {
            render.seek(slot * render.framesPerSlot() + offset, false, &drawer);
            drawer.readFrame(GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        };

        QElapsedTimer timer;
        timer.start();
        for (int slot = 0; slot < slotCount; ++slot)
            compose(slot);
        const double cold = slotCount * 1000.0 / double(qMax<qint64>(1, timer.elapsed()));

        timer.restart();
        for (int i = 0; i < kWarmFrames; ++i)
            compose(i % slotCount);
        const double warm = kWarmFrames * 1000.0 / double(qMax<qint64>(1, timer.elapsed()));
        std::printf("%-14s %12.1f %12.1f\n", kind.name, cold, warm);
        std::fflush(stdout);
    }
    return 0;
}

// Runs each of the project's swscale conversions once, for a memory checker to watch (see
// CMakeLists.txt): a 720x540 wipe pattern read at 720x480, and 720x540 RGBA frames converted
// by a stream writer to NTSC video. Exit status 0 when both worked.
#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include "avpicture.h"
#include "avwriter.h"
#include "imagereader.h"

namespace {

bool readsPattern(const QString& path)
{
    QImage pattern(720, 540, QImage::Format_RGB32);
    for (int y = 0; y < pattern.height(); ++y)
        for (int x = 0; x < pattern.width(); ++x)
            pattern.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    if (!pattern.save(path, "PNG"))
        return false;
    AVPicture mask;
    if (!allocPicture(mask, AV_PIX_FMT_GRAY8, 720, 480))
        return false;
    const bool read = ImageReader::readPattern(path, mask, 720, 480);
    freePicture(mask);
    return read;
}

bool convertsFrames(const QString& path)
{
    const VideoCodecCfg video{720, 540, 720, 480, AV_PIX_FMT_RGBA, AV_CODEC_ID_MPEG2VIDEO,
                              AVMEDIA_TYPE_VIDEO, {1001, 30000}, 3, 4, 5000000};
    AVWriter writer;
    AVPicture frame;
    if (!writer.open(path, video, AudioCodecCfg{}) || !allocPicture(frame, AV_PIX_FMT_RGBA, 720, 540))
        return false;
    std::memset(frame.data[0], 128, size_t(frame.linesize[0]) * 540);
    bool written = true;
    for (int i = 0; i < 2; ++i)
        written = writer.writeVideoFrame(frame) && written;
    freePicture(frame);
    return writer.close() && written;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    const QDir temp = QDir::temp();
    const bool pattern = readsPattern(temp.filePath("pattern.png"));
    const bool frames = convertsFrames(temp.filePath("frames.m2v"));
    if (!pattern || !frames)
        std::fprintf(stderr, "scalerprobe: pattern read %d, frames converted %d\n", pattern, frames);
    return pattern && frames ? 0 : 1;
}

/*
 * Makes the inputs of slideshow encoding tests: pictures and tones that ffmpeg renders, photo
 * entries for a storyboard, and codec settings. The two makers describe a synthetic source as a
 * filter string and pass back the result and error text of SoundFixtures::runFfmpeg. addPhotos
 * takes paths and renders nothing itself, so the picture files come from a separate call.
 */
#include "showfixtures.h"

#include <QDir>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "soundfixtures.h"
#include "storyboarddata.h"

namespace ShowFixtures {

bool makeBusyPhoto(const QString& path, int width, int height, int seed, QString* error)
{
    // Stepping by 67 degrees sets neighbouring seeds far apart in hue: seed 6 gives 402 % 360 =
    // 42. 67 and 360 share no factor, so seeds 0 to 359 all differ.
    const QString source = QStringLiteral("mandelbrot=size=%1x%2:start_scale=2.5,"
                                          "hue=h=%3,noise=alls=60:allf=u:all_seed=%4")
                               .arg(width).arg(height).arg(seed * 67 % 360).arg(seed);
    return SoundFixtures::runFfmpeg({"-f", "lavfi", "-i", source, "-frames:v", "1", "-q:v", "2", path},
                                    error);
}

bool makeTone(const QString& path, double seconds, QString* error)
{
    const QString source = QStringLiteral("aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)"
                                          ":s=48000:d=%1")
                               .arg(seconds);
    return SoundFixtures::runFfmpeg({"-f", "lavfi", "-i", source, path}, error);
}

void addPhotos(StoryBoardData& model, const QStringList& paths)
{
    for (const QString& path : paths) {
        ImageInfo photo;
        photo.path = path;
        photo.fxStart.kind = GLTransform::Translate;
        photo.fxEnd.kind = GLTransform::Translate;
        photo.fxEnd.values[0] = 40;
        photo.fxEnd.values[1] = -25;
        photo.fxEnd.values[2] = 180;
        model.photos.append(photo);
    }
}

VideoCodecCfg dvdVideo(bool pal, int megabits)
{
    // The time base is the length of one frame, the inverse of the frame rate. The bit rate is
    // multiplied as an int, so megabits can be at most 2147.
    return VideoCodecCfg{720, 540, 720, pal ? 576 : 480, AV_PIX_FMT_RGBA, AV_CODEC_ID_MPEG2VIDEO,
                         AVMEDIA_TYPE_VIDEO, pal ? AVRational{1, 25} : AVRational{1001, 30000},
                         3, 4, megabits * 1000000};
}

AudioCodecCfg dvdAudio(int channels, int bitRate)
{
    return AudioCodecCfg{channels, 48000, AV_SAMPLE_FMT_S16, AV_CODEC_ID_AC3, AVMEDIA_TYPE_AUDIO,
                         bitRate};
}

QStringList stagedPatterns()
{
    // A missing folder lists nothing, so the result is then empty.
    const QDir folder(qEnvironmentVariable("TESSALY_STAGE_DIR") + "/bin/pattern");
    QStringList patterns;
    for (const QString& name : folder.entryList({"*.wpt"}, QDir::Files, QDir::Name))
        patterns << folder.filePath(name);
    return patterns;
}

} // namespace ShowFixtures

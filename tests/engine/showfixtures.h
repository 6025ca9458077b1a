#pragma once

#include <QString>
#include <QStringList>

#include "avwriter.h"

class StoryBoardData;

// Slideshows for the encoding tests, from pictures and sounds made with the ffmpeg command line.
namespace ShowFixtures {

// A detailed picture (a fractal under grain, shifted in hue by seed) saved as a JPEG.
bool makeBusyPhoto(const QString& path, int width, int height, int seed, QString* error);

// A 1 kHz tone at half of full scale on both sides of a 48000 Hz stereo WAV.
bool makeTone(const QString& path, double seconds, QString* error);

// Appends the photos with a dynamic-zoom path towards the viewer.
void addPhotos(StoryBoardData& model, const QStringList& paths);

// The settings DVD production gives its writers: 720x540 RGBA frames to PAL (720x576 at 25 per
// second) or NTSC (720x480 at 30000/1001), 4:3; 48000 Hz 16-bit sound to AC-3.
VideoCodecCfg dvdVideo(bool pal, int megabits);
AudioCodecCfg dvdAudio(int channels, int bitRate);

// The wipe patterns of the staged application folder, when it has them.
QStringList stagedPatterns();

} // namespace ShowFixtures

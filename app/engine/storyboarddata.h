#pragma once

#include <QList>
#include <QStringList>

extern "C" {
#include <libavutil/rational.h>
}

#include "mediainfo.h"

// Output parameters of composition and encoding.
struct RenderParam
{
    int width = 720;
    int height = 540;
    AVRational frameRate = {25, 1};
    AVRational aspectRatio = {4, 3};
    int channels = 2;
    int sampleRate = 48000;
    int bitsPerSample = 16;
};

// The slideshow as the engine sees it. All fields are written directly by the owner;
// photoSec and transitionSec follow photoMs and transitionMs.
class StoryBoardData
{
public:
    StoryBoardData();
    ~StoryBoardData();

    double photoDuration() const;
    // transitionSec with transitions on, else 0.
    double transitionDuration() const;
    double totalPhotoDuration() const;
    // One pass through the clips, each from its start to its end.
    double totalAudioDuration() const;
    bool empty() const;
    QList<AudioInfo> audioList() const;

    QList<ImageInfo> photos;
    QList<AudioInfo> audios;
    QStringList patterns;       // absolute paths of the wipe patterns, in wipe order
    int photoMs = 5000;
    double photoSec = 5.0;
    int transitionMs = 1500;
    double transitionSec = 1.5;
    bool useTransition = true;
    bool dissolveOnly = false;
    bool dynamicZoom = true;
    bool loopAudio = false;
    bool fadeInOut = false;     // stored for the album settings; the output has no fade
};

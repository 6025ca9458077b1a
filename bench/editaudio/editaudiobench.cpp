// The Edit Audio dialog's seek while it plays: the time from the thumb's release to the first sound
// queued (the seek and the decoding of the play queue's 256 buffers), to 10 s before a clip's end
// (ours) against its start (the reference), in interleaved rounds. Clips: 10 minutes of MP3, FLAC,
// M4A and Ogg Vorbis, and an hour's MP3, made by the ffmpeg command line.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "adjustaudioorder.h"
#include "audioreader.h"
#include "ozsliderbar.h"

namespace {

struct Clip
{
    const char* name;
    int minutes;
    QStringList codec;
};

bool makeClip(const QString& path, int minutes, const QStringList& codec)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(minutes * 60),
                             "-ac", "2"}
                     + codec + QStringList{path});
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Milliseconds from the thumb's release at `second` to its handler's return, which queues the
// first sound.
double seekMs(OzSliderBar* slider, int second)
{
    QElapsedTimer clock;
    clock.start();
    emit slider->thumbMouseRelease(second);
    return clock.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? args.at(1).toInt() : 7;
    const int hour = args.size() > 2 ? args.at(2).toInt() : 60;
    QTemporaryDir dir;
    if (rounds < 1 || hour < 1 || !dir.isValid()) {
        std::fprintf(stderr, "usage: editaudiobench [rounds] [minutes of the long MP3]\n");
        return 2;
    }
    const std::vector<Clip> clips{
        {"mp3", 10, {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"flac", 10, {"-c:a", "flac"}},
        {"m4a", 10, {"-c:a", "aac", "-b:a", "192k"}},
        {"ogg", 10, {"-c:a", "libvorbis", "-q:a", "5"}},
        {"mp3", hour, {"-c:a", "libmp3lame", "-b:a", "128k"}},
    };

    std::printf("time to the first sound after a seek while playing: to 10 s before the end (ours) and to the "
                "start (reference)\n");
    std::printf("%-12s %6s %10s %14s %8s\n", "clip", "round", "ours ms", "reference ms", "ratio");
    for (const Clip& clip : clips) {
        const QString label = QStringLiteral("%1 %2 min").arg(QLatin1String(clip.name)).arg(clip.minutes);
        AudioInfo info;
        info.path = dir.filePath(QStringLiteral("clip%1.%2").arg(clip.minutes).arg(QLatin1String(clip.name)));
        if (!makeClip(info.path, clip.minutes, clip.codec) || !AudioReader::parse(info)) {
            std::fprintf(stderr, "editaudiobench: %s could not be made\n", qPrintable(info.path));
            return 1;
        }
        AdjustAudioOrder dialog({info}, nullptr);
        dialog.show();
        auto* slider = dialog.findChild<OzSliderBar*>(QStringLiteral("sliderClipping"));
        auto* play = dialog.findChild<QToolButton*>(QStringLiteral("play"));
        if (!slider || !play) {
            std::fprintf(stderr, "editaudiobench: the dialog has no slider or no Play\n");
            return 1;
        }
        play->click();
        const int end = qMax(0, int(info.duration) - 10);
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            // Each in turn first, so that neither always finds the file in the cache the other left.
            double ours = 0;
            double reference = 0;
            if (round % 2) {
                reference = seekMs(slider, 0);
                ours = seekMs(slider, end);
            } else {
                ours = seekMs(slider, end);
                reference = seekMs(slider, 0);
            }
            ratios.push_back(ours / reference);
            std::printf("%-12s %6d %10.2f %14.2f %8.2f\n", qPrintable(label), round + 1, ours, reference, ratios.back());
        }
        std::printf("%-12s %6s %10s %14s %8.2f\n", qPrintable(label), "median", "", "", median(ratios));
    }
    return 0;
}

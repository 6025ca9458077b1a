/*
 * Lists the wipe patterns once, at construction, and works out the show's lengths from fields the
 * owner sets directly. No length is stored: each call computes it from the current photos, clips
 * and times. The order of the pattern list matters, because the composer picks a pattern by photo
 * slot.
 */
#include "storyboarddata.h"

#include <QDir>

#include "ozpref.h"

namespace {

QStringList listPatterns()
{
    QString folder = OzPref::instance()->appDir();
    if (!folder.endsWith(QLatin1Char('\\')) && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    folder += QStringLiteral("pattern/");

    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("*.wpt")});
    // Name filters match without regard to case unless told otherwise; hidden files are left out.
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    QStringList paths;
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo& entry : entries)
        paths.append(entry.absoluteFilePath());
    return paths;
}

} // namespace

StoryBoardData::StoryBoardData()
    : patterns(listPatterns())
{
}

StoryBoardData::~StoryBoardData() = default;

double StoryBoardData::photoDuration() const
{
    return photoSec;
}

double StoryBoardData::transitionDuration() const
{
    return useTransition ? transitionSec : 0.0;
}

double StoryBoardData::totalPhotoDuration() const
{
    const int count = photos.size();
    if (count < 1)
        return 0.0;
    double total = count * photoSec;
    // Transitions lie between photos, so there is one fewer of them: three photos of 5 s with 1.5
    // s transitions give 15 + 3 = 18 s.
    if (useTransition)
        total += (count - 1) * transitionSec;
    return total;
}

double StoryBoardData::totalAudioDuration() const
{
    double total = 0.0;
    for (const AudioInfo& clip : audios)
        total += clip.end - clip.start;
    return total;
}

bool StoryBoardData::empty() const
{
    return photos.isEmpty() && audios.isEmpty();
}

QList<AudioInfo> StoryBoardData::audioList() const
{
    return audios;
}

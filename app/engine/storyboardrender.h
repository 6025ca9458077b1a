#pragma once

#include <QString>
#include <QStringList>

#include <future>
#include <map>

#include "avpicture.h"
#include "mediainfo.h"
#include "soundtrackthread.h"
#include "storyboarddata.h"

class FrameDrawer;

// One decoded picture of a composer cache: a BGRA photo or a grey mask of the frame size.
struct FrameData
{
    AVPicture picture;
    quint32 age = 0;    // read order: bit 31 set when read, shifted down at every later read
};

// Turns a frame number of the slideshow into drawing calls: which photo, or which transition
// between two photos, the frame shows, with the pictures from two caches and each photo's zoom
// transform for that moment. Its base pre-decodes the sound track on a thread of its own; frame
// composition runs on the caller's (GUI) thread.
class StoryBoardRender : public SoundTrackThread
{
public:
    static constexpr int kCacheSize = 32;
    // Softness of the wipe's edge, as the drawer takes it.
    static constexpr float kWipeSoftness = 0.1f;

    StoryBoardRender();
    ~StoryBoardRender() override;

    // Drops the caches and the sound buffer and sets up for param; the owner stops the sound
    // thread and waits for its end first. False when the sound buffer cannot be had: the sound
    // track then stays empty (hasSound()) until an init that has it.
    bool init(const RenderParam& param);
    void release();
    // Recounts the frames from the model; nothing while m_data is null.
    void onStoryBoardDataChanged();
    // Composes frame on drawer; withAudio first positions the sound track at that frame.
    void seek(unsigned long frame, bool withAudio, FrameDrawer* drawer);
    // The photo's zoom transform at t (0 to 1 over its zoom span).
    void fxData(double t, const ImageInfo& info, GLTransform& out) const;

    FrameData* GetSourcePicture(const ImageInfo& info);
    // Null when the pattern can't be read: its transitions dissolve instead.
    FrameData* GetPatternPicture(const QString& path);
    AVPicture* GetCachedPicture(const QString& key);
    // The path of a cached photo that could not be read (it is drawn black), or an empty text.
    QString unreadablePhoto() const;

    // A photo's cache key: its path and whether it is read turned.
    static QString photoKey(const ImageInfo& info);

    unsigned long m_totalFrames = 0;

    unsigned long framesPerSlot() const { return m_framesPerSlot; }
    unsigned long framesPerZoom() const { return m_framesPerZoom; }
    const RenderParam& param() const { return m_param; }
    const std::map<QString, FrameData*>& photoCache() const { return m_photoCache; }
    const std::map<QString, FrameData*>& patternCache() const { return m_patternCache; }

private:
    using Reader = bool (*)(const QString& path, const QString& key, AVPicture& picture,
                            const RenderParam& param);
    FrameData* cachedPicture(std::map<QString, FrameData*>& cache, const QString& key,
                             const QString& path, int pixelFormat, Reader reader);
    static void freeCache(std::map<QString, FrameData*>& cache);

    // Photos the coming frames will need, read ahead on threads of their own, several at once so
    // that frames composed quickly (still photos) need not wait for one read after another.
    static constexpr int kPrefetchCount = 3;

    // A photo read ahead; the cache takes its pixels when the photo is first asked for, so
    // reading stays where it was in the cache's order.
    struct Prefetch
    {
        QString key;
        int width = 0;
        int height = 0;
        AVPicture picture;
        std::future<bool> read;     // whether the photo was read
    };
    void prefetchAfter(unsigned long slot);
    // The read ahead of key at the current frame size, or null.
    Prefetch* prefetchOf(const QString& key);
    // A read ahead free for another photo: never started, taken, or done with a photo no longer
    // wanted; null while every one is busy. Never waits.
    Prefetch* idlePrefetch(const QStringList& wanted);
    void startPrefetch(Prefetch& prefetch, const ImageInfo& photo, const QString& key);
    // Takes the prefetched pixels of `key` when there are; `read` says whether the photo was read.
    bool takePrefetched(const QString& key, AVPicture& picture, bool& read);
    void dropPrefetch();

    RenderParam m_param;
    std::map<QString, FrameData*> m_photoCache;
    std::map<QString, FrameData*> m_patternCache;
    std::map<QString, AVPicture*> m_pictureIndex;
    std::map<QString, QString> m_unreadablePhotos;     // cache key to path
    unsigned long m_framesPerSlot = 0;
    unsigned long m_framesPerZoom = 0;
    Prefetch m_prefetches[kPrefetchCount];
};

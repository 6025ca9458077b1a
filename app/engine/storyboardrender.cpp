/*
 * Composes one video frame at a time: seek turns a frame number into a photo slot and an offset in
 * it, then hands the drawer one photo, or two during a transition, with their zoom and an optional
 * wipe mask. Pictures come from two caches of limited size, which give up the record read longest
 * ago and share one index of keys. After a frame is drawn, background reads start for the coming
 * photos, and the cache later swaps their pixels in. The frame counts seek relies on are set by
 * onStoryBoardDataChanged, which init calls.
 */
#include "storyboardrender.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "enginehelpers.h"
#include "framedrawer.h"
#include "imagereader.h"

namespace {

constexpr quint32 kReadBit = 0x80000000u;

void clearToBlack(AVPicture& picture, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by linesize, which may exceed width * 4; only the visible pixels are
        // written, and byte 3 of each is its alpha.
        uint8_t* row = picture.data[0] + size_t(y) * picture.linesize[0];
        std::memset(row, 0, size_t(width) * 4);
        for (int x = 0; x < width; ++x)
            row[x * 4 + 3] = 255;
    }
}

bool readPhoto(const QString& path, const QString& key, AVPicture& picture, const RenderParam& param)
{
    // The key ends in the digit photoKey appended, so this tests the turn flag and not the path.
    const bool turn = key.endsWith(QLatin1Char('1'));
    return ImageReader::read(path, picture, param.width, param.height, turn);
}

bool readMask(const QString& path, const QString&, AVPicture& picture, const RenderParam& param)
{
    return ImageReader::readPattern(path, picture, param.width, param.height);
}

} // namespace

StoryBoardRender::StoryBoardRender() = default;

StoryBoardRender::~StoryBoardRender()
{
    // The sound thread reads the model and the sound members: it ends before they go.
    stop();
    wait();
    release();
}

bool StoryBoardRender::init(const RenderParam& param)
{
    // Cached pictures and background reads have the old frame size, so they go before m_param
    // changes.
    release();
    m_param = param;
    const bool sound = initSound(param);
    onStoryBoardDataChanged();
    // False means only that there is no sound; the frame counts are set and pictures can still be
    // composed.
    return sound;
}

void StoryBoardRender::freeCache(std::map<QString, FrameData*>& cache)
{
    for (auto& entry : cache) {
        freePicture(entry.second->picture);
        delete entry.second;
    }
    cache.clear();
}

void StoryBoardRender::release()
{
    // Background reads end first. The index holds pointers into the cached records, so it must not
    // be used between freeing them and its own clearing below.
    dropPrefetch();
    freeCache(m_photoCache);
    freeCache(m_patternCache);
    m_pictureIndex.clear();
    m_unreadablePhotos.clear();
    releaseSound();
}

void StoryBoardRender::onStoryBoardDataChanged()
{
    if (!m_data)
        return;
    const AVRational rate = m_param.frameRate;
    m_totalFrames = secondToFrame(m_data->totalPhotoDuration(), rate);
    m_framesPerSlot = secondToFrame(m_data->photoDuration() + m_data->transitionDuration(), rate);
    // A photo moves during the transition before it, its own time and the transition after it:
    // with 5 s photos and 2 s transitions that is 9 s, or 225 frames at 25 fps, while a slot is 7
    // s, or 175 frames.
    m_framesPerZoom = secondToFrame(m_data->photoDuration() + 2 * m_data->transitionDuration(), rate);
}

QString StoryBoardRender::photoKey(const ImageInfo& info)
{
    // The turn flag is part of the key because the picture is turned while being read: the same
    // file needs a second cache entry when it is used both turned and unturned.
    return QStringLiteral("%1%2").arg(info.path, orientationTurns(info.orientation) ? QStringLiteral("1")
                                                                                     : QStringLiteral("0"));
}

void StoryBoardRender::fxData(double t, const ImageInfo& info, GLTransform& out) const
{
    // With zoom off, or for a kind other than the two below, the values stay those of a fresh
    // GLTransform.
    out = GLTransform();
    if (!m_data || !m_data->dynamicZoom)
        return;
    out.kind = info.fxStart.kind;
    int count = 0;
    if (out.kind == GLTransform::Translate)
        count = 3;
    else if (out.kind == GLTransform::Rotate)
        count = 4;
    for (int i = 0; i < count; ++i) {
        const double start = info.fxStart.values[i];
        const double end = info.fxEnd.values[i];
        // Linear from start to end: values 1.0 and 1.2 give 1.1 at t = 0.5.
        out.values[i] = float(start + (end - start) * t);
    }
}

void StoryBoardRender::seek(unsigned long frame, bool withAudio, FrameDrawer* drawer)
{
    // Moves the reader that the sound thread uses, so withAudio may be set only while that thread
    // is stopped. Without a drawer this is all that happens.
    if (withAudio)
        positionAudioReader(frame);
    if (!drawer)
        return;
    drawer->beginDraw();

    const AVRational rate = m_param.frameRate;
    const qsizetype count = m_data ? m_data->photos.size() : 0;
    // The zero checks protect the divisions below. A frame past the end, or an empty show, still
    // gets its beginDraw and endDraw, with no photo between them.
    if (count > 0 && m_framesPerSlot > 0 && m_framesPerZoom > 0 && rate.den != 0
        && frame < secondToFrame(m_data->totalPhotoDuration(), rate)) {
        const double fps = double(rate.num) / rate.den;
        const double photoFrames = fps * m_data->photoSec;
        const double transFrames = fps * m_data->transitionSec;
        const double transDurFrames = fps * m_data->transitionDuration();
        const unsigned long lastSlot = static_cast<unsigned long>(count - 1);
        // With 175-frame slots, frame 310 is in slot 1 at offset 135; a 5 s photo at 25 fps fills
        // offsets 0 to 124, so this frame lies in the transition to slot 2, if there is one.
        unsigned long slot = frame / m_framesPerSlot;
        unsigned long off = frame % m_framesPerSlot;
        // A slot is a whole number of frames, up to one short of a photo and its transition, so
        // the show's last frames reach past the last photo's own time: they show it still.
        if (slot >= lastSlot) {
            off = frame - lastSlot * m_framesPerSlot;
            slot = lastSlot;
        }
        const double zoomFrames = double(m_framesPerZoom);

        // The last slot has no next photo, so it must not reach the transition branch, which reads
        // slot + 1.
        if (off < photoFrames || slot == lastSlot) {
            const ImageInfo& photo = m_data->photos.at(qsizetype(slot));
            FrameData* picture = GetSourcePicture(photo);
            if (picture && picture->picture.data[0]) {
                drawer->bindFrame(0, picture->picture.data[0]);
                GLTransform transform;
                // The zoom path ends where it ends, however long the last photo stays.
                fxData(std::min(1.0, (transDurFrames + off + 0.5) / zoomFrames), photo, transform);
                drawer->drawFrame(0, photo.orientation, &transform);
            }
        } else {
            const ImageInfo& photo = m_data->photos.at(qsizetype(slot));
            const ImageInfo& next = m_data->photos.at(qsizetype(slot + 1));
            FrameData* picture = GetSourcePicture(photo);
            const bool hasPicture = picture && picture->picture.data[0];
            if (hasPicture)
                drawer->bindFrame(0, picture->picture.data[0]);
            FrameData* nextPicture = GetSourcePicture(next);
            const bool hasNext = nextPicture && nextPicture->picture.data[0];
            // Share of the transition done: with 125 photo frames and 50 transition frames, offset
            // 135 gives 10 / 50 = 0.2.
            const double p = transFrames > 0.0 ? (off - photoFrames) / transFrames : 1.0;

            FrameData* mask = nullptr;
            if (!m_data->dissolveOnly && !m_data->patterns.isEmpty()) {
                // Patterns repeat in list order: with 3 of them, slot 4 uses index 1. Without a
                // usable mask the transition falls back to a dissolve.
                const QString& pattern = m_data->patterns.at(qsizetype(slot % unsigned(m_data->patterns.size())));
                mask = GetPatternPicture(pattern);
            }
            if (hasNext) {
                if (mask)
                    drawer->bindWipeFrame(1, float(1.0 - p), kWipeSoftness, mask->picture.data[0],
                                          nextPicture->picture.data[0]);
                else
                    drawer->bindDissolveFrame(1, float(p), nextPicture->picture.data[0]);
            }
            GLTransform transform;
            if (hasPicture) {
                // The transition before this slot already used the first transDurFrames of the
                // path. With 50 of them and a 225-frame path, offset 135 gives 185.5 / 225, about
                // 0.82.
                fxData((transDurFrames + off + 0.5) / zoomFrames, photo, transform);
                drawer->drawFrame(0, photo.orientation, &transform);
            }
            if (hasNext) {
                // The next photo starts its path here. Its last transition frame gives 49.5 / 225
                // and the first frame of its own slot 50.5 / 225, so the motion runs on without a
                // jump.
                fxData((off - photoFrames + 0.5) / zoomFrames, next, transform);
                drawer->drawFrame(1, next.orientation, &transform);
            }
        }
        drawer->endDraw();
        prefetchAfter(slot);
        return;
    }
    drawer->endDraw();
}

void StoryBoardRender::prefetchAfter(unsigned long slot)
{
    // The next photos not yet decoded, nearest first: from the one after this slot, or during
    // its transition (which has that one decoded) from the one after that.
    const auto count = static_cast<unsigned long>(m_data->photos.size());
    QStringList wanted;
    std::vector<const ImageInfo*> photos;
    for (unsigned long k = slot + 1; k <= slot + 1 + kPrefetchCount && k < count && wanted.size() < kPrefetchCount;
         ++k) {
        const ImageInfo& photo = m_data->photos.at(qsizetype(k));
        const QString key = photoKey(photo);
        // A photo used twice in the range is read once. photos grows in step with wanted, so that
        // one index serves both.
        if (!GetCachedPicture(key) && !wanted.contains(key)) {
            wanted << key;
            photos.push_back(&photo);
        }
    }
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (prefetchOf(wanted.at(i)))
            continue;
        Prefetch* idle = idlePrefetch(wanted);
        // All prefetches are busy or hold wanted photos; the remaining ones get their chance after
        // a later frame.
        if (!idle)
            return;
        startPrefetch(*idle, *photos[size_t(i)], wanted.at(i));
    }
}

StoryBoardRender::Prefetch* StoryBoardRender::prefetchOf(const QString& key)
{
    for (Prefetch& prefetch : m_prefetches) {
        // A valid future means a read that is running or finished but not yet taken. One made for
        // another frame size does not count, as its planes would not fit the cache records.
        if (prefetch.read.valid() && prefetch.key == key && prefetch.width == m_param.width
            && prefetch.height == m_param.height)
            return &prefetch;
    }
    return nullptr;
}

StoryBoardRender::Prefetch* StoryBoardRender::idlePrefetch(const QStringList& wanted)
{
    for (Prefetch& prefetch : m_prefetches) {
        if (!prefetch.read.valid())
            return &prefetch;
    }
    for (Prefetch& prefetch : m_prefetches) {
        const bool stale = !wanted.contains(prefetch.key) || prefetch.width != m_param.width
                           || prefetch.height != m_param.height;
        // The zero wait only polls, so a running read is left alone and composition does not
        // block. get() then discards the result and makes the future invalid, which marks the
        // prefetch as idle.
        if (stale && prefetch.read.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            prefetch.read.get();
            return &prefetch;
        }
    }
    return nullptr;
}

void StoryBoardRender::startPrefetch(Prefetch& prefetch, const ImageInfo& photo, const QString& key)
{
    if (prefetch.width != m_param.width || prefetch.height != m_param.height) {
        freePicture(prefetch.picture);
        prefetch.width = m_param.width;
        prefetch.height = m_param.height;
    }
    if (!prefetch.picture.data[0]
        && !allocPicture(prefetch.picture, AV_PIX_FMT_BGRA, m_param.width, m_param.height))
        return;
    prefetch.key = key;
    // The task gets copies of everything, so it touches no members. The copied AVPicture still
    // points at the prefetch's own planes, which must be neither freed nor swapped before get()
    // returns.
    AVPicture target = prefetch.picture;
    const RenderParam param = m_param;
    const QString path = photo.path;
    prefetch.read = std::async(std::launch::async,
                               [path, key, target, param]() mutable { return readPhoto(path, key, target, param); });
}

bool StoryBoardRender::takePrefetched(const QString& key, AVPicture& picture, bool& read)
{
    Prefetch* prefetch = prefetchOf(key);
    if (!prefetch || !picture.data[0])
        return false;
    // Blocks until a running read ends. A true return means only that the prefetch was used;
    // whether the photo could be read is in read.
    read = prefetch->read.get();
    // Both are BGRA pictures of the frame size: the record takes the read pixels, the prefetch
    // the record's old planes for its next read.
    std::swap(picture, prefetch->picture);
    prefetch->key.clear();
    return true;
}

void StoryBoardRender::dropPrefetch()
{
    for (Prefetch& prefetch : m_prefetches) {
        // The task writes into these planes, so it has to finish before they are freed.
        if (prefetch.read.valid())
            prefetch.read.get();
        freePicture(prefetch.picture);
        prefetch.key.clear();
        prefetch.width = 0;
        prefetch.height = 0;
    }
}

FrameData* StoryBoardRender::GetSourcePicture(const ImageInfo& info)
{
    return cachedPicture(m_photoCache, photoKey(info), info.path, AV_PIX_FMT_BGRA, readPhoto);
}

FrameData* StoryBoardRender::GetPatternPicture(const QString& path)
{
    FrameData* record = cachedPicture(m_patternCache, path, path, AV_PIX_FMT_GRAY8, readMask);
    // A failed pattern stays cached as an empty record, so it is not read again for each frame;
    // callers get null for it.
    return record && record->picture.data[0] ? record : nullptr;
}

QString StoryBoardRender::unreadablePhoto() const
{
    return m_unreadablePhotos.empty() ? QString() : m_unreadablePhotos.begin()->second;
}

AVPicture* StoryBoardRender::GetCachedPicture(const QString& key)
{
    const auto found = m_pictureIndex.find(key);
    return found == m_pictureIndex.end() ? nullptr : found->second;
}

FrameData* StoryBoardRender::cachedPicture(std::map<QString, FrameData*>& cache, const QString& key,
                                           const QString& path, int pixelFormat, Reader reader)
{
    // A cached picture is returned without touching any age: ages record the order of reading.
    if (GetCachedPicture(key)) {
        // The index covers both caches, so a hit has to be confirmed in this one.
        const auto found = cache.find(key);
        if (found != cache.end())
            return found->second;
    }

    FrameData* record = nullptr;
    if (cache.size() < size_t(kCacheSize)) {
        record = new FrameData;
    } else {
        auto oldest = cache.begin();
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->second->age < oldest->second->age)
                oldest = it;
        }
        // The record is reused with its planes, which saves an allocation. Its old key must leave
        // the index and the unreadable list before the erase, which ends the life of
        // oldest->first.
        record = oldest->second;
        record->age = 0xffffffffu;
        m_pictureIndex.erase(oldest->first);
        m_unreadablePhotos.erase(oldest->first);
        cache.erase(oldest);
    }

    // A picture left empty by a failed read (or a failed allocation) is made anew.
    if (!record->picture.data[0])
        allocPicture(record->picture, pixelFormat, m_param.width, m_param.height);
    if (record->picture.data[0]) {
        const bool photo = &cache == &m_photoCache;
        bool read = false;
        // A failed prefetch also counts as taken, so the file is not tried a second time here.
        if (!photo || !takePrefetched(key, record->picture, read))
            read = reader(path, key, record->picture, m_param);
        if (photo) {
            // A photo that can't be read shows as opaque black, never as the pixels of the photo
            // whose cache entry it took over; the encoding driver asks for it.
            if (!read) {
                clearToBlack(record->picture, m_param.width, m_param.height);
                m_unreadablePhotos[key] = path;
            } else {
                m_unreadablePhotos.erase(key);
            }
        } else if (!read) {
            freePicture(record->picture);
        }
    }

    cache[key] = record;
    m_pictureIndex[key] = &record->picture;
    // Each read sets the top bit of the new record and halves the other ages, so the smallest age
    // marks the longest unread: a reused record goes from 0xffffffff to 0x7fffffff, then
    // 0x3fffffff, as others are read.
    for (auto& entry : cache) {
        if (entry.second == record)
            entry.second->age |= kReadBit;
        else
            entry.second->age >>= 1;
    }
    return record;
}

#include "zrconvertbase.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "isofile.h"
#include "platterlog.h"
#include "zrdmgconvert.h"
#include "zrsectorreaders.h"

namespace platter {

int lowerReference(IISOUnknown* object)
{
    const int left = --object->m_refCount;
    if (left <= 0)
        delete object;
    return left;
}

bool readAt(IOrviFile* source, qint64 position, uchar* buffer, int count)
{
    std::memset(buffer, 0, size_t(count));
    if (source->Seek(position, orvifileBegin) != position)
        return false;
    return source->Read(buffer, count) == count;
}

} // namespace platter

namespace {

constexpr int kSector = 2048;
// Where both ISO 9660 and UDF begin to describe the disc; the sectors before it are the system area.
constexpr qint64 kFirstDescriptor = 16;
// Where UDF keeps the first anchor of its volume.
constexpr qint64 kUdfAnchor = 256;

quint32 littleEndian(const uchar* bytes, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

bool hasIdentifier(const uchar* descriptor, const char* identifier)
{
    return std::memcmp(descriptor + 1, identifier, 5) == 0;
}

// The image's sectors as a burn delivers them, asked for in rising order.
class SectorWalk {
public:
    explicit SectorWalk(IDiscImage* reader)
        : m_reader(reader)
    {
    }

    // The 2048 bytes of the sector, valid until the next call; null when the data end before it.
    const uchar* at(qint64 sector)
    {
        while (m_next <= sector) {
            if (!readSector())
                return nullptr;
            ++m_next;
        }
        return m_next == sector + 1 ? m_sector.data() : nullptr;
    }

private:
    bool readSector()
    {
        for (int got = 0; got < kSector;) {
            const int n = m_reader->Read(m_sector.data() + got, kSector - got);
            if (n <= 0)
                return false;
            got += n;
        }
        return true;
    }

    IDiscImage* m_reader;
    qint64 m_next = 0;
    std::array<uchar, kSector> m_sector{};
};

// A real descriptor set holds a handful of boot records, supplementary and partition descriptors
// before its primary one; an image that repeats them for longer is no disc, and following it to its
// end could inflate a whole compressed image.
constexpr int kMostDescriptors = 32;

// ISO 9660: the descriptor set from sector 16 holds the primary volume descriptor before its
// terminator; boot records, supplementary and partition descriptors may come first. Gives the
// sectors the volume counts, or -1.
qint64 isoVolumeSectors(SectorWalk& walk)
{
    constexpr uchar kBootRecord = 0;
    constexpr uchar kPrimary = 1;
    constexpr uchar kSupplementary = 2;
    constexpr uchar kPartition = 3;
    constexpr int kVolumeSpaceSize = 80;
    for (qint64 sector = kFirstDescriptor; sector < kFirstDescriptor + kMostDescriptors; ++sector) {
        const uchar* descriptor = walk.at(sector);
        if (!descriptor || !hasIdentifier(descriptor, "CD001"))
            return -1;
        const uchar type = descriptor[0];
        if (type == kPrimary)
            return descriptor[6] == 1 ? qint64(littleEndian(descriptor + kVolumeSpaceSize, 4)) : -1;
        if (type != kBootRecord && type != kSupplementary && type != kPartition)
            return -1;
    }
    return -1;
}

// UDF alone: the recognition sequence from sector 16, one descriptor a sector, and the anchor
// volume descriptor pointer at sector 256, which says where it lies.
bool isUdfVolume(SectorWalk& walk)
{
    constexpr int kAnchorTag = 2;
    constexpr int kTagLocation = 12;
    const uchar* descriptor = walk.at(kFirstDescriptor);
    if (!descriptor || !hasIdentifier(descriptor, "BEA01"))
        return false;
    descriptor = walk.at(kFirstDescriptor + 1);
    if (!descriptor || !(hasIdentifier(descriptor, "NSR02") || hasIdentifier(descriptor, "NSR03")))
        return false;
    descriptor = walk.at(kFirstDescriptor + 2);
    if (!descriptor || !hasIdentifier(descriptor, "TEA01"))
        return false;
    descriptor = walk.at(kUdfAnchor);
    return descriptor && littleEndian(descriptor, 2) == kAnchorTag
        && littleEndian(descriptor + kTagLocation, 4) == kUdfAnchor;
}

// Empty when the sectors hold an ISO 9660 or UDF volume where it belongs; counted is then the
// number of sectors an ISO 9660 volume says it has (0 for UDF alone).
QString volumeProblem(SectorWalk& walk, qint64& counted)
{
    counted = 0;
    const uchar* first = walk.at(kFirstDescriptor);
    if (!first)
        return QStringLiteral("is not a data disc image: its data end before sector 16");
    if (hasIdentifier(first, "CD001")) {
        counted = isoVolumeSectors(walk);
        return counted < 0 ? QStringLiteral("is not a data disc image: no ISO 9660 primary volume descriptor "
                                            "in the first %1 sectors of the set that starts at sector 16")
                                 .arg(kMostDescriptors)
                           : QString();
    }
    if (hasIdentifier(first, "BEA01"))
        return isUdfVolume(walk) ? QString()
                                 : QStringLiteral("is not a data disc image: no UDF recognition sequence "
                                                  "at sector 16 with its anchor at sector 256");
    return QStringLiteral("is not a data disc image: no volume descriptor at sector 16");
}

template <typename Reader>
zrConvertBase* made()
{
    return Reader::GetConvert();
}

} // namespace

zrConvertBase::~zrConvertBase()
{
    ResetFile();
}

int zrConvertBase::GetSrcType(const QString& extension)
{
    static const char* const kExtensions[] = {"nrg", "mdf", "bin", "img", "cdi", "pdi", "b5i", "dmg"};
    if (extension == QLatin1String("b6i"))
        return 6;
    for (int type = 0; type < int(std::size(kExtensions)); ++type) {
        if (extension == QLatin1String(kExtensions[type]))
            return type;
    }
    return -1;
}

zrConvertBase* zrConvertBase::GetObjectByType(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    using Factory = zrConvertBase* (*)();
    static const Factory kFactories[] = {
        made<zrNRGConvert>, made<zrMDFConvert>, made<zrBinConvert>, made<zrImgConvert>,
        made<zrCDIConvert>, made<zrPDIConvert>, made<zrB5IConvert>, made<zrDMGConvert>,
    };
    const int type = GetSrcType(extension);
    if (type < 0) {
        platter::logFailure("zrconvertbase", __LINE__,
                            QStringLiteral("no disc image reader for the file name '%1'").arg(name));
        return nullptr;
    }
    return kFactories[type]();
}

zrConvertBase* zrConvertBase::GetClassObject(const QString& path, const QString&, const QString&)
{
    if (path.isEmpty()) {
        platter::logFailure("zrconvertbase", __LINE__, QStringLiteral("a disc image asked for without a path"));
        return nullptr;
    }
    if (!QFileInfo::exists(path))
        return nullptr;
    return GetObjectByType(path);
}

bool zrConvertBase::Open(QString path, QString mode)
{
    ResetFile();
    ISOFile* file = ISOFile::GetClassObject();
    QString problem;
    const bool opened = file->Open(path, mode) && OpenDataDisc(file, problem);
    platter::lowerReference(file);
    if (!problem.isEmpty())
        platter::logFailure("zrconvertbase", __LINE__, Refusal(path, problem));
    return opened;
}

QString zrConvertBase::Refusal(const QString& path, const QString& problem)
{
    return QLatin1Char('\'') + QFileInfo(path).fileName() + QLatin1String("' ") + problem;
}

bool zrConvertBase::OpenDataDisc(IOrviFile* source, QString& problem)
{
    m_problem.clear();
    m_partialLastSector = false;
    if (!Open(source)) {
        problem = m_problem.isEmpty() ? QStringLiteral("is not a disc image of its kind") : m_problem;
        return false;
    }
    if (checkDataDisc(problem))
        return true;
    ResetFile();
    return false;
}

bool zrConvertBase::checkDataDisc(QString& problem)
{
    Rewind();
    SectorWalk walk(this);
    qint64 counted = 0;
    problem = volumeProblem(walk, counted);
    Rewind();
    if (!problem.isEmpty())
        return false;
    const qint64 whole = GetDataSize() / kSector;
    const qint64 expected = std::max(whole + (m_partialLastSector ? 1 : 0), counted);
    if (whole < expected) {
        problem = QStringLiteral("is cut short: %1 of %2 sectors").arg(whole).arg(expected);
        return false;
    }
    return true;
}

bool zrConvertBase::Open(IOrviFile*)
{
    return false;
}

int zrConvertBase::Read(uchar*, int)
{
    return 0;
}

int zrConvertBase::Write(uchar*, int)
{
    return 0;
}

bool zrConvertBase::SetIOrviFile(IOrviFile* source)
{
    if (!source)
        return false;
    ++source->m_refCount;
    ResetFile();
    m_source = source;
    return true;
}

int zrConvertBase::ResetFile()
{
    if (!m_source)
        return 1;
    IOrviFile* source = m_source;
    m_source = nullptr;
    return platter::lowerReference(source);
}

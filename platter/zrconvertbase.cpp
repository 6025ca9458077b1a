#include "zrconvertbase.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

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
        platter::logFailure("zrconvertbase", __LINE__);
        return nullptr;
    }
    return kFactories[type]();
}

zrConvertBase* zrConvertBase::GetClassObject(const QString& path, const QString&, const QString&)
{
    if (path.isEmpty()) {
        platter::logFailure("zrconvertbase", __LINE__);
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
        platter::logProblem("zrconvertbase", __LINE__, Refusal(path, problem));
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
    constexpr int kSector = 2048;
    constexpr int kRecognitionSector = 16;
    // The ISO-9660 primary volume descriptor counts the disc's sectors at byte 80 (little-endian).
    constexpr int kPrimaryDescriptor = 1;
    constexpr int kVolumeSpaceSize = 80;
    std::vector<uchar> head(size_t(kRecognitionSector + 1) * kSector);
    Rewind();
    int got = 0;
    while (got < int(head.size())) {
        const int n = Read(head.data() + got, int(head.size()) - got);
        if (n <= 0)
            break;
        got += n;
    }
    Rewind();
    const uchar* descriptor = head.data() + kRecognitionSector * kSector;
    static const char* const kRecognitions[] = {"CD001", "BEA01", "NSR02", "NSR03"};
    const bool recognised = got == int(head.size())
        && std::any_of(std::begin(kRecognitions), std::end(kRecognitions), [descriptor](const char* id) {
               return std::memcmp(descriptor + 1, id, 5) == 0;
           });
    if (!recognised) {
        problem = QStringLiteral("is not a data disc image: no volume recognition at sector 16");
        return false;
    }
    const qint64 whole = GetDataSize() / kSector;
    qint64 expected = whole + (m_partialLastSector ? 1 : 0);
    if (descriptor[0] == kPrimaryDescriptor && std::memcmp(descriptor + 1, "CD001", 5) == 0) {
        const uchar* size = descriptor + kVolumeSpaceSize;
        expected = std::max<qint64>(expected, qint64(size[0]) | qint64(size[1]) << 8 | qint64(size[2]) << 16
                                                  | qint64(size[3]) << 24);
    }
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

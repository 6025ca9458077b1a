#include "zrconvertbase.h"

#include <QFileInfo>

#include <cstring>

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
    const bool opened = file->Open(path, mode) && Open(static_cast<IOrviFile*>(file));
    platter::lowerReference(file);
    return opened;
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

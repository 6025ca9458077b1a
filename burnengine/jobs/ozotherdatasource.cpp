/*
 * Reads a disc image through two objects made in order: the raw file, then a reader built on it.
 * Open and ReOpen both go through openReader, which lets go of the old pair before making a new
 * one. Data and size come from the reader, while position, seeking and the open test go to the raw
 * file, so the two kinds of offset must not be mixed.
 */
#include "ozotherdatasource.h"

#include <QByteArray>

#include "idiscimage.h"
#include "utils.h"

namespace {

const char* const kSource = "ozotherdatasource";

// Lets go of one reference; the last holder deletes the object.
template <typename T>
void letGo(T*& object)
{
    if (object && --object->m_refCount <= 0)
        delete object;
    // Cleared even when others still hold the object, so letting go twice through the same pointer
    // does nothing.
    object = nullptr;
}

} // namespace

OzOtherDataSource::~OzOtherDataSource()
{
    dropReferences();
}

void OzOtherDataSource::dropReferences()
{
    letGo(m_file);
    letGo(m_reader);
}

bool OzOtherDataSource::openReader(const QString& path)
{
    dropReferences();
    m_problem.clear();
    m_file = OpenOrviConvertFile(path, QStringLiteral("rb"));
    if (!m_file)
        return false;
    if (path.isEmpty()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("disc image open without a path"));
        return false;
    }
    m_path = path;
    // The reader refuses whatever is no whole data disc image, and says why.
    m_reader = OpenDiscImage2(path, m_file, &m_problem);
    // When no reader comes back, the raw file stays held until the next open or the destructor, so
    // IsOpen can still ask it.
    return m_reader != nullptr;
}

int OzOtherDataSource::Open(const QString& path)
{
    return openReader(path) ? 1 : 0;
}

void OzOtherDataSource::Close()
{
    // Both references are kept; only the raw file is closed. A reader left here still passes the
    // null checks in Read and GetSize.
    if (m_file)
        m_file->Close();
}

int OzOtherDataSource::ReOpen()
{
    Close();
    return openReader(m_path) ? 1 : 0;
}

int OzOtherDataSource::Read(void* buffer, int length)
{
    if (!m_reader) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("read of a disc image that is not open"));
        return 0;
    }
    return m_reader->Read(static_cast<uchar*>(buffer), length);
}

bool OzOtherDataSource::readSector(char* sector)
{
    // A short read counts as a failure, so a part sector is never taken for a whole one.
    return Read(sector, DataSourceVolume::kSectorBytes) == DataSourceVolume::kSectorBytes;
}

// Reopens the image and reads forward to the descriptor sector by sector, since Seek moves the raw
// file and not the reader's data. An image that ends before the descriptor gives an empty label.
QString OzOtherDataSource::GetVolume()
{
    m_attributes.clear();
    if (!ReOpen())
        return QString();
    QByteArray sector(DataSourceVolume::kSectorBytes, '\0');
    bool found = true;
    for (int i = 0; i < DataSourceVolume::kDescriptorSector && found; ++i)
        found = readSector(sector.data());
    sector.fill('\0');
    QString label;
    if (found && readSector(sector.data()))
        label = DataSourceVolume::fromDescriptor(sector.constData(), GetSize(), m_attributes);
    // The reader is replaced once more, so the next Read does not go on from the descriptor. A
    // caller's earlier reading position is lost.
    ReOpen();
    return label;
}

QString OzOtherDataSource::GetAttribute(const QString& name)
{
    return m_attributes.value(name);
}

long long OzOtherDataSource::Tell()
{
    if (!m_file) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("position of a disc image that is not open"));
        return 0;
    }
    return m_file->Tell();
}

long long OzOtherDataSource::Seek(long offset, int origin)
{
    if (!m_file) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("seek in a disc image that is not open"));
        return 0;
    }
    // The caller's origin is translated into the raw file's own kind first.
    return m_file->Seek(offset, orvifilePos(ChangedSeekStartPos(origin)));
}

long long OzOtherDataSource::GetSize()
{
    if (!m_reader) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("size of a disc image that is not open"));
        return 0;
    }
    return m_reader->GetDataSize();
}

int OzOtherDataSource::IsOpen()
{
    if (!m_file) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("open test of a disc image that is not open"));
        return 0;
    }
    return m_file->IsOpen() ? 1 : 0;
}

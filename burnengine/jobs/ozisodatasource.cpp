/*
 * Serves an ISO file's bytes as they are, through one unbuffered QFile whose position is shared by
 * reading, seeking and the volume lookup. Open remembers the path, which Close leaves in place so
 * that ReOpen can use it. GetVolume refills the attributes that GetAttribute then answers from, so
 * it has to be called first.
 */
#include "ozisodatasource.h"

#include <QByteArray>
#include <QFileInfo>

#include "utils.h"

namespace {
const char* const kSource = "ozisodatasource";
} // namespace

OzisoDataSource::~OzisoDataSource()
{
    Close();
}

int OzisoDataSource::Open(const QString& path)
{
    if (path.isEmpty())
        return 0;
    m_path = path;
    m_file.close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return 0;
    // Set before the size is checked, so a file with a broken last sector counts as open although
    // Open returns 0.
    m_open = 1;
    m_problem.clear();
    const qint64 whole = m_file.size() / DataSourceVolume::kSectorBytes;
    if (m_file.size() % DataSourceVolume::kSectorBytes == 0)
        return 1;
    // The part sector counts in the total: 5000 bytes hold 2 whole sectors and 904 bytes more,
    // reported as 2 of 3.
    m_problem = QStringLiteral("'%1' is cut short: %2 of %3 sectors").arg(QFileInfo(path).fileName()).arg(whole).arg(whole + 1);
    return 0;
}

void OzisoDataSource::Close()
{
    m_file.close();
    m_open = 0;
}

int OzisoDataSource::Read(void* buffer, int length)
{
    if (length <= 0)
        return 0;
    const qint64 n = m_file.read(static_cast<char*>(buffer), length);
    return n < 0 ? -1 : int(n);
}

QString OzisoDataSource::GetVolume()
{
    m_attributes.clear();
    const qint64 position = m_file.pos();
    // Zero-filled, so that a short read leaves zeros, not stray bytes, behind what was read.
    QByteArray descriptor(DataSourceVolume::kSectorBytes, '\0');
    qint64 n = -1;
    if (m_file.seek(qint64(DataSourceVolume::kDescriptorSector) * DataSourceVolume::kSectorBytes))
        n = m_file.read(descriptor.data(), descriptor.size());
    // The reads that follow go on from where they were, whether the descriptor was there or not.
    if (!m_file.seek(position))
        LogEngineFailure(kSource, __LINE__,
                         QStringLiteral("the ISO file cannot seek back to %1: ").arg(position) + m_file.errorString());
    if (n <= 0)
        return QString();
    return DataSourceVolume::fromDescriptor(descriptor.constData(), GetSize(), m_attributes);
}

QString OzisoDataSource::GetAttribute(const QString& name)
{
    return m_attributes.value(name);
}

long long OzisoDataSource::Tell()
{
    return m_file.pos();
}

long long OzisoDataSource::Seek(long offset, int)
{
    if (!m_file.seek(offset)) {
        LogEngineFailure(kSource, __LINE__,
                         QStringLiteral("the ISO file cannot seek to %1: ").arg(offset) + m_file.errorString());
        return -1;
    }
    return m_file.pos();
}

long long OzisoDataSource::GetSize()
{
    return m_file.size();
}

int OzisoDataSource::IsOpen()
{
    return m_open;
}

int OzisoDataSource::ReOpen()
{
    // Reading starts again at the beginning of the file, as the old position goes with the closed
    // file.
    Close();
    return Open(m_path);
}

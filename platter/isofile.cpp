#include "isofile.h"

#include "platterlog.h"

ISOFile* ISOFile::GetClassObject()
{
    auto* file = new ISOFile;
    file->m_refCount = 1;
    return file;
}

bool ISOFile::Open(QString path, QString)
{
    Close();
    m_file.setFileName(path);
    // Unbuffered: the readers jump between sectors, and a buffer would only be thrown away.
    return m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

int ISOFile::Read(uchar* buffer, int count)
{
    if (!m_file.isOpen()) {
        platter::logFailure("isofile", __LINE__);
        return 0;
    }
    if (count <= 0)
        return 0;
    return int(m_file.read(reinterpret_cast<char*>(buffer), count));
}

qint64 ISOFile::GetSize()
{
    if (!m_file.isOpen()) {
        platter::logFailure("isofile", __LINE__);
        return 0;
    }
    return m_file.size();
}

qint64 ISOFile::Tell()
{
    return m_file.isOpen() ? m_file.pos() : 0;
}

qint64 ISOFile::Seek(qint64 offset, orvifilePos origin)
{
    if (!m_file.isOpen()) {
        platter::logFailure("isofile", __LINE__);
        return -1;
    }
    qint64 target = 0;
    switch (origin) {
    case orvifileBegin:
        target = offset;
        break;
    case orvifileCurrent:
        target = m_file.pos() + offset;
        break;
    case orvifileEnd:
        target = m_file.size() + offset;
        break;
    default:
        platter::logFailure("isofile", __LINE__);
        return -1;
    }
    if (target < 0 || !m_file.seek(target))
        return -1;
    return m_file.pos();
}

bool ISOFile::Flush()
{
    return m_file.flush();
}

void ISOFile::Close()
{
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
}

bool ISOFile::IsOpen()
{
    return m_file.isOpen();
}

/*
 * Serves a file on disk as a read-only, seekable byte source on top of QFile. Read, Tell and Seek
 * share the one position that QFile keeps, so the order of calls matters. Failures are reported
 * through the return value, and most are logged with the file's name or path. Apart from Open,
 * calls on a closed file give a neutral result or -1.
 */
#include "isofile.h"

#include <QFileInfo>

#include "platterlog.h"

namespace {

const char* const kSource = "isofile";

} // namespace

ISOFile* ISOFile::GetClassObject()
{
    auto* file = new ISOFile;
    // The count starts at 0 in the base class; setting it to 1 makes the caller the owner, who
    // gives that reference up when done.
    file->m_refCount = 1;
    return file;
}

bool ISOFile::Open(QString path, QString)
{
    // Lets one object be opened again for another path, since QFile's name must not change while
    // the file is open.
    Close();
    m_file.setFileName(path);
    // Unbuffered: the readers jump between sectors, and a buffer would only be thrown away.
    if (m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return true;
    platter::logFailure(kSource, __LINE__, QStringLiteral("the disc image '%1' cannot be opened: %2")
                                               .arg(path, m_file.errorString()));
    return false;
}

QString ISOFile::name() const
{
    return QFileInfo(m_file.fileName()).fileName();
}

int ISOFile::Read(uchar* buffer, int count)
{
    if (!m_file.isOpen()) {
        platter::logFailure(kSource, __LINE__, QStringLiteral("read of a closed disc image file"));
        return 0;
    }
    if (count <= 0)
        return 0;
    const qint64 read = m_file.read(reinterpret_cast<char*>(buffer), count);
    if (read < 0)
        platter::logFailure(kSource, __LINE__, QStringLiteral("'%1' cannot be read at byte %2: %3")
                                                   .arg(name())
                                                   .arg(m_file.pos())
                                                   .arg(m_file.errorString()));
    // The cast can't lose anything, because count is an int and bounds the result. A read error
    // passes through as a negative number.
    return int(read);
}

qint64 ISOFile::GetSize()
{
    if (!m_file.isOpen()) {
        platter::logFailure(kSource, __LINE__, QStringLiteral("size of a closed disc image file"));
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
        platter::logFailure(kSource, __LINE__, QStringLiteral("seek in a closed disc image file"));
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
        // The offset is added, so positions before the end need a negative one: -512 in a file of
        // 10000 bytes gives 9488.
        target = m_file.size() + offset;
        break;
    default:
        platter::logFailure(kSource, __LINE__, QStringLiteral("seek in '%1' from an unknown origin %2")
                                                   .arg(name())
                                                   .arg(int(origin)));
        return -1;
    }
    // A position before the start is refused without a log entry; one past the end is left to
    // QFile.
    if (target < 0)
        return -1;
    if (!m_file.seek(target)) {
        platter::logFailure(kSource, __LINE__, QStringLiteral("'%1' cannot seek to byte %2: %3")
                                                   .arg(name())
                                                   .arg(target)
                                                   .arg(m_file.errorString()));
        return -1;
    }
    return m_file.pos();
}

bool ISOFile::Flush()
{
    return m_file.flush();
}

void ISOFile::Close()
{
    // Makes a repeated Close harmless, which Open relies on when nothing is open yet.
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
}

bool ISOFile::IsOpen()
{
    return m_file.isOpen();
}

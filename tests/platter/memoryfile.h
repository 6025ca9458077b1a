#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstring>

#include "idiscimage.h"

// A byte source over memory, so a test sees when the readers let it go and can cut it short.
class MemoryFile : public IOrviFile {
public:
    MemoryFile(QByteArray bytes, bool* deleted = nullptr)
        : m_bytes(std::move(bytes))
        , m_deleted(deleted)
    {
        m_refCount = 1;
    }
    ~MemoryFile() override
    {
        if (m_deleted)
            *m_deleted = true;
    }

    void truncate(int size) { m_bytes.truncate(size); }

    bool Open(QString, QString) override { return true; }
    int Read(uchar* buffer, int count) override
    {
        const int n = int(std::clamp<qint64>(m_bytes.size() - m_pos, 0, count));
        std::memcpy(buffer, m_bytes.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 GetSize() override { return m_bytes.size(); }
    qint64 Tell() override { return m_pos; }
    qint64 Seek(qint64 offset, orvifilePos origin) override
    {
        const qint64 base = origin == orvifileBegin ? 0 : origin == orvifileCurrent ? m_pos : m_bytes.size();
        if (base + offset < 0)
            return -1;
        m_pos = base + offset;
        return m_pos;
    }
    bool Flush() override { return true; }
    void Close() override {}
    bool IsOpen() override { return true; }

private:
    QByteArray m_bytes;
    qint64 m_pos = 0;
    bool* m_deleted;
};

// Takes a holder's reference away, deleting the object at the last one.
inline void letGo(IISOUnknown* object)
{
    if (object && --object->m_refCount == 0)
        delete object;
}

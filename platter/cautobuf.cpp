/*
 * Stages a block of bytes and hands it out in pieces: WriteDataFromHeader refills from the start,
 * dropping anything unread, and ReadData drains in order.
 */
#include "cautobuf.h"

#include <algorithm>
#include <cstring>

CAutoBuf::~CAutoBuf()
{
    Free();
}

void CAutoBuf::Reset(int size)
{
    // An unchanged size keeps the allocation and its old bytes; only the positions are reset.
    if (size != m_capacity) {
        Free();
        if (size > 0)
            Alloc(size);
    }
    m_readPos = 0;
    m_fillEnd = 0;
}

int CAutoBuf::ReadData(uchar* destination, int count)
{
    const int copied = std::max(0, std::min(GetLeftData(), count));
    if (copied > 0)
        std::memcpy(destination, m_data + m_readPos, size_t(copied));
    m_readPos += copied;
    return copied;
}

int CAutoBuf::WriteDataFromHeader(const uchar* source, int count)
{
    const int copied = std::max(0, std::min(count, m_capacity));
    // The source may overlap the start of this buffer, which memcpy doesn't allow.
    if (copied > 0 && source != m_data)
        std::memmove(m_data, source, size_t(copied));
    m_readPos = 0;
    m_fillEnd = copied;
    return copied;
}

void CAutoBuf::Free()
{
    delete[] m_data;
    m_data = nullptr;
    m_capacity = 0;
}

void CAutoBuf::Alloc(int size)
{
    m_data = new uchar[size_t(size)]();
    m_capacity = size;
}

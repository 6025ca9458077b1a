#pragma once

#include <QtGlobal>

// An owned byte buffer with a staged region: the bytes between the read position and the fill end
// have been produced but not yet handed out.
class CAutoBuf {
public:
    CAutoBuf() = default;
    ~CAutoBuf();
    CAutoBuf(const CAutoBuf&) = delete;
    CAutoBuf& operator=(const CAutoBuf&) = delete;

    // Reallocates when the size changes; always empties the staged region.
    void Reset(int size);
    // Hands out up to count staged bytes; gives how many.
    int ReadData(uchar* destination, int count);
    // Copies up to the capacity from source (which may lie inside this buffer) to the start and
    // stages what was copied.
    int WriteDataFromHeader(const uchar* source, int count);
    int GetLeftData() const { return m_fillEnd - m_readPos; }
    uchar* GetData() const { return m_data; }
    int GetLen() const { return m_capacity; }

private:
    void Free();
    void Alloc(int size);

    uchar* m_data = nullptr;
    int m_capacity = 0;
    int m_readPos = 0;
    int m_fillEnd = 0;
};

#pragma once

// libPlatter: disc-image files (NRG, MDF, BIN, IMG, CDI, PDI, B5I/B6I, DMG) read as the plain
// ISO-9660 bytes of their data track.
//
// Objects carry a plain reference count and no add/release operations: a holder adds one when it
// keeps a pointer and takes one away when it lets go; whoever brings the count from 1 to 0 deletes
// the object. Every factory hands out an object whose count is already 1, owned by the caller.

#include <QString>
#include <QtGlobal>

#define PLATTER_EXPORT __attribute__((visibility("default")))

class PLATTER_EXPORT IISOUnknown {
public:
    virtual ~IISOUnknown() = default;

    int m_refCount = 0;
};

// Seek origins of IOrviFile::Seek.
enum orvifilePos {
    orvifileBegin = 0,
    orvifileCurrent = 1,
    orvifileEnd = 2,
};

// A seekable byte source.
class PLATTER_EXPORT IOrviFile : public IISOUnknown {
public:
    // Always read-only, whatever the mode says.
    virtual bool Open(QString path, QString mode) = 0;
    // Bytes read; negative on a read error, 0 on a closed source.
    virtual int Read(uchar* buffer, int count) = 0;
    virtual qint64 GetSize() = 0;
    virtual qint64 Tell() = 0;
    // The new position, or -1 when the move failed.
    virtual qint64 Seek(qint64 offset, orvifilePos origin) = 0;
    virtual bool Flush() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
};

// A reader of one image format.
class PLATTER_EXPORT IDiscImage : public IISOUnknown {
public:
    virtual bool Open(QString path, QString mode) = 0;
    // True when the source holds an image of this format; the reader then keeps a reference to it.
    virtual bool Open(IOrviFile* source) = 0;
    // Bytes of user data delivered; 0 once the image is exhausted; -1 once reading failed (a read
    // error, or an image shorter than its layout says), and on every later call.
    virtual int Read(uchar* buffer, int count) = 0;
    // Images are never written: always 0.
    virtual int Write(uchar* buffer, int count) = 0;
    // How many bytes Read delivers from the start of the image to its end; the size a burn or a
    // conversion announces for the image.
    virtual qint64 GetDataSize() = 0;
};

// The raw file, opened read-only; null when it cannot be opened.
PLATTER_EXPORT IOrviFile* OpenOrviConvertFile(QString path, QString mode);
// The reader chosen by the path's extension, opened on the source; null when no reader fits the
// extension, the source does not hold an image of that format, or the image is no whole data disc:
// its data must hold an ISO-9660 descriptor set from sector 16 with a primary volume descriptor
// and every sector that descriptor counts, or a UDF recognition sequence from sector 16 and the
// UDF anchor at sector 256. A refusal is logged and, given problem, told there, naming the
// file. The path is used for its name.
PLATTER_EXPORT IDiscImage* OpenDiscImage2(QString path, IOrviFile* source, QString* problem = nullptr);
// The reader for the path, opened on a file of its own and checked as OpenDiscImage2 does; null
// when there is none or it fails.
PLATTER_EXPORT IDiscImage* OpenDiscImage(QString path, QString unused, QString mode);
// Reads 0x8800 bytes from the source's current position: true when all came and they hold the
// ISO-9660 primary volume descriptor signature at 0x8000.
PLATTER_EXPORT bool checkIso(IOrviFile* source);

// With n 0, how many times the pattern starts in the data (overlapping matches count); with n 1 or
// more, the offset of the n-th start, or -1.
PLATTER_EXPORT long findstr(const char* data, const char* pattern, unsigned long dataLength,
                            unsigned long patternLength, unsigned int n);
PLATTER_EXPORT unsigned int convert_endian(unsigned int value);
PLATTER_EXPORT bool is_base64(char c);
PLATTER_EXPORT int decode_base64_char(char c);
// Decodes each whole group of four characters into three bytes; the output may be the text itself
// and receives exactly *outputLength bytes.
PLATTER_EXPORT bool decode_base64(const char* text, unsigned int length, char* output,
                                  unsigned int* outputLength);
// Removes in place every character outside the base64 alphabet and '='; gives the length left, and
// ends the text with a zero byte when it became shorter.
PLATTER_EXPORT unsigned int cleanup_base64(char* text, unsigned int length);

// Exported beside the readers; nothing creates or reads them.
class PLATTER_EXPORT Platter {
public:
    Platter();
};
extern PLATTER_EXPORT int g_platter_module;

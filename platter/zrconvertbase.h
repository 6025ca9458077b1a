#pragma once

#include "cautobuf.h"
#include "idiscimage.h"

namespace platter {

// Takes the holder's reference away; deletes the object when none is left. Gives the count left.
int lowerReference(IISOUnknown* object);

// Reads exactly count bytes at an absolute position into a zeroed buffer; false when the seek
// lands elsewhere or fewer bytes come.
bool readAt(IOrviFile* source, qint64 position, uchar* buffer, int count);

} // namespace platter

// The base of every reader: holds the source (a counted reference) and a staging buffer.
class zrConvertBase : public IDiscImage {
public:
    ~zrConvertBase() override;

    // The source type of a lower-cased file extension; -1 when no reader fits.
    static int GetSrcType(const QString& extension);
    // A new reader for the extension of the path's file name; null (and a log entry) when none fits.
    static zrConvertBase* GetObjectByType(const QString& path);
    // The reader for an existing file; null when the path is empty or the file does not exist.
    static zrConvertBase* GetClassObject(const QString& path, const QString& unused1,
                                         const QString& unused2);

    bool Open(QString path, QString mode) override;
    bool Open(IOrviFile* source) override = 0;
    int Read(uchar* buffer, int count) override;
    int Write(uchar* buffer, int count) override;

    bool SetIOrviFile(IOrviFile* source);
    // Lets the source go; gives the count it was lowered to, or 1 when there was none.
    int ResetFile();

    // Open, then the checks every data disc must pass; false with the reason (without the file's
    // name) when the source holds no such image.
    bool OpenDataDisc(IOrviFile* source, QString& problem);
    // The problem as the caller is told it: the file's name, then what is wrong with it.
    static QString Refusal(const QString& path, const QString& problem);

protected:
    // Back to the image's first byte, as if just opened.
    virtual void Rewind() = 0;
    // Open's reason for refusing a source that looked like this format at first.
    void refuse(const QString& problem) { m_problem = problem; }
    // An ISO 9660 or UDF volume described where it belongs, and every sector an ISO 9660 volume
    // counts.
    bool checkDataDisc(QString& problem);

    IOrviFile* m_source = nullptr;
    CAutoBuf m_buffer;
    // The data end inside a sector: the image was cut there.
    bool m_partialLastSector = false;

private:
    QString m_problem;
};

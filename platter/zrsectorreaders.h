#pragma once

#include <vector>

#include "zrsectorconvert.h"

// Each reader's Open probes the source and fixes its layout; offsets are counted from the start of
// the file.

class zrCDIConvert : public zrSectorConvert {
public:
    static zrCDIConvert* GetConvert();
    bool Open(IOrviFile* source) override;
    using zrConvertBase::Open;
};

class zrBinConvert : public zrSectorConvert {
public:
    static zrBinConvert* GetConvert();
    bool Open(IOrviFile* source) override;
    using zrConvertBase::Open;
};

class zrMDFConvert : public zrSectorConvert {
public:
    static zrMDFConvert* GetConvert();
    bool Open(IOrviFile* source) override;
    using zrConvertBase::Open;
};

class zrPDIConvert : public zrSectorConvert {
public:
    static zrPDIConvert* GetConvert();
    bool Open(IOrviFile* source) override;
    using zrConvertBase::Open;
};

class zrB5IConvert : public zrSectorConvert {
public:
    static zrB5IConvert* GetConvert();
    bool Open(IOrviFile* source) override;
    using zrConvertBase::Open;
};

// The track runs from its start to the chunk list that the footer at the end of the file points
// at; a track chunk (disc or track at once) in that list gives the first track's bounds. Without a
// footer the file is read as plain 2048-byte sectors to its end.
class zrNRGConvert : public zrSectorConvert {
public:
    static zrNRGConvert* GetConvert();
    bool Open(IOrviFile* source) override;
    using zrConvertBase::Open;

private:
    // False when the file ends in no footer.
    bool readFooter(IOrviFile* source, qint64 size, qint64& chunks, qint64& footer);
    // Leaves start and end as they are when the list holds no track chunk.
    bool firstTrack(IOrviFile* source, qint64 chunks, qint64 footer, qint64& start, qint64& end);
};

class zrImgConvert : public zrSectorConvert {
public:
    static zrImgConvert* GetConvert();
    bool Open(IOrviFile* source) override;
    using zrConvertBase::Open;

protected:
    int payloadOffset(qint64 sector) override;

private:
    // The mode byte of every raw sector, read when the image is opened.
    std::vector<uchar> m_modes;
};

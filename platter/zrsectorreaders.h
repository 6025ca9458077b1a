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

class zrNRGConvert : public zrSectorConvert {
public:
    static zrNRGConvert* GetConvert();
    bool Open(IOrviFile* source) override;
    using zrConvertBase::Open;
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

#pragma once

#include <QString>

extern "C" {
#include <libavutil/error.h>
}

// FFmpeg's reason for an error code, for the user ("Cannot allocate memory"); empty for 0.
inline QString ffmpegErrorText(int error)
{
    if (error == 0)
        return QString();
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

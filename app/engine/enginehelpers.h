#pragma once

#include <QLocale>
#include <QString>
#include <QVector>

extern "C" {
#include <libavutil/rational.h>
}

// Frame numbers and counts are 32-bit; every conversion between seconds and frames goes
// through these two. Seconds become the whole frames they fill (1.5 s at 25 per second is 37);
// a count that is a whole number but for rounding error is that number.
unsigned long secondToFrame(double seconds, const AVRational& rate);
double frameToSecond(unsigned long frame, const AVRational& rate);

// "hh:mm:ss", each field at least two digits.
QString frameToTimeString(unsigned long frame, const AVRational& rate);
QString secondToTimeString(int seconds);

// Number of processors, at least 1.
int cpuNumber();

// Hands the memory freed since the last call back to the system; the allocator otherwise keeps
// what a run's threads freed, for the next run that may never come.
void giveBackFreedMemory();

// Countries whose TV standard is NTSC; filled once by initLocaleVector.
extern QVector<QLocale::Country> NtscLocaleVector;
void initLocaleVector();

// "PAL" or "NTSC": the stored "VideoStandard" preference when it is one of them, else from the
// country of the system locale.
QString defaultVideoStandard();

#pragma once

#include <QString>

class QFile;

// Appends one printf-style line (at most 1023 characters) to "<executable>.1.log" in this user's
// private temporary folder; past 8191 bytes the file becomes "<executable>.2.log". Never fails its
// caller: a file there that is not a plain file of ours is left alone and the line dropped.
int WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The first log file of the running executable; empty when it has none.
QString WriteLogPath();

// Writes the header line of a log entry: source name, line, local time and 0.
int WriteLogHeader(const char* source, int line);

bool _writeLog(QFile* file, const QString& text);
void GetModuleName(QString& name);

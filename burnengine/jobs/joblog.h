#pragma once

#include <QString>

// The jobs' two logs: error-log entries (the failing class's source name and line, an empty
// message) and step lines for the debug log.
namespace JobLog {
void error(const char* source, int line);
void step(const QString& text);
} // namespace JobLog

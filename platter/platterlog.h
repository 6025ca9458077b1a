#pragma once

class QString;

namespace platter {

// One error-log entry: the header line naming the failing source and line, then what failed and,
// where the system gave one, why.
void logFailure(const char* source, int line, const QString& what);
// The same entry for a step a reader got through.
void logNote(const char* source, int line, const QString& what);

} // namespace platter

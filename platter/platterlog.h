#pragma once

class QString;

namespace platter {

// One error-log entry: the header line naming the failing source and line, then an empty message.
void logFailure(const char* source, int line);
// The same entry with the message saying what was wrong.
void logProblem(const char* source, int line, const QString& message);

} // namespace platter

#pragma once

namespace platter {

// One error-log entry: the header line naming the failing source and line, then an empty message.
void logFailure(const char* source, int line);

} // namespace platter

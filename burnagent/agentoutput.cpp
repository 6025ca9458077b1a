#include "agentoutput.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// The main thread, the writer thread and the run loop's callbacks print; one text stays whole.
std::mutex g_outputMutex;
// Standard output after the last line end, not yet written.
std::string g_openLine;

std::string format(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return {};
    std::string text(size_t(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// Writes every complete line; the caller holds the mutex.
void writeCompleteLines()
{
    const std::string::size_type end = g_openLine.rfind('\n');
    if (end == std::string::npos)
        return;
    std::fwrite(g_openLine.data(), 1, end + 1, stdout);
    std::fflush(stdout);
    g_openLine.erase(0, end + 1);
}

// Appends a text to standard output; `ownLine` ends an open line first.
void writeOut(bool ownLine, const char* formatText, va_list args)
{
    const std::string text = format(formatText, args);
    std::lock_guard<std::mutex> lock(g_outputMutex);
    if (ownLine && !g_openLine.empty())
        g_openLine += '\n';
    g_openLine += text;
    writeCompleteLines();
}

} // namespace

void out(const char* formatText, ...)
{
    va_list args;
    va_start(args, formatText);
    writeOut(false, formatText, args);
    va_end(args);
}

void outLine(const char* formatText, ...)
{
    va_list args;
    va_start(args, formatText);
    writeOut(true, formatText, args);
    va_end(args);
}

void flushOutput()
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fwrite(g_openLine.data(), 1, g_openLine.size(), stdout);
    std::fflush(stdout);
    g_openLine.clear();
}

void err(const char* formatText, ...)
{
    va_list args;
    va_start(args, formatText);
    const std::string text = format(formatText, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

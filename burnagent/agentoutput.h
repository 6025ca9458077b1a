#pragma once

// The agent's two streams. The burn engine reads standard output while the agent runs and parses
// only whole lines (the piece after the last line end of a read is dropped), so every line goes
// out as soon as it is complete, and an unfinished text waits for the end of its line.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Like out, for a line that must stand alone: when another text left the line open, the line is
// ended first, so that the open text keeps a line of its own.
void outLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes what is left of an unfinished line (at exit).
void flushOutput();
// Standard error carries diagnostics nobody parses; written at once.
void err(const char* format, ...) __attribute__((format(printf, 1, 2)));

#pragma once

#include <cstdio>
#include <string>

#include <QDateTime>

// One log line per event on standard output or standard error, for pipes and
// for the journal. A line is "<time stamp> <text>": the time stamp is ISO 8601
// local time with milliseconds and the offset from UTC
// ("2026-12-12T19:40:01.123+01:00"); control characters in the text show as
// \xNN, so one event is always one line. When the stream is the journal
// (JOURNAL_STREAM names it), each line starts with the journal's priority
// prefix ("<3>", "<4>", "<6>").
namespace logout {

enum class Priority { Error = 3, Warning = 4, Info = 6 };

// "2026-12-12T19:40:01.123+01:00"; "+00:00" for UTC.
std::string Timestamp(const QDateTime &time);

// text with every control character (below 0x20, and 0x7f) as \xNN.
std::string Escape(const std::string &text);

// Whether the descriptor is the journal stream that JOURNAL_STREAM names
// ("<device>:<inode>", as the service manager sets it).
bool IsJournal(int fd);

// Writes "<time stamp> <text>" and a line end, with the priority prefix when
// stream is the journal. A closed reader costs the write, never the program.
void WriteLine(std::FILE *stream, Priority priority, const std::string &text);

// Writes a message as it is (no time stamp, line ends kept), each line with
// the priority prefix when stream is the journal.
void WriteMessage(std::FILE *stream, Priority priority, const std::string &text);

} // namespace logout

#pragma once
// Logging: one line "[system] message" per call on standard output or standard
// error, a time-stamped copy, and a "message" to connected tools.

// Any thread may log; lines from several threads never interleave. Nothing
// here stops the program.
namespace kelvaron::logging {

// printf-style msg; the _raw forms write s unchanged.
void info(const char* system, const char* msg, ...) __attribute__((format(printf, 2, 3)));
void warning(const char* system, const char* msg, ...) __attribute__((format(printf, 2, 3)));
void error(const char* system, const char* msg, ...) __attribute__((format(printf, 2, 3)));
void info_raw(const char* system, const char* s);
void warning_raw(const char* system, const char* s);
void error_raw(const char* system, const char* s);
// Answers to console commands: level "command", no system.
void command(const char* msg, ...) __attribute__((format(printf, 1, 2)));
void command_raw(const char* s);
// color is the level given to log.
void colored(const char* color, const char* system, const char* msg, ...) __attribute__((format(printf, 3, 4)));
// Only the time-stamped copy: no console line and no message to tools.
void file(const char* system, const char* msg, ...) __attribute__((format(printf, 2, 3)));
void file_raw(const char* system, const char* s);

// One line on every channel; level "error" goes to standard error.
void log(const char* level, const char* system, const char* message);
// The same for a text of `length` bytes, which may hold zero bytes (Lua
// strings do): the whole text reaches every channel.
void log(const char* level, const char* system, const char* message, unsigned length);
// The time-stamped line alone.
void file_log(const char* system, const char* message);
void file_log(const char* system, const char* message, unsigned length);
// The local time into buffer, which holds at least 13 bytes.
void time_string(char* buffer);

// How many error lines the calling thread has logged: work that compares the
// count before and after learns whether it logged one.
unsigned errors_logged_on_this_thread();

}  // namespace kelvaron::logging

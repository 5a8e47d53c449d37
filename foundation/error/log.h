#pragma once
// Logging: one line "[system] message" per call on standard output or standard
// error, a time-stamped copy, and a "message" to connected tools.

namespace kelvaron::logging {

void info(const char* system, const char* msg, ...) __attribute__((format(printf, 2, 3)));
void warning(const char* system, const char* msg, ...) __attribute__((format(printf, 2, 3)));
void error(const char* system, const char* msg, ...) __attribute__((format(printf, 2, 3)));
void info_raw(const char* system, const char* s);
void warning_raw(const char* system, const char* s);
void error_raw(const char* system, const char* s);
void command(const char* msg, ...) __attribute__((format(printf, 1, 2)));
void command_raw(const char* s);
void colored(const char* color, const char* system, const char* msg, ...) __attribute__((format(printf, 3, 4)));
void file(const char* system, const char* msg, ...) __attribute__((format(printf, 2, 3)));
void file_raw(const char* system, const char* s);

void log(const char* level, const char* system, const char* message);
void file_log(const char* system, const char* message);
void time_string(char* buffer);

}  // namespace kelvaron::logging

#pragma once
// Assertions, the error strategy and the end of the program after an error.
// Every programmer error and every piece of broken data ends in error_internal().

#include "foundation/collection/callback.h"

namespace kelvaron {

namespace error_internal {

enum Strategy { DEBUG_BREAK = 0, THROW = 1, EXIT = 2, REPORT = 3, SILENT = 4 };

// Writes an error report and ends as the strategy says. Returns only under
// DEBUG_BREAK and REPORT while a console server exists, and then releases the
// crash lock: a report begun meanwhile on another thread waits for it, then runs.
void error_internal(int line, const char* file, const char* msg, ...) __attribute__((format(printf, 3, 4)));

// EXIT unless changed; process-wide, set at start-up.
void set_error_strategy(Strategy s);
Strategy error_strategy();
// How long a report waits for a tool to connect (2 seconds unless changed).
void set_console_wait_time(float seconds);
float console_wait_time();
// Keeps the pointer, not the text; an empty string keeps the previous identifier.
void set_build_identifier(const char* id);
const char* build_identifier();
// Runs the crash callbacks, oldest slot first.
void call_error_callbacks();
// The end of a report: exits with status 1, or returns under DEBUG_BREAK and REPORT.
void end_execution(const char* message);
// Lets the console server send what it holds, after waiting wait_time seconds;
// nothing without a server.
void flush(float wait_time);
// Waits console_wait_time() for a tool when a server exists and none is connected.
void wait_for_console_connection();
// Logs "In thread <name>" when the calling thread has a name.
void print_thread_information();

// While one lives on a thread, a report made on that thread is an error line
// (with the thread's error context) that returns to its caller, whatever the
// strategy: data that arrives while the game runs is refused, not the game
// stopped, and the code behind each report goes on with its own recovery.
class ReturningReportsScope {
public:
	ReturningReportsScope();
	~ReturningReportsScope();

	ReturningReportsScope(const ReturningReportsScope&) = delete;
	ReturningReportsScope& operator=(const ReturningReportsScope&) = delete;
};

}  // namespace error_internal

using CrashDumpFunc = void (*)(const char* message, void* data);
using Callback16 = SizedCallback<8>;

// Text printed at the end of every report; the pointer is kept.
void set_system_information(const char* text);
// Called once, with the report's message, by the next report.
void set_crash_dump_callback(CrashDumpFunc f);
// Four slots; a fifth callback is an assertion. Any thread.
void add_crash_callback(Callback16 cb);
// Empties the slots holding cb's function; an unknown callback does nothing.
void remove_crash_callback(Callback16 cb);
// Ends the program at once with status 1, without a report, after the crash callbacks.
[[noreturn]] void panic_stop();
// Logs the calling thread's error contexts, oldest first; nothing without a stack.
void print_error_context();
// Formats into one of 16 rotating 2048-byte buffers; valid until 16 further calls.
const char* eprintf(const char* msg, ...) __attribute__((format(printf, 1, 2)));
// Shows the fatal error box with the formatted text, then ends the program
// through panic_stop. Only where a report would return (the REPORT strategy
// with a console server) does it return, so that the caller's recovery runs.
void error_message_box(const char* msg, ...) __attribute__((format(printf, 1, 2)));

namespace crash_report {
// message must not be null; nothing else happens on this platform.
void write(const char* message);
}

// Placed around code that must not run with floating-point exceptions trapping.
// Floating-point exceptions never trap here, so it holds nothing.
class FpuUnsafeScope {
public:
	FpuUnsafeScope() {}
	~FpuUnsafeScope() {}
};

}  // namespace kelvaron

// An assertion reports "Assertion failed: <condition>\n\n<message>".
#define KV_ASSERT(cond, fmt, ...)                                                                           \
	((cond) ? (void)0                                                                                       \
	        : ::kelvaron::error_internal::error_internal(__LINE__, __FILE__, "Assertion failed: %s\n\n" fmt, \
	                                                     #cond __VA_OPT__(, ) __VA_ARGS__))

// The same with the condition text given explicitly.
#define KV_ASSERT_TEXT(cond, text, fmt, ...)                                                                \
	((cond) ? (void)0                                                                                       \
	        : ::kelvaron::error_internal::error_internal(__LINE__, __FILE__, "Assertion failed: %s\n\n" fmt, \
	                                                     text __VA_OPT__(, ) __VA_ARGS__))

// The error form: a plain message.
#define KV_ERROR(fmt, ...) ::kelvaron::error_internal::error_internal(__LINE__, __FILE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// Checks that only the debug configuration makes.
#if defined(KV_DEBUG)
#define KV_DEBUG_ASSERT(cond, fmt, ...) KV_ASSERT(cond, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KV_DEBUG_ASSERT_TEXT(cond, text, fmt, ...) KV_ASSERT_TEXT(cond, text, fmt __VA_OPT__(, ) __VA_ARGS__)
#else
#define KV_DEBUG_ASSERT(cond, fmt, ...) ((void)0)
#define KV_DEBUG_ASSERT_TEXT(cond, text, fmt, ...) ((void)0)
#endif

namespace kelvaron {
// True in the configuration that makes the debug-only checks.
#if defined(KV_DEBUG)
constexpr bool debug_checks = true;
#else
constexpr bool debug_checks = false;
#endif
}  // namespace kelvaron

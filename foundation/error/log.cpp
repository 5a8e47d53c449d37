/*
 * Turns a logging call into a console line, a time-stamped copy and a message for the console
 * hooks. The printf-style calls format into a stack buffer through vlog() and the raw ones pass
 * their text on as it is; both end in the log() overload that takes a length, which does the
 * output. file() and file_raw() go around it, straight to file_log(). The lock is shared by the
 * whole process, while the error count belongs to the calling thread.
 */
#include "foundation/error/log.h"

#include "foundation/error/console_link.h"
#include "foundation/thread/critical_section.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kelvaron::logging {

namespace log_internal {

constexpr unsigned BUFFER_SIZE = 32768;

thread_local unsigned _errors_logged = 0;

CriticalSection& lock()
{
	// Built on first use so that logging works during static initialisation too.
	static CriticalSection cs;
	return cs;
}

// Text past 32767 bytes is cut off, as vsnprintf keeps one byte for the terminator; the raw forms
// have no such limit. The buffer takes 32 KB of the calling thread's stack.
void vlog(const char* level, const char* system, const char* msg, va_list args)
{
	char buffer[BUFFER_SIZE];
	vsnprintf(buffer, sizeof(buffer), msg, args);
	log(level, system, buffer);
}

}  // namespace log_internal

using namespace log_internal;

// A macro because va_start must run in the variadic function itself and name its last fixed
// parameter.
#define KV_LOG_FORMATTED(level, system, msg) \
	va_list args;                            \
	va_start(args, msg);                     \
	vlog(level, system, msg, args);          \
	va_end(args)

void info(const char* system, const char* msg, ...) { KV_LOG_FORMATTED("info", system, msg); }
void warning(const char* system, const char* msg, ...) { KV_LOG_FORMATTED("warning", system, msg); }
void error(const char* system, const char* msg, ...) { KV_LOG_FORMATTED("error", system, msg); }
void command(const char* msg, ...) { KV_LOG_FORMATTED("command", "", msg); }
void colored(const char* color, const char* system, const char* msg, ...) { KV_LOG_FORMATTED(color, system, msg); }

#undef KV_LOG_FORMATTED

void info_raw(const char* system, const char* s) { log("info", system, s); }
void warning_raw(const char* system, const char* s) { log("warning", system, s); }
void error_raw(const char* system, const char* s) { log("error", system, s); }
void command_raw(const char* s) { log("command", "", s); }

void file(const char* system, const char* msg, ...)
{
	char buffer[BUFFER_SIZE];
	va_list args;
	va_start(args, msg);
	vsnprintf(buffer, sizeof(buffer), msg, args);
	va_end(args);
	file_log(system, buffer);
}

void file_raw(const char* system, const char* s) { file_log(system, s); }

void log(const char* level, const char* system, const char* message)
{
	log(level, system, message, static_cast<unsigned>(strlen(message)));
}

void log(const char* level, const char* system, const char* message, unsigned length)
{
	{
		CriticalSectionHolder hold(lock());
		bool is_error = strcmp(level, "error") == 0;
		// Goes by the level text alone, so colored("error", ...) counts too, while file() does
		// not.
		if (is_error)
			++_errors_logged;
		FILE* channel = is_error ? stderr : stdout;
		if (is_error)
			fputs("\x1b[31m", channel);
		else if (strcmp(level, "warning") == 0)
			fputs("\x1b[33m", channel);
		fprintf(channel, "[%s] ", system);
		// Written by length, since "%s" would stop at the first zero byte.
		fwrite(message, 1, length, channel);
		fputc('\n', channel);
		// Back to the terminal's own colour: black would hide the lines after
		// this one on a dark terminal.
		fputs("\x1b[0m", channel);
		fflush(channel);
		file_log(system, message, length);
	}
	// The console message is handed over after the log lock is released, so the
	// log lock and the console server's lock are never nested in two orders.
	const console_link::Hooks* hooks = console_link::hooks();
	// The table and both of its entries may be null, so each is tested before it is used.
	if (hooks && hooks->exists && hooks->exists() && hooks->send_log)
		hooks->send_log(level, system, message, length);
}

unsigned errors_logged_on_this_thread() { return _errors_logged; }

void time_string(char* buffer)
{
	time_t now = time(nullptr);
	// A local tm filled by localtime_r keeps threads from sharing localtime's static result. Five
	// past seven gives "07:05:00", 9 bytes with the terminator.
	tm local;
	localtime_r(&now, &local);
	snprintf(buffer, 13, "%02u:%02u:%02u", static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
	         static_cast<unsigned>(local.tm_sec));
}

void file_log(const char* system, const char* message) { file_log(system, message, static_cast<unsigned>(strlen(message))); }

void file_log(const char* system, const char* message, unsigned length)
{
	char stamp[13];
	time_string(stamp);
	fprintf(stdout, "%s [%s] ", stamp, system);
	fwrite(message, 1, length, stdout);
	fputc('\n', stdout);
	fflush(stdout);
}

}  // namespace kelvaron::logging

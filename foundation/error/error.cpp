/*
 * Carries an error from its report to the end of the program. A full report takes the crash lock,
 * formats the message, then logs the error contexts, message, thread name and call stack, runs the
 * crash callbacks and leaves the outcome to end_execution. Console output is flushed between these
 * steps. A thread inside a ReturningReportsScope takes a short path instead: it logs and returns
 * without the lock. The strategy and the registered texts and functions are process-wide state,
 * while the crash callbacks and the eprintf buffers have locks of their own.
 */
#include "foundation/error/error.h"

#include "foundation/collection/id_string.h"
#include "foundation/error/callstack.h"
#include "foundation/error/console_link.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/error/message_box.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/os/os_platform.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/thread_platform.h"
#include "foundation/thread/threads.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace error_internal {

Strategy _strategy = EXIT;
float _wait_for_console_time = 2.0f;
const char* _build_identifier = "(no build identifier)";

}  // namespace error_internal

namespace error_internal_internal {

const char* _sysinfo = nullptr;
CrashDumpFunc _crash_dump_func = nullptr;
Callback16 _crash_funcs[4];
unsigned _crash_count = 0;

constexpr unsigned NUM_BUFFERS = 16;
constexpr unsigned BUFFER_SIZE = 2048;
constexpr unsigned MAX_TEMP_SIZE = 0x80000;
char _eprintf_buffers[NUM_BUFFERS][BUFFER_SIZE];
unsigned _eprintf_index = 0;

constexpr unsigned call_stack_size = 20;
constexpr unsigned skip_stack_size = 2;

// A count rather than a flag, so that leaving an inner scope does not end an outer one. Being per
// thread, it leaves reports on other threads under the strategy.
thread_local unsigned _returning_reports = 0;

// Built on first use: reports can happen during static initialisation.
CriticalSection& crash_funcs_cs()
{
	static CriticalSection cs;
	return cs;
}
CriticalSection& crash_lock()
{
	static CriticalSection cs;
	return cs;
}
CriticalSection& eprintf_cs()
{
	static CriticalSection cs;
	return cs;
}

}  // namespace error_internal_internal

using namespace error_internal_internal;

namespace error_internal {

void set_error_strategy(Strategy s) { _strategy = s; }
Strategy error_strategy() { return _strategy; }
void set_console_wait_time(float seconds) { _wait_for_console_time = seconds; }
float console_wait_time() { return _wait_for_console_time; }

void set_build_identifier(const char* id)
{
	if (id && id[0])
		_build_identifier = id;
}

const char* build_identifier() { return _build_identifier; }

void call_error_callbacks()
{
	// The lock is held while the callbacks run, so another thread cannot empty or refill a slot
	// meanwhile. Slots stay filled afterwards: a later report runs the same callbacks again.
	CriticalSectionHolder hold(crash_funcs_cs());
	for (Callback16& cb : _crash_funcs)
		if (cb.exists())
			cb();
}

void end_execution(const char*)
{
	// An attached debugger gets its break first, whatever the strategy; DEBUG_BREAK then breaks
	// once more below.
	if (os_platform::debugger_attached())
		os_platform::debug_break();
	_assert_on_new_delete = false;
	switch (_strategy) {
	case DEBUG_BREAK:
		os_platform::debug_break();
		return;
	case EXIT:
	case SILENT:
	case THROW:
		// exit() would run static destructors while the crash lock is held.
		os_platform::exit_process(1);
	case REPORT:
		return;
	}
}

void flush(float wait_time)
{
	const console_link::Hooks* hooks = console_link::hooks();
	if (!hooks || !hooks->exists || !hooks->exists())
		return;
	FpuUnsafeScope fpu;
	uint64_t freq = static_cast<uint64_t>(thread_platform::counter_frequency());
	uint64_t last = static_cast<uint64_t>(thread_platform::read_counter());
	float elapsed = 0.0f;
	for (;;) {
		uint64_t now = static_cast<uint64_t>(thread_platform::read_counter());
		elapsed += static_cast<float>(static_cast<double>(now - last) / static_cast<double>(freq));
		last = now;
		// Output is polled only once the wait has passed, then about every 10 ms until
		// update_output reports that nothing is pending. With a wait of 0 the first poll comes at
		// once; with 2.0 the loop only sleeps for the first two seconds.
		if (elapsed >= wait_time) {
			if (!hooks->update_output || hooks->update_output())
				return;
		}
		thread_platform::sleep_microseconds(10 * 1000);
	}
}

void wait_for_console_connection()
{
	const console_link::Hooks* hooks = console_link::hooks();
	if (hooks && hooks->exists && hooks->exists() && hooks->wait_for_connection)
		hooks->wait_for_connection(_wait_for_console_time);
}

void print_thread_information()
{
	const char* name = threads::name();
	if (name && name[0])
		logging::error("Crash", "In thread %s", name);
}

ReturningReportsScope::ReturningReportsScope() { ++_returning_reports; }
ReturningReportsScope::~ReturningReportsScope() { --_returning_reports; }

void error_internal(int line, const char* file, const char* msg, ...)
{
	// This path comes before the lock, the crash dump callback and the strategy, so a refused
	// piece of data uses up none of the state kept for a full report.
	if (_returning_reports > 0) {
		char message[2048];
		va_list args;
		va_start(args, msg);
		vsnprintf(message, sizeof(message), msg, args);
		va_end(args);
		print_error_context();
		logging::error("Error", "Error in %s:%i\n\n%s", file, line, message);
		return;
	}
	// A report that ends the program keeps the lock to the end, so that no other
	// thread's report mixes into it. One that returns to its caller lets it go:
	// the program runs on, and the next report, from any thread, must get through.
	CriticalSectionHolder hold(crash_lock());
	++_crash_count;
	if (_crash_count == 2) {
		logging::error("Crash", "Crash in crash handler!\n\n");
	} else if (_crash_count >= 3) {
		end_execution("Crash in crash handler");
		return;
	}

	if (idstring::repository())
		idstring::flush_repository(idstring::repository());

	// Longer messages are cut to 2047 characters and a terminating zero; the dump callback, the
	// log and the message box all get this text.
	char message[2048];
	va_list args;
	va_start(args, msg);
	vsnprintf(message, sizeof(message), msg, args);
	va_end(args);

	if (_crash_dump_func) {
		CrashDumpFunc f = _crash_dump_func;
		// Cleared before the call, so that an error raised inside the callback does not enter it
		// again.
		_crash_dump_func = nullptr;
		f(message, nullptr);
	}

	wait_for_console_connection();
	print_error_context();
	// Flushing between the steps gets the lines logged so far to the tools even if a later step
	// fails.
	flush(0.0f);

	char header[1024];
	snprintf(header, sizeof(header), "Error in %s:%i, build %s\n\n", file, line, _build_identifier);
	logging::error("Crash", "%s%s\n\n", header, message);
	flush(0.0f);
	print_thread_information();
	flush(0.0f);

	// Without a console server the box ends the program through panic_stop, which runs the crash
	// callbacks itself. The steps below are thus reached with a server or under SILENT.
	if (!console_link::console_server_exists() && _strategy != SILENT)
		error_message_box("%s%s", header, message);

	StackEntry entries[call_stack_size];
	unsigned n = callstack::call_stack(call_stack_size, entries, skip_stack_size);
	callstack::print_stack(n, entries);
	flush(0.0f);
	// The crash lock is still held here, so a full report from another thread waits until the
	// callbacks are done.
	call_error_callbacks();
	flush(0.0f);
	if (_sysinfo) {
		logging::error("System information", "\n%s", _sysinfo);
		flush(0.0f);
	}
	// The wait gives the tools time to take the last lines before the program
	// ends; a report that returns leaves the program, and its console, running.
	flush(_strategy == REPORT ? 0.0f : 2.0f);
	end_execution(message);
}

}  // namespace error_internal

void set_system_information(const char* text) { _sysinfo = text; }
void set_crash_dump_callback(CrashDumpFunc f) { _crash_dump_func = f; }

void add_crash_callback(Callback16 cb)
{
	CriticalSectionHolder hold(crash_funcs_cs());
	// The first empty slot is taken, so run order can differ from the order of registration: add A
	// and B, remove A, add C, and C runs before B.
	for (Callback16& slot : _crash_funcs) {
		if (!slot.exists()) {
			slot = cb;
			return;
		}
	}
	KV_ASSERT(false, "Too many crash cleanup functions.");
}

void remove_crash_callback(Callback16 cb)
{
	CriticalSectionHolder hold(crash_funcs_cs());
	for (Callback16& slot : _crash_funcs)
		if (slot.f() == cb.f())
			slot = Callback16();
}

void panic_stop()
{
	// Pending console output goes out before the callbacks run. The crash lock is not taken here,
	// as error_internal may already hold it when the message box leads to this call.
	error_internal::flush(2.0f);
	error_internal::call_error_callbacks();
	if (os_platform::debugger_attached())
		os_platform::debug_break();
	_assert_on_new_delete = false;
	os_platform::exit_process(1);
}

void print_error_context()
{
	if (!error_context::has_thread_error_context_stack())
		return;
	ThreadErrorContextStack& stack = error_context::thread_error_context_stack();
	for (unsigned i = 0; i < stack.num_entries(); ++i)
		logging::error("Context", "%s %s", stack.desc(i), stack.item(i));
}

const char* eprintf(const char* msg, ...)
{
	// The lock covers the formatting as well as the index, so two threads neither get the same
	// slot nor share a buffer while writing.
	CriticalSectionHolder hold(eprintf_cs());
	char* buffer = _eprintf_buffers[_eprintf_index];
	_eprintf_index = (_eprintf_index + 1) % NUM_BUFFERS;

	va_list args;
	va_start(args, msg);
	va_list again;
	// vsnprintf uses up the argument list it is given, so the retries below need a copy taken
	// before the first call, and each retry copies that one again.
	va_copy(again, args);
	int n = vsnprintf(buffer, BUFFER_SIZE, msg, args);
	va_end(args);
	if (n >= 0 && n < static_cast<int>(BUFFER_SIZE)) {
		va_end(again);
		return buffer;
	}
	// Too long: keep the head and the tail of the text around a marker.
	TempAllocatorWithStackBuffer<256> scratch_allocator(memory_globals::thread_pool());
	// The scratch size doubles until the whole text fits: 5000 characters fail at 4096 and fit at
	// 8192. If no attempt succeeds, the buffer keeps the first 2047 characters written by the call
	// above.
	for (unsigned size = 4096; size <= MAX_TEMP_SIZE; size *= 2) {
		char* scratch = static_cast<char*>(scratch_allocator.allocate(size, 4));
		if (!scratch)
			break;
		va_list attempt;
		va_copy(attempt, again);
		int m = vsnprintf(scratch, size, msg, attempt);
		va_end(attempt);
		if (m > 0 && m < static_cast<int>(size)) {
			// The first 1008 characters, 9 for the marker and the last 1024 make 2041, which fits
			// the 2048-byte buffer. Only texts of at least 2048 characters get here, so the tail
			// starts inside scratch; for 5000 characters it starts at 3976.
			snprintf(buffer, BUFFER_SIZE, "%.1008s\n\n[...]\n\n%s", scratch, scratch + m - 1024);
			scratch_allocator.deallocate(scratch);
			break;
		}
		scratch_allocator.deallocate(scratch);
		if (m < 0)
			break;
	}
	va_end(again);
	return buffer;
}

void error_message_box(const char* msg, ...)
{
	char text[2048];
	va_list args;
	va_start(args, msg);
	vsnprintf(text, sizeof(text), msg, args);
	va_end(args);
	message_box::show("Error", text);
	if (error_internal::_strategy == error_internal::REPORT && console_link::console_server_exists())
		return;
	panic_stop();
}

namespace crash_report {
void write(const char* message) { KV_ASSERT(message != 0, "Message cannot be null."); }
}  // namespace crash_report

}  // namespace kelvaron

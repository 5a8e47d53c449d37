/*
 * Gathers the event batches that threads submit and processes them once per update. submit filters
 * out very short scopes, appends the rest to a shared list under a lock and logs a warning when a
 * batch spans too long. update then works through that list: it resolves requested counters, sums
 * their times, sends the events to a connected tool if sending is on, and empties the list. Names
 * and threads go to the tool as lookup tables ahead of the raw records, which hold just addresses
 * and hashes.
 */
#include "foundation/profiler/profiler.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/thread_platform.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace profiler_internal {

// Process-wide: a stall warning logs, and logging may close scopes that submit
// again on the same thread while the first submit still runs.
unsigned _submit_nesting = 0;

// Counted in updates. Asking for a counter resets its age to 0, so one that is no longer asked for
// is dropped on the eleventh update after that.
constexpr unsigned MAX_COUNTER_AGE = 10;
// In seconds, so one microsecond; a scope of exactly this length is kept.
constexpr float SHORTEST_SCOPE = 0.000001f;
constexpr double SEND_INTERVAL = 0.01;
// Percent of a tool's output queue above which data is held back.
constexpr unsigned MAX_SEND_BUFFER_USAGE = 70;

bool any_client()
{
	// A server that doesn't exist counts as having no client, which also lets a paused update go
	// on.
	ConsoleServer* server = console_server::get();
	return server && !server->no_connected_clients();
}

// The name's address as "%p" prints it, without a leading 0x.
void address_key(const char* name, char (&out)[20])
{
	// "0x7f12" becomes "7f12". The buffer holds "0x", 16 hex digits and the terminator of a 64-bit
	// address; the move below includes the terminator.
	snprintf(out, sizeof(out), "%p", static_cast<const void*>(name));
	if (out[0] && (out[1] == 'x' || out[1] == 'X'))
		memmove(out, out + 2, strlen(out + 2) + 1);
}

}  // namespace profiler_internal

using namespace profiler_internal;

Profiler::Profiler(Allocator& a, ThreadManager& tm)
    : _allocator("profiler", a, true), _events(_allocator), _unfound_counters(_allocator), _found_counters(_allocator),
      _frequency(thread_platform::counter_frequency()), _last_send_time(0), _send_profiler_data(false),
      _sent_strings(_allocator), _paused(false),
      _stall_warnings_enabled(true), _stall_warning_threshold(0.1f), _thread_manager(tm)
{
}

Profiler::~Profiler() {}

void Profiler::submit(const Array<ProfilerEvent>& events)
{
	// One scope too short to keep and too short to be a stall leaves nothing
	// behind: a pool worker hands in one such batch for every small task, and
	// they need not meet at the lock for it.
	if (events.size() == 2 && events[0].type == ProfilerEvent::START && events[1].type == ProfilerEvent::STOP) {
		// Asks the platform for the frequency because _frequency may be read only under the lock,
		// which isn't held yet.
		const float span = static_cast<float>(events[1].time - events[0].time) /
		                   static_cast<float>(thread_platform::counter_frequency());
		if (span < SHORTEST_SCOPE && (!_stall_warnings_enabled.load(std::memory_order_relaxed) ||
		                              span <= _stall_warning_threshold.load(std::memory_order_relaxed)))
			return;
	}
	CriticalSectionHolder hold(_events_cs);
	++_submit_nesting;
	for (const ProfilerEvent& e : events) {
		// Drops a scope whose stop directly follows its start. Removing an inner pair can bring
		// the outer start to the back of the list, so the outer pair is tested in turn: at 1000
		// ticks per microsecond, an inner scope of 500 ticks and its outer one of 900 both vanish.
		if (e.type == ProfilerEvent::STOP && _events.any() && _events.back().type == ProfilerEvent::START) {
			float duration = static_cast<float>(e.time - _events.back().time) / static_cast<float>(_frequency);
			if (duration < SHORTEST_SCOPE) {
				_events.pop_back();
				continue;
			}
		}
		_events.push_back(e);
	}
	// The nesting test keeps a submit caused by the warning's own logging from warning again and
	// recursing. The span is measured on the batch as handed in, before short scopes were filtered
	// out.
	if (_stall_warnings_enabled && _submit_nesting == 1 && events.any()) {
		float span = static_cast<float>(events.back().time - events.front().time) / static_cast<float>(_frequency);
		if (span > _stall_warning_threshold)
			warn_about_stall(events);
	}
	--_submit_nesting;
}

void Profiler::warn_about_stall(const Array<ProfilerEvent>& events)
{
	float span = static_cast<float>(events.back().time - events.front().time) / static_cast<float>(_frequency);
	// Scopes are listed above 5% of the stall or the warning threshold, whichever is smaller. With
	// a threshold of 0.1 s, a 1 s stall lists scopes over 50 ms, and a 4 s stall those over 100 ms
	// instead of 200.
	float report_threshold = span * 0.05f;
	if (_stall_warning_threshold < report_threshold)
		report_threshold = _stall_warning_threshold;

	StringStream text(_allocator);
	// A stack of indices of starts not yet stopped; each stop is paired with the innermost one.
	// Lines are written as scopes close, so children appear above their parent, and the outermost
	// scope is indented by four spaces.
	Array<unsigned> open(_allocator);
	for (unsigned i = 0; i < events.size(); ++i) {
		const ProfilerEvent& e = events[i];
		if (e.type == ProfilerEvent::START) {
			open.push_back(i);
		} else if (e.type == ProfilerEvent::STOP && open.any()) {
			const ProfilerEvent& start = events[open.back()];
			float duration = static_cast<float>(e.time - start.time) / static_cast<float>(_frequency);
			if (duration > report_threshold && e.name) {
				text << '\n';
				text.add_spaces(4 * open.size());
				text << e.name << ' ' << duration * 1000.0f << " ms";
			}
			open.pop_back();
		}
	}
	if (text.size() > 0)
		logging::warning("Profiler", "Stall:%s", text.c_str());
}

// Turns names asked for as text into the name pointers that events carry. The text comparison is
// done here once, so that update_counters can compare plain pointers.
void Profiler::find_counters()
{
	// The index stays where it is after an erase, because the next entry has moved into that
	// place.
	for (unsigned i = 0; i < _unfound_counters.size();) {
		UnfoundCounter& c = _unfound_counters[i];
		++c.age;
		if (c.age > MAX_COUNTER_AGE)
			_unfound_counters.erase(_unfound_counters.begin() + i);
		else
			++i;
	}
	for (const ProfilerEvent& e : _events) {
		if (_unfound_counters.empty())
			break;
		if (!e.name)
			continue;
		for (unsigned i = 0; i < _unfound_counters.size(); ++i) {
			if (strcmp(_unfound_counters[i].name.c_str(), e.name) == 0) {
				FoundCounter found;
				found.name = e.name;
				_found_counters.push_back(found);
				_unfound_counters.erase(_unfound_counters.begin() + i);
				break;
			}
		}
	}
}

void Profiler::update_counters()
{
	for (unsigned i = 0; i < _found_counters.size();) {
		FoundCounter& c = _found_counters[i];
		++c.age;
		if (c.age > MAX_COUNTER_AGE) {
			_found_counters.erase(_found_counters.begin() + i);
			continue;
		}
		// Results cover a single update's events, so they start from zero each time.
		c.calls = 0;
		c.time = 0;
		++i;
	}
	if (_found_counters.empty())
		return;
	for (const ProfilerEvent& e : _events) {
		for (FoundCounter& c : _found_counters) {
			// Compares addresses, not text: an event counts if it carries the very pointer that
			// find_counters stored.
			if (c.name != e.name)
				continue;
			if (e.type == ProfilerEvent::START) {
				c.start_time = e.time;
				++c.calls;
			} else if (e.type == ProfilerEvent::STOP) {
				// Starts at 100 and 200 with stops at 160 and 230 give 60 + 30 = 90 ticks and 2
				// calls.
				c.time += e.time - c.start_time;
			}
		}
	}
}

void Profiler::update()
{
	// Declared before the lock below, so this scope closes after the lock is released and the
	// events are cleared.
	Profile profile("Profiler::update");
	// A paused profiler holds the frame while a tool looks at it; the tool's
	// unpause, or the loss of every connection, ends the pause.
	while (_paused) {
		ConsoleServer* server = console_server::get();
		// The frame is held here, so the server has to be updated from inside the loop for an
		// unpause message to arrive. The events lock isn't held yet, and other threads can go on
		// submitting.
		if (server)
			server->update();
		if (!any_client()) {
			_paused = false;
			break;
		}
		thread_platform::sleep_microseconds(1000);
	}

	// Threads that submit read the frequency under the lock.
	CriticalSectionHolder hold(_events_cs);
	_frequency = thread_platform::counter_frequency();
	// Finding comes first, so a counter matched now already gets its sums from this update's
	// events.
	find_counters();
	update_counters();
	if (_send_profiler_data && !any_client()) {
		_send_profiler_data = false;
		// Forgets which names were sent, since the next tool to connect knows none of them.
		_sent_strings.clear();
	}
	if (_send_profiler_data) {
		int64_t now = thread_platform::read_counter();
		if (static_cast<double>(now - _last_send_time) / static_cast<double>(_frequency) > SEND_INTERVAL) {
			send_profiler_data();
			_last_send_time = now;
		}
	}
	// Events live for one update, whether or not they were sent; this keeps the list from growing
	// from frame to frame.
	_events.clear();
}

void Profiler::send_profiler_data()
{
	ConsoleServer* server = console_server::get();
	if (!server)
		return;
	Profile profile("Profiler::send_profiler_data");
	StepProfile step;
	step.step("string table");
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	DynamicConfigValue strings(ta);
	strings.set_empty_object();
	strings["type"] = "profiler_strings";
	DynamicConfigValue& names = strings["strings"];
	names.set_empty_object();
	bool new_names = false;
	Array<uint32_t> threads(ta);
	for (const ProfilerEvent& e : _events) {
		// Each name goes out once until _sent_strings is cleared. The key is the name's address in
		// hex, which lets the tool look up the pointer found in a raw record.
		if (e.name && !_sent_strings.has(e.name)) {
			_sent_strings.insert(e.name);
			char key[20];
			address_key(e.name, key);
			names[key] = e.name;
			new_names = true;
		}
		bool known = false;
		for (uint32_t t : threads)
			known = known || t == e.thread_hash.value;
		if (!known)
			threads.push_back(e.thread_hash.value);
	}
	if (new_names)
		server->send(strings);

	step.step("thread table");
	if (threads.any()) {
		DynamicConfigValue table(ta);
		table.set_empty_object();
		table["type"] = "profiler_threads";
		DynamicConfigValue& list = table["threads"];
		list.set_empty_object();
		for (uint32_t t : threads) {
			char key[12];
			// A 32-bit hash needs at most 8 hex digits and the terminator. A thread without a
			// registered name is listed with an empty one.
			snprintf(key, sizeof(key), "%x", t);
			ThreadHash h;
			h.value = t;
			const char* name = _thread_manager.name(h);
			list[key] = name ? name : "";
		}
		server->send(table);
	}

	step.step("build data");
	unsigned bytes = _events.size() * static_cast<unsigned>(sizeof(ProfilerEvent));
	DynamicConfigValue data(ta);
	data.set_empty_object();
	data["type"] = "profiler_data";
	char frequency[24];
	snprintf(frequency, sizeof(frequency), "%lld", static_cast<long long>(_frequency));
	data["frequency"] = frequency;
	data["big_endian"] = false;
	data["platform_32_bit"] = false;
	data["binary_data_length"] = static_cast<int>(bytes);

	step.step("send data");
	// The tables above have gone out by now in any case; when the queue is too full, just this
	// batch of events is left out.
	if (server->send_buffer_usage(bytes) < MAX_SEND_BUFFER_USAGE)
		server->send_with_binary_data(data, reinterpret_cast<const char*>(_events.begin()), bytes, false);
}

// Returns the seconds spent in the scopes named s during the last update, and their number in
// calls. The first request yields 0 and merely registers the name; values come once an update has
// seen an event with that name.
float Profiler::counter(const char* s, unsigned& calls)
{
	for (FoundCounter& c : _found_counters) {
		if (strcmp(c.name, s) == 0) {
			c.age = 0;
			calls = c.calls;
			return static_cast<float>(c.time) / static_cast<float>(_frequency);
		}
	}
	calls = 0;
	// A name still waiting is refreshed instead of added twice.
	for (UnfoundCounter& c : _unfound_counters) {
		if (strcmp(c.name.c_str(), s) == 0) {
			c.age = 0;
			return 0.0f;
		}
	}
	UnfoundCounter& c = _unfound_counters.extend();
	c.name = s;
	c.age = 0;
	return 0.0f;
}

void Profiler::clear_events()
{
	CriticalSectionHolder hold(_events_cs);
	_events.clear();
}

void Profiler::start()
{
	_send_profiler_data = true;
	// Makes the next send repeat the names, so a tool that has just asked for data can resolve
	// them all.
	_sent_strings.clear();
}

void Profiler::stop()
{
	_send_profiler_data = false;
	_sent_strings.clear();
}

}  // namespace kelvaron

#include "foundation/profiler/profiler.h"

#include "foundation/collection/string_stream.h"
#include "foundation/error/console_link.h"
#include "foundation/error/log.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/thread_platform.h"

#include <cstring>

namespace kelvaron {

namespace profiler_internal {

// Process-wide: a stall warning logs, and logging may close scopes that submit
// again on the same thread while the first submit still runs.
unsigned _submit_nesting = 0;

constexpr unsigned MAX_COUNTER_AGE = 10;
constexpr float SHORTEST_SCOPE = 0.000001f;

}  // namespace profiler_internal

using namespace profiler_internal;

Profiler::Profiler(Allocator& a, ThreadManager& tm)
    : _allocator("profiler", a, true), _events(_allocator), _unfound_counters(_allocator), _found_counters(_allocator),
      _frequency(thread_platform::counter_frequency()), _last_send_time(0), _send_profiler_data(false), _paused(false),
      _stall_warnings_enabled(true), _stall_warning_threshold(0.1f), _thread_manager(tm)
{
}

Profiler::~Profiler() {}

void Profiler::submit(const Array<ProfilerEvent>& events)
{
	CriticalSectionHolder hold(_events_cs);
	++_submit_nesting;
	for (const ProfilerEvent& e : events) {
		if (e.type == ProfilerEvent::STOP && _events.any() && _events.back().type == ProfilerEvent::START) {
			float duration = static_cast<float>(e.time - _events.back().time) / static_cast<float>(_frequency);
			if (duration < SHORTEST_SCOPE) {
				_events.pop_back();
				continue;
			}
		}
		_events.push_back(e);
	}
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
	float report_threshold = span * 0.05f;
	if (_stall_warning_threshold < report_threshold)
		report_threshold = _stall_warning_threshold;

	StringStream text(_allocator);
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

void Profiler::find_counters()
{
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
		c.calls = 0;
		c.time = 0;
		++i;
	}
	if (_found_counters.empty())
		return;
	for (const ProfilerEvent& e : _events) {
		for (FoundCounter& c : _found_counters) {
			if (c.name != e.name)
				continue;
			if (e.type == ProfilerEvent::START) {
				c.start_time = e.time;
				++c.calls;
			} else if (e.type == ProfilerEvent::STOP) {
				c.time += e.time - c.start_time;
			}
		}
	}
}

void Profiler::update()
{
	Profile profile("Profiler::update");
	// Only a connected tool can hold the frame in a pause, and only while it
	// stays connected; without the tool stream no tool is connected, so a pause
	// ends at once.
	_paused = false;

	_frequency = thread_platform::counter_frequency();
	CriticalSectionHolder hold(_events_cs);
	find_counters();
	update_counters();
	if (_send_profiler_data && !console_link::console_server_exists())
		_send_profiler_data = false;
	_events.clear();
}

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

void Profiler::start() { _send_profiler_data = true; }
void Profiler::stop() { _send_profiler_data = false; }

}  // namespace kelvaron

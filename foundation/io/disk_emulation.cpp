#include "foundation/io/disk_emulation.h"

#include "foundation/profiler/profile.h"
#include "foundation/thread/critical_section.h"

#include <atomic>

namespace kelvaron {

namespace disk_emulation_internal {

// The platform's sleep (console-specific).
void sleep_microseconds(unsigned microseconds);

std::atomic<float> _disk_emulation_seek_time{0.0f};
std::atomic<uint64_t> _seeks{0};

// One drive head for the whole process, moved by every thread that reads.
CriticalSection& head_lock()
{
	static CriticalSection cs;
	return cs;
}
SystemFile* _last_read_file = nullptr;
int64_t _last_read_offset = 0;

void seek()
{
	Profile profile("disk_emulation::seek()");
	if (_disk_emulation_seek_time.load() <= 0.0f)
		return;
	_seeks.fetch_add(1);
	sleep_microseconds(disk_emulation::seek_sleep_microseconds());
}

}  // namespace disk_emulation_internal

using namespace disk_emulation_internal;

namespace disk_emulation {

void set_seek_time(float seconds) { _disk_emulation_seek_time.store(seconds); }
float seek_time() { return _disk_emulation_seek_time.load(); }

unsigned seek_sleep_microseconds()
{
	float t = _disk_emulation_seek_time.load();
	if (t <= 0.0f)
		return 0;
	float ms = t * 1000.0f;
	return static_cast<unsigned>(static_cast<int>(ms)) * 1000u;
}

uint64_t num_seeks() { return _seeks.load(); }

void emulate_disk_operation() { seek(); }

// The head is tracked with a seek time of 0 too, so that the first read after
// a seek time is set costs a seek only when the head really has to move.
void emulate_read(SystemFile* file, unsigned bytes)
{
	bool must_seek = false;
	{
		CriticalSectionHolder hold(head_lock());
		if (file != _last_read_file) {
			must_seek = true;
			_last_read_file = file;
			_last_read_offset = bytes;
		} else {
			_last_read_offset += bytes;
		}
	}
	// Sleep outside the lock: other threads' bookkeeping does not wait for it.
	if (must_seek)
		seek();
}

void emulate_set_position(SystemFile* file, int64_t position)
{
	CriticalSectionHolder hold(head_lock());
	if (file == _last_read_file && position != _last_read_offset)
		_last_read_file = nullptr;
}

}  // namespace disk_emulation

}  // namespace kelvaron

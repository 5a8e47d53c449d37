#include "foundation/io/disk_emulation.h"

#include "foundation/profiler/profile.h"
#include "foundation/thread/spin_lock.h"

#include <atomic>

namespace kelvaron {

namespace disk_emulation_internal {

// The platform's sleep (console-specific).
void sleep_microseconds(unsigned microseconds);

std::atomic<float> _disk_emulation_seek_time{0.0f};
std::atomic<uint64_t> _seeks{0};

// One drive head for the whole process, moved by every thread that reads. Its
// lock is held for a few instructions around every read, so it spins instead
// of sleeping: a mutex would cost a read more than the whole of its emulation.
SpinLock _head_lock;
SystemFile* _last_read_file = nullptr;
int64_t _last_read_offset = 0;

// A move of the head: away from where it is, the next read seeks.
void move_head(SystemFile* file, int64_t position)
{
	if (file == _last_read_file && position != _last_read_offset)
		_last_read_file = nullptr;
}

// A read: true when the head had to come to this file first.
bool read_head(SystemFile* file, unsigned bytes)
{
	if (file != _last_read_file) {
		_last_read_file = file;
		_last_read_offset = bytes;
		return true;
	}
	_last_read_offset += bytes;
	return false;
}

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
// a seek time is set costs a seek only when the head really has to move. The
// sleep comes after the lock: other threads' bookkeeping does not wait for it.
void emulate_read(SystemFile* file, unsigned bytes)
{
	bool must_seek;
	{
		SpinLockHolder hold(_head_lock);
		must_seek = read_head(file, bytes);
	}
	if (must_seek)
		seek();
}

void emulate_set_position(SystemFile* file, int64_t position)
{
	SpinLockHolder hold(_head_lock);
	move_head(file, position);
}

void emulate_read_at(SystemFile* file, int64_t position, unsigned bytes)
{
	bool must_seek;
	{
		SpinLockHolder hold(_head_lock);
		move_head(file, position);
		must_seek = read_head(file, bytes);
	}
	if (must_seek)
		seek();
}

}  // namespace disk_emulation

}  // namespace kelvaron

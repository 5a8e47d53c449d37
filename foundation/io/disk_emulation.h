#pragma once
// A developer aid that imposes the cost of disk seeks: a configurable sleep
// whenever an access needs the emulated drive head to move. Off at seek time 0.

#include <cstdint>

namespace kelvaron {

class SystemFile;

namespace disk_emulation {

// Process-wide; any thread.
void set_seek_time(float seconds);
float seek_time();
// One seek, charged by every file-system operation.
void emulate_disk_operation();
// A read costs a seek unless the last read was on the same file; a move away
// from where that read ended makes the next read seek.
void emulate_read(SystemFile* file, unsigned bytes);
void emulate_set_position(SystemFile* file, int64_t position);
// emulate_set_position and then emulate_read, as one step of the head.
void emulate_read_at(SystemFile* file, int64_t position, unsigned bytes);
// The sleep of one seek: whole milliseconds of the seek time, in microseconds.
unsigned seek_sleep_microseconds();
// Seeks that slept since the program started.
uint64_t num_seeks();

}  // namespace disk_emulation

}  // namespace kelvaron

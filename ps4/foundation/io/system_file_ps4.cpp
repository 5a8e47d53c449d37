// SystemFile over the console kernel's file calls.

#include "foundation/io/system_file.h"

#include "foundation/error/error.h"
#include "foundation/io/disk_emulation.h"
#include "platform/fs/fs.h"

namespace kelvaron {

// Repeats the kernel call until the request is met, since one call may deliver less. Asking for
// 100 bytes with 60 left in the file returns 60, so callers must compare the result with the size
// they asked for.
unsigned SystemFile::read(void* buffer, unsigned size)
{
	// The emulation is told about the full request once, before the loop, and not once per kernel
	// call.
	disk_emulation::emulate_read(this, size);
	char* out = static_cast<char*>(buffer);
	unsigned done = 0;
	while (done < size) {
		int64_t count = platform::fs::read(_handle, out + done, size - done);
		KV_ASSERT(count != -1, "");
		if (count <= 0)
			break;
		done += static_cast<unsigned>(count);
	}
	return done;
}

unsigned SystemFile::read_at(int64_t position, void* buffer, unsigned size)
{
	disk_emulation::emulate_read_at(this, position, size);
	char* out = static_cast<char*>(buffer);
	unsigned done = 0;
	while (done < size) {
		// The offset moves along with the bytes already read, and pread leaves the file's own
		// position alone, so this does not disturb a sequential read.
		int64_t count = platform::fs::pread(_handle, out + done, size - done, position + done);
		KV_ASSERT(count != -1, "");
		if (count <= 0)
			break;
		done += static_cast<unsigned>(count);
	}
	return done;
}

void SystemFile::write(const void* buffer, unsigned size)
{
	const char* in = static_cast<const char*>(buffer);
	unsigned done = 0;
	while (done < size) {
		// A call may accept only part of the data, so the next one continues after the bytes
		// already taken.
		int64_t count = platform::fs::write(_handle, in + done, size - done);
		KV_ASSERT(count != -1, "");
		if (count <= 0)
			break;
		done += static_cast<unsigned>(count);
	}
}

// Seeking by 0 from the current place moves nothing and returns the position.
int64_t SystemFile::position() { return platform::fs::lseek(_handle, 0, platform::fs::SEEK_FROM_CURRENT); }

void SystemFile::set_position(int64_t pos)
{
	disk_emulation::emulate_set_position(this, pos);
	platform::fs::lseek(_handle, pos, platform::fs::SEEK_FROM_START);
}

bool SystemFile::sync() { return platform::fs::fsync(_handle) == 0; }

void SystemFile::close() { platform::fs::close(_handle); }

}  // namespace kelvaron

#pragma once
// SystemFile: one open kernel file handle and the file's size at opening; a
// value freely copied, whose copies share the handle and its position.

#include <cstdint>

namespace kelvaron {

class SystemFile {
public:
	using HandleType = int;

	// No file: handle -1.
	SystemFile() : _handle(-1), _size(0) {}
	SystemFile(HandleType handle, int64_t size) : _handle(handle), _size(size) {}

	int64_t size() const { return _size; }
	HandleType handle() const { return _handle; }

	// Reads until `size` bytes are in or the file ends; returns the bytes read,
	// which fall short of `size` only at the end of the file.
	unsigned read(void* buffer, unsigned size);
	// The same read from `position`, charged to the disk emulation as a move
	// there and a read, in one kernel call: the shared file position is left
	// where it was.
	unsigned read_at(int64_t position, void* buffer, unsigned size);
	// At the shared position, which moves past the bytes.
	void write(const void* buffer, unsigned size);
	// The shared position of the handle.
	int64_t position();
	void set_position(int64_t pos);
	// Forces written data to the disk; false when the kernel refuses.
	bool sync();
	// Closes the handle for every copy.
	void close();

private:
	HandleType _handle;
	int64_t _size;
};

}  // namespace kelvaron

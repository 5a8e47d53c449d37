#pragma once
// IFileSystem: the interface through which every file is listed, tested,
// opened, created, removed and renamed.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/error_result.h"
#include "foundation/collection/vector.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/output_buffer.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

class IFileSystem {
public:
	struct FileTime {
		FileTime() : low(0), high(0) {}
		FileTime(unsigned l, unsigned h) : low(l), high(h) {}
		uint64_t value() const { return (static_cast<uint64_t>(high) << 32) | low; }
		bool operator==(const FileTime& o) const { return value() == o.value(); }
		bool operator!=(const FileTime& o) const { return value() != o.value(); }
		bool operator<(const FileTime& o) const { return value() < o.value(); }
		bool operator<=(const FileTime& o) const { return value() <= o.value(); }
		bool operator>(const FileTime& o) const { return value() > o.value(); }
		bool operator>=(const FileTime& o) const { return value() >= o.value(); }
		unsigned low;
		unsigned high;
	};

	virtual ~IFileSystem() {}

	virtual void entries(const char* dir, Vector<DynamicString>& files) const = 0;
	virtual void path_entries(const char* dir, Vector<DynamicString>& files) const = 0;
	virtual bool exists(const char* file) const = 0;
	virtual Error<FileTime> last_modified_time(const char* file) const = 0;
	virtual Error<bool> is_directory(const char* file) const = 0;
	virtual Error<unsigned> size(const char* file) const = 0;
	virtual Error<SharedPtr<InputBuffer>> open_input(const char* file, Allocator& allocator, bool async) const = 0;
	virtual void make_file(const char* file) = 0;
	virtual void make_directory(const char* file) = 0;
	virtual void make_tree(const char* file) = 0;
	virtual void remove_file(const char* file) = 0;
	virtual void remove_directory(const char* file) = 0;
	// Null on success, else an error message.
	virtual const char* rename(const char* old_name, const char* new_name) = 0;
	virtual Error<SharedPtr<OutputBuffer>> open_output(const char* file, Allocator& allocator, bool append) = 0;
	virtual DynamicString to_absolute_path(const char* s, Allocator& a) const = 0;
	// Forces a written file's data to the disk. Null on success, else an error
	// message. A replacement is only safe once its data is on the disk.
	virtual const char* sync_file(const char* file) = 0;
};

}  // namespace kelvaron

#pragma once
// Records the text of every id string made from text, appending it to a file,
// so tools can map ids back to names. Nothing installs one by default.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_set.h"
#include "foundation/io/file_system.h"
#include "foundation/io/output_archive.h"

namespace kelvaron {

// Holds no lock.
class IdStringRepository {
public:
	// Reads the ids of the strings the file already holds.
	IdStringRepository(FileSystem& fs, const char* path, Allocator& a);
	IdStringRepository(const IdStringRepository&) = delete;
	IdStringRepository& operator=(const IdStringRepository&) = delete;

	Allocator& allocator() const { return _allocator; }
	// Appends s, zero-terminated, unless its id is already in the file.
	void record(const char* s, unsigned long long id);
	// Completes the file; the next new string opens it again.
	void flush() { close_output(); }

private:
	void open_output();
	void close_output();

	Allocator& _allocator;
	FileSystem _fs;
	DynamicString _path;
	HashSet<unsigned long long> _seen;
	bool _has_output_archive;
	OutputArchive _out;
};

namespace idstring {
// Made and destroyed on a; installing it is set_repository's job.
IdStringRepository* make_repository(FileSystem& fs, const char* path, Allocator& a);
void destroy_repository(IdStringRepository* r);
}  // namespace idstring

}  // namespace kelvaron

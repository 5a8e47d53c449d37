#pragma once
// Reads a bundle that came from outside the game, such as a mod, in one forward
// pass with every count and size checked against the bytes left: a broken file
// gives the reason, never an assertion.

#include "foundation/collection/array.h"
#include "foundation/compression/segment_inflater.h"
#include "foundation/io/input_archive.h"
#include "foundation/resource/resource_locator.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class FileSystem;

class CheckedBundleReader {
public:
	CheckedBundleReader(const FileSystem& fs, const char* name, Allocator& a);
	~CheckedBundleReader();

	// Each call returns null on success, else why the file is not a whole bundle
	// (a text that stays valid for at least the next few messages).

	// Opens the file and appends its table of contents to `resources`.
	const char* open(Array<ResourceLocator>& resources);
	// Reads the record that must come next, for `expected`. With `data` the bytes
	// of its first variant without properties replace what `data` held (none for
	// a deleted record); without, the record is only checked and passed over.
	const char* next(const ResourceLocator& expected, Array<char>* data);
	// Reads the rest of the stream: every segment must inflate and the file must
	// end right after the last one, as a reader of the whole bundle needs later.
	const char* finish();

	CheckedBundleReader(const CheckedBundleReader&) = delete;
	CheckedBundleReader& operator=(const CheckedBundleReader&) = delete;

private:
	const char* read(void* destination, uint64_t n);
	const char* read_into(Array<char>& data, uint64_t n);
	const char* skip(uint64_t n);
	const char* next_segment();
	uint64_t stream_left() const { return _stream_size - _position; }
	uint64_t file_left() const { return static_cast<uint64_t>(_file.size() - _file.position()); }

	const FileSystem& _fs;
	const char* _name;
	Allocator& _allocator;
	SegmentInflater _inflater;
	InputArchive _file;
	char* _compressed;
	char* _segment;
	uint32_t _segment_size;
	uint32_t _segment_at;
	// The stream size the file claims, the bytes inflated so far and the bytes read.
	uint64_t _stream_size;
	uint64_t _produced;
	uint64_t _position;
	uint32_t _num_entries;
	uint32_t _records_read;
};

}  // namespace kelvaron

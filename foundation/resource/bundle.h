#pragma once
// A bundle: the compiled resources of one package compressed as a whole, with a
// table of contents, property variants per resource and a ".stream" companion.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/io/future_input_archive.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/property_array.h"

namespace kelvaron {

class FileSystem;

class Bundle {
public:
	static constexpr uint32_t VERSION = 0xF0000004u;
	// A bundle name with its terminating zero: a base name is 16 characters and
	// "<base>.patch_N" 24 for patches 0 to 9, 25 from 10 on.
	static constexpr unsigned MAX_BUNDLE_NAME_LENGTH = 32;
	// A stream companion is its bundle's name followed by ".stream", also for
	// patches numbered 10 and above, whose companion name has 32 characters.
	static constexpr unsigned MAX_STREAM_NAME_LENGTH = MAX_BUNDLE_NAME_LENGTH + 7;

	struct OpenResult {
		OpenResult() : deleted(false), archive(), stream_size(0), stream_offset(0) {}
		bool deleted;
		InputArchive archive;
		uint32_t stream_size;
		uint32_t stream_offset;
	};

	// Order: construct; open; set_property_preference_order; open_next in table
	// order, each archive read through before the next; close; open_stream at
	// any time; destroy. The name must fit MAX_BUNDLE_NAME_LENGTH, the stream
	// name MAX_STREAM_NAME_LENGTH.
	Bundle(FileSystem& fs, const char* name, const char* stream_name);
	// The bundle must be closed.
	~Bundle();

	// Opens the file, checks the version and appends the table of contents.
	void open(Array<ResourceLocator>& resources);
	void set_property_preference_order(const PropertyArray& properties);
	// Reads forward to (type, name) and opens the variant the preference order
	// chooses; deleted when the bundle marks the resource deleted.
	OpenResult open_next(ResourceID type, ResourceID name);
	// Queues the opening of size bytes at offset of the stream companion; also
	// after close.
	FutureInputArchive open_stream(uint32_t offset, uint32_t size);
	void close();
	bool is_open() const { return _archive != nullptr; }
	const char* name() const { return _name; }
	// A mod's own bundle: some resource types take less from it than from the
	// game's own data (Lua source only, for one).
	void set_mod_content() { _mod_content = true; }
	bool mod_content() const { return _mod_content; }

	Bundle(const Bundle&) = delete;
	Bundle& operator=(const Bundle&) = delete;

private:
	OpenResult open_at_position(ResourceID type, ResourceID name);
	void skip_at_position();
	int score(uint32_t property_mask) const;
	uint32_t get_mask(ResourceID property) const;

	TraceAllocator _allocator;
	FileSystem& _fs;
	char _name[MAX_BUNDLE_NAME_LENGTH];
	char _stream_name[MAX_STREAM_NAME_LENGTH];
	InputArchive* _compressed_archive;
	InputArchive* _archive;
	uint32_t _num_entries;
	Vector<IdString64> _properties;
	Vector<uint32_t> _preference_properties;
	uint32_t _preference_property_mask;
	bool _mod_content;
};

}  // namespace kelvaron

/*
 * Reads resources out of a bundle file in one forward pass. open checks the version, then builds a
 * decompressing stream and lists the entries; what follows are records, each with a type, a name,
 * a table of variants and their data. open_next walks these records, skips those that don't match,
 * and picks the variant with the best score for the preferred properties. Call open before
 * set_property_preference_order, which needs the property table, and close before destruction.
 */
#include "foundation/resource/bundle.h"

#include "foundation/compression/segment_compressed_file_input_buffer.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

Bundle::Bundle(FileSystem& fs, const char* name, const char* stream_name)
    : _allocator("bundle", memory_globals::default_allocator(), true), _fs(fs), _compressed_archive(nullptr),
      _archive(nullptr), _num_entries(0), _properties(_allocator), _preference_properties(_allocator),
      _preference_property_mask(0), _mod_content(false)
{
	KV_ASSERT_TEXT(strlen(name) + 1 <= MAX_BUNDLE_NAME_LENGTH, "strlen(name)+1 <= MAX_BUNDLE_NAME_LENGTH", "");
	KV_ASSERT_TEXT(strlen(stream_name) + 1 <= MAX_STREAM_NAME_LENGTH, "strlen(stream_name)+1 <= MAX_STREAM_NAME_LENGTH",
	               "");
	// strncpy writes no terminator when the source fills the count, hence the explicit zero after
	// each copy.
	strncpy(_name, name, MAX_BUNDLE_NAME_LENGTH - 1);
	_name[MAX_BUNDLE_NAME_LENGTH - 1] = 0;
	strncpy(_stream_name, stream_name, MAX_STREAM_NAME_LENGTH - 1);
	_stream_name[MAX_STREAM_NAME_LENGTH - 1] = 0;
}

Bundle::~Bundle() { KV_ASSERT(_archive == 0, ""); }

void Bundle::open(Array<ResourceLocator>& resources)
{
	KV_ASSERT(_archive == 0, "");
	ErrorContext context("Loading", _name);
	Error<SharedPtr<InputBuffer>> file = _fs.open_input(_name, _allocator, true);
	SharedPtr<InputBuffer> buffer = file.value();
	if (!buffer)
		return;
	buffer->set_read_chunk(0x40000);
	_compressed_archive = _allocator.make_new<InputArchive>(buffer);

	// The version sits ahead of the segment-compressed part, so it is read from the outer archive
	// before the stream is built.
	uint32_t version = 0;
	*_compressed_archive & version;
	KV_ASSERT(version == VERSION, "Version mismatch in bundle %s expected %u found %u", _name, VERSION, version);
	if (version != VERSION) {
		// _archive is still null here, so a refused bundle counts as closed: open_next returns an
		// empty result, and close must not be called.
		_allocator.make_delete(_compressed_archive);
		_compressed_archive = nullptr;
		return;
	}

	SegmentCompressedFileInputBuffer* stream =
	    _allocator.make_new<SegmentCompressedFileInputBuffer>(*_compressed_archive, _allocator);
	_archive = _allocator.make_new<InputArchive>(SharedPtr<InputBuffer>(stream, _allocator));

	InputArchive& a = *_archive;
	a & _num_entries;
	// The table has 32 slots whatever the number of properties in use. Empty ones are dropped, so
	// a property's bit is its place among the nonempty slots.
	for (unsigned i = 0; i < 32; ++i) {
		IdString64 property;
		a & property;
		if (property.nonempty())
			_properties.push_back(property);
	}
	// The count comes from the file: check it against what the stream holds
	// before anything is appended.
	if (!a.check_count(_num_entries, 16))
		return;
	// Entries are appended behind whatever resources already holds. Reading them all also leaves
	// the position at the first record, where open_next begins.
	for (uint32_t i = 0; i < _num_entries; ++i) {
		ResourceLocator locator;
		a & locator.type & locator.name;
		resources.push_back(locator);
	}
}

uint32_t Bundle::get_mask(ResourceID property) const
{
	for (unsigned j = 0; j < _properties.size(); ++j)
		if (_properties[j] == property)
			return 1u << j;
	return 0;
}

// Walks the list backwards, so the masks are stored from the last preference to the first. With A
// on bit 0 and B on bit 1, the order {A, B} stores 2, then 1, and the combined mask is 3.
// Properties the bundle doesn't know have mask 0 and are left out.
void Bundle::set_property_preference_order(const PropertyArray& properties)
{
	_preference_property_mask = 0;
	for (int i = static_cast<int>(properties.size()) - 1; i >= 0; --i) {
		uint32_t m = get_mask(properties[static_cast<unsigned>(i)]);
		if (m != 0) {
			_preference_property_mask |= m;
			_preference_properties.push_back(m);
		}
	}
}

int Bundle::score(uint32_t property_mask) const
{
	return property_score(property_mask, _preference_property_mask, _preference_properties.begin(),
	                      _preference_properties.size());
}

Bundle::OpenResult Bundle::open_at_position(ResourceID type, ResourceID name)
{
	InputArchive& a = *_archive;
	OpenResult result;
	uint32_t num_property_masks = 0;
	uint32_t stream_offset = 0;
	int64_t head = a.position();
	a & num_property_masks & stream_offset;
	// Both fields take 8 bytes; any other advance means the read was refused.
	if (a.position() != head + 8)
		return result;
	// A record without variants marks the resource as deleted, which the caller can tell from a
	// failure by this flag. No data follows it, so the position is already at the next record.
	if (num_property_masks == 0) {
		result.deleted = true;
		return result;
	}
	// Each table row is three 32-bit values, 12 bytes.
	if (!a.check_count(num_property_masks, 12))
		return result;

	// The lowest int, so a negative score can still be taken as the best so far; the check after
	// the loop rejects it.
	int best_score = static_cast<int>(0x80000000u);
	// Offsets count from the end of the table, where the first variant's data begins, and 64-bit
	// sums keep the 32-bit sizes from wrapping. Take sizes 100, 50 and 200 with stream sizes 10, 0
	// and 30 and a stream_offset of 1000: if the third variant wins, its data is at 150 and its
	// stream data at 1010.
	uint64_t offset = 0;
	uint64_t stream = stream_offset;
	uint64_t best_offset = 0, best_size = 0, best_stream_offset = 0, best_stream_size = 0;
	for (uint32_t i = 0; i < num_property_masks; ++i) {
		uint32_t property_mask = 0, size = 0, stream_size = 0;
		a & property_mask & size & stream_size;
		int s = score(property_mask);
		// Strictly greater, so the earlier of two equally scored variants wins.
		if (s > best_score) {
			best_score = s;
			best_offset = offset;
			best_size = size;
			best_stream_offset = stream;
			best_stream_size = stream_size;
		}
		offset += size;
		stream += stream_size;
	}
	KV_ASSERT(best_score >= 0, "No property match for %s %s", type.to_id_hex(), name.to_id_hex());
	// Stream locations are kept in 32 bits: data that ends past 4 GiB cannot be
	// reached, and cutting its offset would hand out someone else's bytes.
	bool stream_reachable = best_stream_size == 0 || best_stream_offset + best_stream_size <= 0x100000000ull;
	KV_ASSERT_TEXT(stream_reachable, "stream_offset + stream_size <= 4 GiB",
	               "Stream data of %s %s (%llu bytes at %llu) runs past 4 GiB", type.to_id_hex(), name.to_id_hex(),
	               static_cast<unsigned long long>(best_stream_size), static_cast<unsigned long long>(best_stream_offset));
	int64_t start = a.position();
	// Sizes come from the file: the variants must lie inside the stream.
	KV_ASSERT_TEXT(static_cast<uint64_t>(a.size() - start) >= offset, "variants inside the bundle",
	               "Variant sizes of %s %s run past the end of the bundle", type.to_id_hex(), name.to_id_hex());
	if (best_score < 0 || !stream_reachable || static_cast<uint64_t>(a.size() - start) < offset)
		return result;
	// Moves past the data of all variants, not just the chosen one, so that the next open_next
	// starts on a record.
	a.set_position(start + static_cast<int64_t>(offset));
	result.archive = InputArchive(a, start + static_cast<int64_t>(best_offset), static_cast<int64_t>(best_size));
	// Narrowing loses nothing when there is stream data: a range of at least one byte that ends by
	// 4 GiB starts below it. Without stream data the offset may be cut, but there is nothing to
	// read there.
	result.stream_size = static_cast<uint32_t>(best_stream_size);
	result.stream_offset = static_cast<uint32_t>(best_stream_offset);
	return result;
}

// Reads the same layout as open_at_position and has to change with it.
void Bundle::skip_at_position()
{
	InputArchive& a = *_archive;
	uint32_t num_property_masks = 0;
	uint32_t stream_offset = 0;
	int64_t head = a.position();
	a & num_property_masks & stream_offset;
	// A refused read (the record runs past the end) leaves the position where
	// it was: the walk ends there instead of reading the same bytes for ever.
	if (a.position() != head + 8 || !a.check_count(num_property_masks, 12)) {
		a.set_position(a.size());
		return;
	}
	uint64_t total = 0;
	for (uint32_t i = 0; i < num_property_masks; ++i) {
		uint32_t property_mask = 0, size = 0, stream_size = 0;
		a & property_mask & size & stream_size;
		total += size;
	}
	uint64_t left = static_cast<uint64_t>(a.size() - a.position());
	// Clamped to the end: with 500 bytes announced and 300 left it moves 300, and open_next then
	// finds the archive exhausted.
	a.set_position(a.position() + static_cast<int64_t>(total < left ? total : left));
}

Bundle::OpenResult Bundle::open_next(ResourceID type, ResourceID name)
{
	KV_ASSERT(_archive != 0, "");
	if (!_archive)
		return OpenResult();
	InputArchive& archive = *_archive;
	// The position never goes back, so ask for resources in the order of their records; one that
	// was skipped can't be found by a later call.
	for (;;) {
		KV_ASSERT(archive.position() < archive.size(), "Failed finding resource %s %s in bundle", type.to_id_hex(),
		          name.to_id_hex());
		if (archive.position() >= archive.size())
			return OpenResult();
		ResourceID record_type, record_name;
		int64_t head = archive.position();
		archive & record_type & record_name;
		// The read was refused and reported: a record cut short ends the walk.
		if (archive.position() != head + 16)
			return OpenResult();
		if (record_type == type && record_name == name)
			return open_at_position(type, name);
		skip_at_position();
	}
}

FutureInputArchive Bundle::open_stream(uint32_t offset, uint32_t size)
{
	// Without a companion there is no stream data to read; the empty name would
	// open the file system's root directory as a file.
	if (_stream_name[0] == 0) {
		logging::warning("Bundle", "Bundle %s has no stream companion: stream data of %u bytes at %u is not read",
		                 _name, size, offset);
		return FutureInputArchive::failed("The bundle has no stream companion");
	}
	FutureInputArchive future(_fs, _stream_name);
	future.set_offset(offset, size);
	return future;
}

void Bundle::close()
{
	KV_ASSERT(_archive != 0, "");
	// Deleted in reverse order of creation, since the stream inside _archive was built on
	// _compressed_archive.
	_allocator.make_delete(_archive);
	_archive = nullptr;
	_allocator.make_delete(_compressed_archive);
	_compressed_archive = nullptr;
}

}  // namespace kelvaron

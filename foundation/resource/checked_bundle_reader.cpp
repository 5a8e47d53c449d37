/*
 * Walks a compressed bundle from front to back and returns a text at the first thing that does not
 * add up. open() takes the version and stream size straight from the file, then the table of
 * contents from the inflated stream; next() follows once per table entry, in table order, and
 * finish() comes last. Stream bytes pass through read(), which calls next_segment() when the
 * current segment is used up. One inflated segment and a few counters are the whole state, so
 * nothing can be read twice.
 */
#include "foundation/resource/checked_bundle_reader.h"

#include "foundation/compression/segment_inflater.h"
#include "foundation/error/error.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/bundle.h"

#include <cstring>

namespace kelvaron {

namespace checked_bundle_reader_internal {

constexpr uint32_t SEGMENT_SIZE = SegmentInflater::SEGMENT_SIZE;
constexpr uint32_t NUM_PROPERTY_SLOTS = 32;
// Two 8-byte ids and two 4-byte counts, of which next() uses only the first as the number of
// variants.
constexpr uint64_t RECORD_HEAD_SIZE = 16 + 4 + 4;
// next() takes a property mask from bytes 0 to 3 and a size from bytes 4 to 7; it leaves the last
// four unused.
constexpr uint64_t VARIANT_SIZE = 12;

// Copies the bytes because p need not be aligned for a uint32_t.
uint32_t u32_at(const char* p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

}  // namespace checked_bundle_reader_internal

using namespace checked_bundle_reader_internal;

// Only the pointer to the name is kept, so the string must stay alive until open() has run.
CheckedBundleReader::CheckedBundleReader(const FileSystem& fs, const char* name, Allocator& a)
    : _fs(fs), _name(name), _allocator(a), _inflater(a), _file(), _compressed(nullptr), _segment(nullptr), _segment_size(0),
      _segment_at(0), _stream_size(0), _produced(0), _position(0), _num_entries(0), _records_read(0)
{
}

CheckedBundleReader::~CheckedBundleReader()
{
	_allocator.deallocate(_compressed);
	_allocator.deallocate(_segment);
}

// Meant for one call per reader: the two segment buffers made here are freed only by the
// destructor. Entries appended before a failure stay in `resources`.
const char* CheckedBundleReader::open(Array<ResourceLocator>& resources)
{
	Error<bool> directory = _fs.is_directory(_name);
	if (directory.is_error())
		return directory.error();
	if (directory.value())
		return "it is a folder, not a bundle file";
	Error<SharedPtr<InputBuffer>> opened = _fs.open_input(_name, _allocator, false);
	if (opened.is_error())
		return opened.error();
	_file = InputArchive(opened.value());
	// Four bytes of version and eight of stream size; neither is part of the compressed stream.
	if (file_left() < 12)
		return "it is too short for a bundle header";
	uint32_t version = 0;
	_file & version;
	if (version != Bundle::VERSION)
		return eprintf("it is not a bundle: version %#x where %#x was expected", version, Bundle::VERSION);
	_file & _stream_size;
	_compressed = static_cast<char*>(_allocator.allocate(SEGMENT_SIZE, 16));
	_segment = static_cast<char*>(_allocator.allocate(SEGMENT_SIZE, 16));

	if (const char* why = read(&_num_entries, 4))
		return why;
	if (stream_left() < NUM_PROPERTY_SLOTS * 8ull)
		return "it is too short for its property names";
	// The property names are not needed, since next() only ever picks a variant whose mask is 0.
	if (const char* why = skip(NUM_PROPERTY_SLOTS * 8ull))
		return why;
	// Every entry has a table pair and a record of at least its head after the table.
	if (_num_entries > stream_left() / (16 + RECORD_HEAD_SIZE))
		return eprintf("its entry count %u runs past the end of the bundle", _num_entries);
	// An entry needs at least 16 + 24 = 40 stream bytes, so with 400 bytes left a count of 11 has
	// already been refused and this loop cannot grow `resources` without bound.
	for (uint32_t i = 0; i < _num_entries; ++i) {
		uint64_t pair[2];
		if (const char* why = read(pair, 16))
			return why;
		resources.push_back(ResourceLocator(IdString64(pair[0]), IdString64(pair[1])));
	}
	return nullptr;
}

const char* CheckedBundleReader::next(const ResourceLocator& expected, Array<char>* data)
{
	if (_records_read >= _num_entries)
		return "a record is read past the table of contents";
	++_records_read;
	if (stream_left() < RECORD_HEAD_SIZE)
		return eprintf("the record of %s %s runs past the end of the bundle", expected.type.to_id_hex(),
		               expected.name.to_id_hex());
	uint64_t pair[2];
	uint32_t counts[2];
	if (const char* why = read(pair, 16))
		return why;
	if (const char* why = read(counts, 8))
		return why;
	// The record repeats the ids of its table entry, so a caller that passes entries out of order
	// gets this message too.
	if (pair[0] != expected.type.id() || pair[1] != expected.name.id())
		return eprintf("its records are not in the order of its table of contents at %s %s",
		               expected.type.to_id_hex(), expected.name.to_id_hex());
	uint32_t num_variants = counts[0];
	if (data)
		data->clear();
	// No variants means a deleted record: it has no data to pass over, and `data` stays empty.
	if (num_variants == 0)
		return nullptr;
	if (num_variants > stream_left() / VARIANT_SIZE)
		return eprintf("the variant count %u of %s %s runs past the end of the bundle", num_variants,
		               expected.type.to_id_hex(), expected.name.to_id_hex());
	// Variant data lies back to back after the variant table, so offsets are running sums. With
	// sizes 100, 40 and 60 and mask 0 on the second, chosen_offset is 100, chosen_size 40 and
	// total 200: skip 100, read 40, skip 60. The sums are 64-bit so that 32-bit sizes cannot wrap
	// them.
	uint64_t total = 0, chosen_offset = 0, chosen_size = 0;
	bool found = false;
	for (uint32_t i = 0; i < num_variants; ++i) {
		char variant[VARIANT_SIZE];
		if (const char* why = read(variant, VARIANT_SIZE))
			return why;
		uint32_t size = u32_at(variant + 4);
		if (!found && u32_at(variant) == 0) {
			found = true;
			chosen_offset = total;
			chosen_size = size;
		}
		total += size;
	}
	if (total > stream_left())
		return eprintf("the variant sizes of %s %s run past the end of the bundle", expected.type.to_id_hex(),
		               expected.name.to_id_hex());
	// A record that is only checked may lack a variant without properties; that is an error only
	// when its data is wanted.
	if (!data)
		return skip(total);
	if (!found)
		return eprintf("%s %s has no variant without properties", expected.type.to_id_hex(),
		               expected.name.to_id_hex());
	if (const char* why = skip(chosen_offset))
		return why;
	if (const char* why = read_into(*data, chosen_size))
		return why;
	// Leaves the position at the head of the next record, where the following next() starts.
	return skip(total - chosen_offset - chosen_size);
}

const char* CheckedBundleReader::finish()
{
	if (_records_read < _num_entries)
		return "its records end before its table of contents";
	// Skipping still inflates, so damage in segments after the last record is found here.
	if (const char* why = skip(stream_left()))
		return why;
	if (file_left() != 0)
		return eprintf("%llu bytes follow its last segment", static_cast<unsigned long long>(file_left()));
	return nullptr;
}

// Replaces the current segment with the next one. In the file each is a 4-byte size followed by
// that many bytes; a size equal to SEGMENT_SIZE marks a stored one. Both size checks come before
// the read, as the buffers hold SEGMENT_SIZE bytes.
const char* CheckedBundleReader::next_segment()
{
	if (_produced >= _stream_size)
		return "a read runs past the end of the bundle";
	if (file_left() < 4)
		return "it is truncated";
	uint32_t size = 0;
	_file & size;
	if (size > SEGMENT_SIZE)
		return eprintf("a segment size of %u is larger than %u", size, SEGMENT_SIZE);
	if (size > file_left())
		return "it is truncated";
	// A stored segment is read straight into place.
	char* in = size == SEGMENT_SIZE ? _segment : _compressed;
	_file.read(in, size);
	uint32_t expected = SegmentInflater::expected_size(_stream_size, _produced);
	if (_inflater.decompress(in, size, _segment, expected) != SegmentInflater::OK)
		return "a segment does not inflate to its size";
	_produced += expected;
	_segment_size = expected;
	_segment_at = 0;
	return nullptr;
}

// Copies n bytes across as many segments as needed: with 4 bytes left in the segment and n = 10 it
// copies 4, loads the next segment and copies 6. A null destination moves on without copying. The
// check against stream_left() keeps _position from passing _stream_size, so that subtraction never
// wraps.
const char* CheckedBundleReader::read(void* destination, uint64_t n)
{
	if (n > stream_left())
		return "a read runs past the end of the bundle";
	char* out = static_cast<char*>(destination);
	while (n > 0) {
		// Also true before the first read, when both are 0, which is how the first segment gets
		// loaded.
		if (_segment_at == _segment_size) {
			if (const char* why = next_segment())
				return why;
		}
		uint32_t step = _segment_size - _segment_at;
		if (step > n)
			step = static_cast<uint32_t>(n);
		if (out) {
			memcpy(out, _segment + _segment_at, step);
			out += step;
		}
		_segment_at += step;
		_position += step;
		n -= step;
	}
	return nullptr;
}

const char* CheckedBundleReader::skip(uint64_t n) { return read(nullptr, n); }

// Appends to `data`, which next() has cleared beforehand. On failure the part read so far stays in
// it.
const char* CheckedBundleReader::read_into(Array<char>& data, uint64_t n)
{
	if (n > stream_left() || n > 0x7fffffffu)
		return "a read runs past the end of the bundle";
	// Grown a segment at a time: a size claimed by a broken file allocates no
	// more than the file really holds.
	while (n > 0) {
		uint64_t step = n < SEGMENT_SIZE ? n : SEGMENT_SIZE;
		unsigned at = data.size();
		data.resize(at + static_cast<unsigned>(step));
		if (const char* why = read(data.begin() + at, step))
			return why;
		n -= step;
	}
	return nullptr;
}

}  // namespace kelvaron

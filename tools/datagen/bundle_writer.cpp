/*
 * Turns resource records into the two files of a bundle. The records are first laid out as one
 * plain byte stream, which is then cut into blocks that are compressed or stored behind a version
 * word. Stream data goes uncompressed into the companion file, and the main file holds only
 * offsets into it. Both files must therefore walk records and variants in the same order.
 */
#include "tools/datagen/bundle_writer.h"

#include <cstdio>
#include <zlib.h>

namespace datagen {

namespace bundle_writer_internal {

Bytes zlib_segment(const uint8_t* data, size_t size, int level)
{
	// compressBound gives the worst-case size; compress2 then replaces it with the real one, to
	// which the buffer is cut.
	uLongf out_size = compressBound(static_cast<uLong>(size));
	Bytes out(out_size);
	compress2(out.data(), &out_size, data, static_cast<uLong>(size), level);
	out.resize(out_size);
	return out;
}

}  // namespace bundle_writer_internal

using namespace bundle_writer_internal;

Bytes bundle_stream(const BundleContents& contents)
{
	Bytes s;
	put_u32(s, static_cast<uint32_t>(contents.records.size()));
	// The table has a fixed 32 entries: missing slots become 0 and slots past the 32nd are not
	// written.
	for (size_t i = 0; i < 32; ++i)
		put_u64(s, i < contents.property_slots.size() ? contents.property_slots[i] : 0);
	for (const ResourceRecord& r : contents.records) {
		put_u64(s, r.type);
		put_u64(s, r.name);
	}
	// Stream data of all records is laid out one after the other in the companion.
	uint32_t stream_offset = 0;
	for (const ResourceRecord& r : contents.records) {
		put_u64(s, r.type);
		put_u64(s, r.name);
		put_u32(s, static_cast<uint32_t>(r.variants.size()));
		// This is where the record's first variant starts in the companion. If the first record
		// has streams of 10 and 20 bytes, the second record gets 30.
		put_u32(s, stream_offset);
		for (const Variant& v : r.variants) {
			put_u32(s, v.property_mask);
			put_u32(s, static_cast<uint32_t>(v.data.size()));
			put_u32(s, static_cast<uint32_t>(v.stream.size()));
			stream_offset += static_cast<uint32_t>(v.stream.size());
		}
		// Variant data follows only after the headers of all the record's variants.
		for (const Variant& v : r.variants)
			put_bytes(s, v.data);
	}
	return s;
}

Bytes compress_segments(const Bytes& raw, SegmentMode mode, int zlib_level, const BundleFaults& faults)
{
	Bytes out;
	put_u64(out, faults.uncompressed_size ? *faults.uncompressed_size : raw.size());
	bool first = true;
	// 100000 bytes give blocks of 65536 and 34464; empty input gives just the size field.
	for (size_t at = 0; at < raw.size(); at += SEGMENT_SIZE) {
		size_t n = raw.size() - at < SEGMENT_SIZE ? raw.size() - at : SEGMENT_SIZE;
		Bytes segment;
		bool stored = false;
		if (mode == SegmentMode::STORED) {
			stored = true;
		} else {
			size_t zn = n;
			if (first && faults.short_first_segment && zn > 16)
				zn -= 16;
			segment = zlib_segment(raw.data() + at, zn, zlib_level);
			// Only a full block may fall back to stored form here; a short last block stays a zlib
			// stream even if it grew.
			if (mode == SegmentMode::AUTOMATIC && n == SEGMENT_SIZE && segment.size() >= SEGMENT_SIZE)
				stored = true;
		}
		if (stored) {
			segment.assign(raw.begin() + at, raw.begin() + at + n);
			segment.resize(SEGMENT_SIZE, 0);
		}
		// A stored segment has a size word of exactly 65536, since it was padded to that length.
		uint32_t size_word = static_cast<uint32_t>(segment.size());
		if (first && faults.segment_size_of_first)
			size_word = *faults.segment_size_of_first;
		put_u32(out, size_word);
		put_bytes(out, segment);
		first = false;
	}
	return out;
}

BundleFiles write_bundle(const BundleContents& contents, SegmentMode mode, const BundleFaults& faults)
{
	BundleFiles files;
	put_u32(files.bundle, faults.version ? *faults.version : BUNDLE_VERSION);
	put_bytes(files.bundle, compress_segments(bundle_stream(contents), mode, 6, faults));
	for (const ResourceRecord& r : contents.records)
		for (const Variant& v : r.variants)
			put_bytes(files.stream, v.stream);
	// Fault offsets count from the start of the file, version word included, and those past the
	// end do nothing. The flip comes before the cut, so its offset refers to the full file.
	if (faults.flip_byte && *faults.flip_byte < files.bundle.size())
		files.bundle[*faults.flip_byte] ^= 0xff;
	if (faults.truncate_at && *faults.truncate_at < files.bundle.size())
		files.bundle.resize(*faults.truncate_at);
	return files;
}

std::string bundle_name(uint64_t package_id)
{
	char buf[17];
	snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(package_id));
	return buf;
}

std::string stream_name(const std::string& bundle) { return bundle + ".stream"; }
std::string patch_name(const std::string& bundle, int patch) { return bundle + ".patch_" + std::to_string(patch); }

}  // namespace datagen

#pragma once
// Writes bundles: the versioned, segment-compressed container holding a table of
// contents and resource records with property variants, plus the ".stream"
// companion. Fault knobs make broken files for the reader's error paths.

#include "tools/datagen/bytes.h"

#include <optional>
#include <string>

namespace datagen {

constexpr uint32_t BUNDLE_VERSION = 0xF0000004u;
constexpr uint32_t SEGMENT_SIZE = 65536;

struct Variant {
	uint32_t property_mask = 0;
	Bytes data;
	Bytes stream;
};

struct ResourceRecord {
	uint64_t type = 0;
	uint64_t name = 0;
	// No variants: the record marks the resource as deleted.
	std::vector<Variant> variants;
};

struct BundleContents {
	// Up to 32 slots; 0 is an empty slot. A variant's mask bit j names the j-th
	// non-empty slot.
	std::vector<uint64_t> property_slots;
	std::vector<ResourceRecord> records;
};

enum class SegmentMode {
	// zlib where it makes a segment smaller, stored otherwise.
	AUTOMATIC,
	// Every segment stored; a short last block is padded to 64 KiB.
	STORED,
	// Every segment a zlib stream.
	ZLIB,
};

struct BundleFaults {
	std::optional<uint32_t> version;           // written in place of the right version
	std::optional<size_t> truncate_at;         // the file ends after this many bytes
	std::optional<size_t> flip_byte;           // this byte of the file is inverted
	std::optional<uint32_t> segment_size_of_first;  // the first segment's size word
	bool short_first_segment = false;          // the first zlib segment inflates to less than 64 KiB
	std::optional<uint64_t> uncompressed_size; // written in place of the true size
};

struct BundleFiles {
	Bytes bundle;
	Bytes stream;
};

// The decompressed stream: header, property slots, table of contents, records.
Bytes bundle_stream(const BundleContents& contents);
// The segment container (u64 size, then segments) of `raw`.
Bytes compress_segments(const Bytes& raw, SegmentMode mode, int zlib_level = 6, const BundleFaults& faults = {});
BundleFiles write_bundle(const BundleContents& contents, SegmentMode mode = SegmentMode::AUTOMATIC,
                         const BundleFaults& faults = {});

// File names: the package id as 16 lower-case hex digits; ".stream"; ".patch_%i".
std::string bundle_name(uint64_t package_id);
std::string stream_name(const std::string& bundle);
std::string patch_name(const std::string& bundle, int patch);

}  // namespace datagen

#pragma once
// Writes loose compiled data: the index "exploded_database.db", the data files
// "data/%02x/%016llx" and the "modified_files/<version>" records.

#include "tools/datagen/bytes.h"

#include <optional>
#include <string>

namespace datagen {

struct LooseEntry {
	uint64_t type = 0;
	uint64_t name = 0;
	uint32_t property_mask = 0;
	uint64_t file = 0;
	uint64_t stream = 0;
};

struct LooseIndex {
	uint32_t version = 5;  // 4 has no refresh version
	std::vector<LooseEntry> entries;
	std::vector<uint64_t> properties;
	uint32_t refresh_version = 0;
	// Entries are written in ascending order unless this is set.
	bool keep_order = false;
	std::optional<size_t> truncate_at;
};

Bytes write_index(const LooseIndex& index);
std::string data_path(uint64_t file);
Bytes write_modified_files(const std::vector<std::string>& files, uint32_t record_version = 0);

// A resource to place in a loose directory: its variants become data files.
struct LooseResource {
	uint64_t type = 0;
	uint64_t name = 0;
	struct Variant {
		uint32_t property_mask = 0;
		Bytes data;
		std::optional<Bytes> stream;
	};
	std::vector<Variant> variants;
};

struct LooseDatabase {
	uint32_t version = 5;
	uint32_t refresh_version = 0;
	std::vector<uint64_t> properties;
	std::vector<LooseResource> resources;
};

// The index entry of one variant: its data file, and its stream file when it
// has a stream, named by loose_file_number.
LooseEntry loose_entry(const LooseResource& r, const LooseResource::Variant& v);

// Writes the index and every data file under `root`; file numbers are derived
// from the type, name and mask. False when a file cannot be written.
bool write_loose_database(const std::string& root, const LooseDatabase& db);
uint64_t loose_file_number(uint64_t type, uint64_t name, uint32_t mask, bool stream);

}  // namespace datagen

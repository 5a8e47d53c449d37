/*
 * Puts loose compiled data on disk. write_loose_database turns each variant into an index entry
 * with loose_entry, stores its bytes at the path data_path derives from the entry's number, and
 * collects the entries in a LooseIndex that write_index serialises. The index is written last,
 * after the data it points to.
 */
#include "tools/datagen/loose_database_writer.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace datagen {

Bytes write_index(const LooseIndex& index)
{
	// The sort works on a copy because the order in the file must not disturb the caller's index.
	std::vector<LooseEntry> entries = index.entries;
	if (!index.keep_order) {
		std::sort(entries.begin(), entries.end(), [](const LooseEntry& a, const LooseEntry& b) {
			return std::tie(a.type, a.name, a.property_mask, a.file, a.stream) <
			       std::tie(b.type, b.name, b.property_mask, b.file, b.stream);
		});
	}
	Bytes out;
	put_u32(out, index.version);
	put_u32(out, static_cast<uint32_t>(entries.size()));
	for (const LooseEntry& e : entries) {
		put_u64(out, e.type);
		put_u64(out, e.name);
		put_u32(out, e.property_mask);
		put_u64(out, e.file);
		put_u64(out, e.stream);
	}
	put_u32(out, static_cast<uint32_t>(index.properties.size()));
	for (uint64_t p : index.properties)
		put_u64(out, p);
	if (index.version == 5)
		put_u32(out, index.refresh_version);
	// A limit at or past the end changes nothing; resize here can only shorten.
	if (index.truncate_at && *index.truncate_at < out.size())
		out.resize(*index.truncate_at);
	return out;
}

std::string data_path(uint64_t file)
{
	char buf[32];
	// The top byte names the directory: 0x0102030405060708 gives "data/01/0102030405060708".
	snprintf(buf, sizeof(buf), "data/%02x/%016llx", static_cast<unsigned>(file >> 56),
	         static_cast<unsigned long long>(file));
	return buf;
}

Bytes write_modified_files(const std::vector<std::string>& files, uint32_t record_version)
{
	Bytes out;
	put_u32(out, record_version);
	put_u32(out, static_cast<uint32_t>(files.size()));
	for (const std::string& f : files)
		put_string(out, f);
	return out;
}

uint64_t loose_file_number(uint64_t type, uint64_t name, uint32_t mask, bool stream)
{
	// The stream flag sits below the shifted mask, so mask 3 hashes as 6 for data and 7 for a
	// stream. Widening first keeps the mask's bit 31.
	uint64_t key[3] = {type, name, (uint64_t(mask) << 1) | (stream ? 1u : 0u)};
	uint64_t n = murmur_hash_64(key, sizeof(key));
	// 0 is what an entry without a stream holds, so a hash of 0 becomes 1.
	return n ? n : 1;
}

LooseEntry loose_entry(const LooseResource& r, const LooseResource::Variant& v)
{
	LooseEntry e;
	e.type = r.type;
	e.name = r.name;
	e.property_mask = v.property_mask;
	e.file = loose_file_number(r.type, r.name, v.property_mask, false);
	if (v.stream)
		e.stream = loose_file_number(r.type, r.name, v.property_mask, true);
	return e;
}

bool write_loose_database(const std::string& root, const LooseDatabase& db)
{
	LooseIndex index;
	index.version = db.version;
	index.refresh_version = db.refresh_version;
	index.properties = db.properties;
	for (const LooseResource& r : db.resources) {
		for (const LooseResource::Variant& v : r.variants) {
			LooseEntry e = loose_entry(r, v);
			if (!write_file(root + "/" + data_path(e.file), v.data))
				return false;
			if (v.stream) {
				if (!write_file(root + "/" + data_path(e.stream), *v.stream))
					return false;
			}
			index.entries.push_back(e);
		}
	}
	return write_file(root + "/exploded_database.db", write_index(index));
}

}  // namespace datagen

/*
 * Brings a loose resource database on disk in line with a list of resources, rewriting only data
 * files whose bytes differ. update_loose_database reads the old index, writes the data, then the
 * list of changed resources, then the new index, and deletes unused data last. That order means
 * the index is replaced only after the data it names has been written.
 */
#include "tools/datagen/loose_database_update.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

namespace datagen {

namespace {

// Without a readable index, present stays false, which keeps a first build from reporting every
// resource as changed.
struct PreviousIndex {
	bool present = false;
	uint32_t refresh_version = 0;
	std::vector<LooseEntry> entries;
};

bool read_bytes(const std::string& path, Bytes& out)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	return !in.bad();
}

// The writer's own reading of the index it wrote before, independent of the
// engine's reader. Anything it cannot read counts as no index.
PreviousIndex read_previous_index(const std::string& root)
{
	PreviousIndex previous;
	Bytes b;
	if (!read_bytes(root + "/exploded_database.db", b))
		return previous;
	size_t at = 0;
	auto u32 = [&](uint32_t& v) {
		// The position never passes the end of the buffer, so this unsigned subtraction cannot
		// wrap.
		if (b.size() - at < 4)
			return false;
		v = uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
		at += 4;
		return true;
	};
	auto u64 = [&](uint64_t& v) {
		uint32_t lo, hi;
		if (!u32(lo) || !u32(hi))
			return false;
		v = uint64_t(hi) << 32 | lo;
		return true;
	};
	uint32_t version = 0, count = 0;
	// An entry takes 8 + 8 + 4 + 8 + 8 = 36 bytes. Checking the count against the bytes left stops
	// a damaged index from causing a huge allocation.
	if (!u32(version) || (version != 4 && version != 5) || !u32(count) || (b.size() - at) / 36 < count)
		return previous;
	previous.entries.resize(count);
	for (LooseEntry& e : previous.entries)
		if (!u64(e.type) || !u64(e.name) || !u32(e.property_mask) || !u64(e.file) || !u64(e.stream))
			return PreviousIndex();
	uint32_t properties = 0;
	if (!u32(properties) || (b.size() - at) / 8 < properties)
		return PreviousIndex();
	at += size_t(properties) * 8;
	// Version 4 has no such field, so its refresh version stays 0.
	if (version == 5 && !u32(previous.refresh_version))
		return PreviousIndex();
	previous.present = true;
	return previous;
}

// Writes the whole file under a temporary name first: a reader never meets a
// file that is only partly written.
bool replace_file(const std::string& path, const Bytes& data)
{
	std::string temporary = path + ".partial";
	if (!write_file(temporary, data))
		return false;
	std::error_code ec;
	std::filesystem::rename(temporary, path, ec);
	return !ec;
}

bool same_file_content(const std::string& path, const Bytes& data)
{
	Bytes old;
	return read_bytes(path, old) && old == data;
}

}  // namespace

bool update_loose_database(const std::string& root, const std::vector<NamedLooseResource>& resources,
                           LooseUpdate& update, std::string& error)
{
	PreviousIndex previous = read_previous_index(root);
	std::set<std::tuple<uint64_t, uint64_t>> known;
	for (const LooseEntry& e : previous.entries)
		known.insert({e.type, e.name});

	LooseIndex index;
	update = LooseUpdate();
	std::set<uint64_t> files;
	for (const NamedLooseResource& named : resources) {
		const LooseResource& r = named.resource;
		// A resource missing from the old index counts as changed even if its data files already
		// match.
		bool changed = previous.present && !known.count({r.type, r.name});
		for (const LooseResource::Variant& v : r.variants) {
			LooseEntry e = loose_entry(r, v);
			struct Part {
				uint64_t file;
				const Bytes* data;
			};
			std::vector<Part> parts = {{e.file, &v.data}};
			if (v.stream)
				parts.push_back({e.stream, &*v.stream});
			for (const Part& part : parts) {
				std::string path = root + "/" + data_path(part.file);
				// Recorded before the comparison, so unchanged files are also protected from the
				// removal at the end.
				files.insert(part.file);
				// A file that is missing or unreadable compares as different and is written.
				if (same_file_content(path, *part.data))
					continue;
				changed = changed || previous.present;
				if (!replace_file(path, *part.data)) {
					error = "cannot write " + path;
					return false;
				}
			}
			index.entries.push_back(e);
		}
		if (changed)
			update.changed.push_back(named.file);
	}

	update.refresh_version = previous.refresh_version;
	// With changes, version 7 becomes 8 and the list goes to modified_files/8. Without them the
	// number stays and no list is written, though the index still is.
	if (!update.changed.empty()) {
		update.refresh_version = previous.refresh_version + 1;
		std::string record = root + "/modified_files/" + std::to_string(update.refresh_version);
		if (!replace_file(record, write_modified_files(update.changed))) {
			error = "cannot write " + record;
			return false;
		}
	}
	index.refresh_version = update.refresh_version;
	std::string index_path = root + "/exploded_database.db";
	if (!replace_file(index_path, write_index(index))) {
		error = "cannot write " + index_path;
		return false;
	}
	// Data that no entry names any more; removed after the index stopped naming it.
	for (const LooseEntry& e : previous.entries) {
		for (uint64_t file : {e.file, e.stream}) {
			// A file of 0 is skipped, and a file still used by another entry is kept. A failed
			// removal is ignored, since the new index no longer refers to that data.
			if (file != 0 && !files.count(file)) {
				std::error_code ec;
				std::filesystem::remove(root + "/" + data_path(file), ec);
			}
		}
	}
	return true;
}

}  // namespace datagen

/*
 * Hashes the keys, sorts the entries by hash and writes an index of offsets followed by the texts.
 */
#include "tools/datagen/strings_writer.h"

#include <algorithm>

namespace datagen {

Bytes strings_resource(const std::vector<std::pair<std::string, std::string>>& entries)
{
	std::vector<std::pair<uint32_t, std::string>> sorted;
	for (const auto& [key, text] : entries)
		sorted.push_back({id32(key), text});
	// Pairs compare by id, then by text, so entries that share an id are all kept, in text order.
	std::sort(sorted.begin(), sorted.end());
	Bytes out;
	put_u32(out, 0);
	put_u32(out, static_cast<uint32_t>(sorted.size()));
	std::string texts;
	// Two entries put the first text at 8 + 16 = 24.
	const uint32_t first = 8 + 8 * static_cast<uint32_t>(sorted.size());
	for (const auto& [id, text] : sorted) {
		put_u32(out, id);
		put_u32(out, first + static_cast<uint32_t>(texts.size()));
		texts += text;
		texts.push_back('\0');
	}
	out.insert(out.end(), texts.begin(), texts.end());
	return out;
}

}  // namespace datagen

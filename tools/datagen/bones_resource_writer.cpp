/*
 * Builds the resource in one pass over each list, writing the LOD counts as given, without
 * checking them against the number of names.
 */
#include "tools/datagen/bones_resource_writer.h"

namespace datagen {

Bytes bones_resource(const std::vector<std::string>& names, const std::vector<uint32_t>& lod_bone_counts)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(names.size()));
	put_u32(out, static_cast<uint32_t>(lod_bone_counts.size()));
	for (const std::string& name : names)
		put_u32(out, id32(name));
	for (uint32_t count : lod_bone_counts)
		put_u32(out, count);
	// The extra byte is the terminator that c_str() guarantees.
	for (const std::string& name : names)
		put_bytes(out, name.c_str(), name.size() + 1);
	return out;
}

}  // namespace datagen

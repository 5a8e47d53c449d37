/*
 * Writes field by field rather than copying the struct, so a kind takes five 4-byte values
 * whatever the compiler's layout; two kinds give 56 bytes.
 */
#include "tools/datagen/decal_database_writer.h"

namespace datagen {

Bytes decal_database_file(const std::vector<DecalKindRecord>& kinds, uint64_t materials, uint32_t version)
{
	Bytes out;
	put_u32(out, version);
	put_u32(out, static_cast<uint32_t>(kinds.size()));
	for (const DecalKindRecord& k : kinds) {
		put_u32(out, k.name);
		put_u32(out, k.material_name);
		put_u32(out, k.pool_size);
		put_f32(out, k.sustain);
		put_f32(out, k.release);
	}
	put_u64(out, materials);
	return out;
}

}  // namespace datagen

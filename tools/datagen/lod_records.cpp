/*
 * Writes one LOD object as a record of variable length, with a count ahead of the steps and of
 * each step's meshes.
 */
#include "tools/datagen/lod_records.h"

namespace datagen {

Bytes lod_object_record(const LODObjectRecord& r)
{
	Bytes out;
	put_u32(out, r.name);
	// The cast keeps the bits, so node -1 is written as 0xFFFFFFFF.
	put_u32(out, static_cast<uint32_t>(r.node));
	put_u32(out, static_cast<uint32_t>(r.steps.size()));
	for (const LODStepRecord& s : r.steps) {
		put_f32(out, s.upper);
		put_f32(out, s.lower);
		put_u32(out, static_cast<uint32_t>(s.meshes.size()));
		for (uint32_t m : s.meshes)
			put_u32(out, m);
	}
	for (float v : r.min)
		put_f32(out, v);
	for (float v : r.max)
		put_f32(out, v);
	put_f32(out, r.radius);
	put_u32(out, r.flags);
	return out;
}

}  // namespace datagen

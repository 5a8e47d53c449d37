// Terrain records of unit resources from outside: the input is either the
// record itself or the makings of a well-formed one (layers, contexts, a
// quadtree) with some of its bytes then overwritten. Whatever reads is walked
// as the renderer walks it, from a camera above the terrain, with the
// engine's assertions reporting and returning.

#include "application/terrain/terrain_data.h"
#include "application/terrain/terrain_patch_selection.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/terrain_records.h"

#include <cstdint>

using namespace kelvaron;

namespace {

datagen::Bytes made_from(fuzz::ByteChoices& in)
{
	datagen::TerrainRecord r;
	r.nodes = datagen::terrain_quadtree(in.next(4), static_cast<float>(in.next(100)));
	for (uint32_t i = 0, n = in.next(18); i < n; ++i) {
		datagen::TerrainLayerRecord l;
		l.type = in.next(2);
		l.materials = {in.next(0), in.next(0), 0, 0};
		l.n_units = {in.next(5), 0, 0, 0};
		l.contexts.resize(in.next(10));
		for (auto& c : l.contexts)
			c.name = in.next(4);
		r.layers.push_back(l);
	}
	r.height_data.resize(in.next(64));
	datagen::Bytes out = datagen::terrain_record(r);
	fuzz::overwrite_some(out, in, 5);
	return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes = fuzz::record_bytes(data, size, made_from);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	TerrainData d(a);
	d.serialize(archive);
	if (d.nodes.empty())
		return 0;
	// A camera 300 above the centre looking down, a perspective of about 70 degrees.
	Matrix4x4I vp;
	vp.x = vector4i(1.4f, 0, 0, 0);
	vp.y = vector4i(0, 0, 1.0f, 1.0f);
	vp.z = vector4i(0, 1.4f, 0, 0);
	vp.t = vector4i(0, 0, -1.0f, 300.0f);
	terrain::Patches patches(a);
	const CameraFrustum::Plane near_plane{{0, 0, -1}, -299.5f};
	const float w = d.bounding_volume.max.x - d.bounding_volume.min.x;
	const float h = d.bounding_volume.max.y - d.bounding_volume.min.y;
	terrain::select_nodes(&patches, d.nodes.begin(), 0, {0, 0, 0}, {w, h}, 0, vp, {0, 0, 0}, near_plane, w);
	return 0;
}

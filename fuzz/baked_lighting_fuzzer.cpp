// "baked_lighting" resources from outside: the input is either the resource
// itself or the makings of a well-formed one (units of vertex and texture
// meshes) with some of its bytes then overwritten, so that the checks past the
// counts are reached too. What loads is mapped onto vertex-lit meshes and
// unmapped again, with the engine's assertions reporting and returning.

#include "application/rendering/baked_light_world.h"
#include "application/rendering/baked_lighting_resource.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/mesh_object.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/baked_lighting_writer.h"

#include <cstdint>

using namespace kelvaron;

namespace {

void init()
{
	static bool done = false;
	if (done)
		return;
	fuzz::init_once();
	fuzz::reports_return();
	error_internal::set_console_wait_time(0.0f);
	fuzz::resource_manager_without_data();
	done = true;
}

const uint32_t MESH_NAMES[] = {datagen::id32("a"), datagen::id32("b")};

datagen::Bytes made_from(fuzz::ByteChoices& in)
{
	using namespace datagen;
	BakedLightingRecord r;
	for (uint32_t u = 0, n = in.next(3); u < n; ++u) {
		BakedUnitRecord unit{in.next(3), {}};
		for (uint32_t m = 0, k = in.next(4); m < k; ++m) {
			if (in.next(2) == 0) {
				unit.meshes.push_back(baked_vertex_mesh(MESH_NAMES[in.next(2)], in.next(8), in.next(9)));
			} else {
				BakedMeshRecord t;
				t.name = MESH_NAMES[in.next(2)];
				t.type = BAKED_TEXTURE_MESH;
				t.textures.resize(in.next(3));
				t.variables.resize(in.next(3));
				unit.meshes.push_back(t);
			}
		}
		r.units.push_back(unit);
	}
	return baked_lighting_file(r);
}

// Every unit id below 3 has vertex-lit meshes "a" (4 vertices) and "b" (7).
struct FuzzMeshes : baked_lighting::MeshLookup {
	FuzzMeshes(StateReflectionInterface& sri)
	    : ga(memory_globals::default_allocator()), gb(memory_globals::default_allocator()),
	      a(memory_globals::default_allocator()), b(memory_globals::default_allocator())
	{
		set_up(ga, a, MESH_NAMES[0], 4, sri);
		set_up(gb, b, MESH_NAMES[1], 7, sri);
	}
	static void set_up(MeshGeometry& g, MeshObject& m, uint32_t name, unsigned vertices, StateReflectionInterface& sri)
	{
		g.vertex_declaration.n_channels = 1;
		g.vertex_declaration.channels[0] = {geometry::VC_COLOR, geometry::CT_UBYTE4, 1, 0, false};
		g.vertex_stream.vertices = vertices;
		m.set_geometry(&g);
		m.set_name(IdString32(name));
		m.sri = &sri;
		m.render_handle = 1;
	}
	MeshObject* find(IdString64 unit, IdString32 mesh) override
	{
		if (unit.id() >= 3)
			return nullptr;
		return mesh == a.name() ? &a : mesh == b.name() ? &b : nullptr;
	}
	MeshGeometry ga, gb;
	MeshObject a, b;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	init();
	Allocator& al = memory_globals::default_allocator();
	datagen::Bytes bytes = fuzz::resource_bytes(data, size, &made_from);
	SharedPtr<InputBuffer> buffer(al.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())),
	                              al);
	InputArchive archive(buffer);
	auto* r = static_cast<BakedLightingResource*>(
	    baked_lighting_resource::load(nullptr, IdString64("fuzz"), archive, al, nullptr));
	{
		StateReflectionStream srs(al);
		StateReflectionInterface sri{&srs};
		FuzzMeshes meshes(sri);
		ResourceManager& rm = fuzz::resource_manager_without_data();
		baked_lighting::manage_mesh_mapping(*r, meshes, 0x05000001u, rm, baked_lighting::MAP);
		baked_lighting::manage_mesh_mapping(*r, meshes, 0x05000001u, rm, baked_lighting::UNMAP);
	}
	baked_lighting_resource::destroy(nullptr, r, al, nullptr);
	return 0;
}

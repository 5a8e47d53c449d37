// LOD object records of unit resources from outside: the input is either the
// record itself or the makings of a well-formed one with some of its bytes
// then overwritten. What reads is checked against a unit of a few meshes as
// the unit resource reader checks it, and a record that passes is built on
// the render side and asked for its meshes, with the engine's assertions
// reporting and returning.

#include "application/rendering/lod_object.h"
#include "application/rendering/render_lod_object.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/lod_records.h"

#include <cstdint>

using namespace kelvaron;

namespace {

constexpr unsigned MESHES = 4;

datagen::Bytes made_from(fuzz::ByteChoices& in)
{
	datagen::LODObjectRecord r;
	r.node = static_cast<int32_t>(in.next(3));
	for (uint32_t i = 0, n = in.next(4); i < n; ++i) {
		datagen::LODStepRecord s;
		s.upper = static_cast<float>(in.next(5)) * 0.25f;
		s.lower = static_cast<float>(in.next(5)) * 0.25f;
		for (uint32_t k = 0, m = in.next(4); k < m; ++k)
			s.meshes.push_back(in.next(MESHES + 1));
		r.steps.push_back(s);
	}
	r.radius = static_cast<float>(in.next(100)) * 0.1f;
	r.flags = in.next(64);
	datagen::Bytes out = datagen::lod_object_record(r);
	fuzz::overwrite_some(out, in, 3);
	return out;
}

class Lookup : public RenderObjectLookup {
public:
	void* lookup_object(Handle) override { return graph; }
	unsigned lookup_id(Handle handle) override { return handle; }
	RenderSceneGraph* graph = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes = fuzz::record_bytes(data, size, made_from);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	LODObjectData d(a);
	d.serialize(archive);
	if (!lod_object::check_meshes(d, MESHES))
		return 0;

	SceneGraph graph(2);
	graph.render_handle = 0;
	MeshObject meshes_storage[MESHES] = {MeshObject(a), MeshObject(a), MeshObject(a), MeshObject(a)};
	Vector<MeshObject*> meshes(a);
	for (unsigned i = 0; i < MESHES; ++i) {
		meshes_storage[i].render_handle = i + 1;
		meshes.push_back(&meshes_storage[i]);
	}
	LODObject lod(d);
	lod.set_scene_graph(graph);
	RenderLODObject render(lod, meshes, a);
	RenderSceneGraph rsg(a, graph);
	Lookup lookup;
	lookup.graph = &rsg;
	render.patch_render_handles(&lookup);
	Matrix4x4I vp;
	set_to_identity_matrix(vp);
	vp.t = vector4i(0, 0, 5, 5);
	Array<unsigned> out(a);
	render.select(&vp, out, 1.0f);
	render.select(&vp, out, 2.0f);
	return 0;
}

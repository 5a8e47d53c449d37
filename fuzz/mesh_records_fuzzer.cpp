// Mesh records of unit resources: a mesh geometry, skin data and a mesh object
// record read in a row through one archive (the mesh object naming the other
// two by the archive's table), then what reads them: vertex lookups, skin
// checks, skinning matrices, and a triangle finder record made of the rest of
// the input, queried when its check passes. Assertions report and return.

#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "engine/geometry/skinning.h"
#include "engine/geometry/triangle_finder.h"
#include "engine/scene/mesh_object.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/bytes.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_returning_once();
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes(data, data + size);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);

	MeshGeometry g(a);
	archive.remember(&g);
	g.serialize(archive);
	SkinData s(a);
	archive.remember(&s);
	s.serialize(archive);
	// The unit resource lets a mesh object name only a geometry (entry 1 here)
	// and a skin (entry 2) before its reader follows them as such; so does this
	// target, which holds one of each.
	uint32_t head[4] = {0, 0, 0, 0};  // name, node, geometry, skin
	const uint64_t at = static_cast<uint64_t>(archive.position());
	if (at + sizeof(head) <= size)
		memcpy(head, data + at, sizeof(head));
	MeshObject m(a);
	if (head[2] <= 1 && (head[3] == 0 || head[3] == 2))
		m.serialize(archive);

	// Whatever was read is whole, or it was refused.
	if (mesh_geometry::check(g) || skin_data::check(s))
		__builtin_trap();
	volatile const char* touch = mesh_geometry::vertex_positions(g);
	if (touch && g.vertex_stream.vertices > 0)
		(void)touch[g.vertex_stream.stride * (g.vertex_stream.vertices - 1)];
	volatile unsigned weights = mesh_geometry::num_skin_weights(g);
	(void)weights;

	// Skinning matrices for every set, with a world matrix per node the skin names.
	const int max_node = skin_data::max_node_index(s);
	if (max_node >= 0 && max_node < 4096) {
		Vector<Matrix4x4> world(a);
		world.resize(unsigned(max_node) + 1);
		for (Matrix4x4& w : world)
			w = matrix4x4_identity();
		std::vector<Matrix4x4> out(s.inv_bind_matrices.size() + 1);
		for (unsigned set = 0; set < s.matrix_index_sets.size(); ++set)
			if (s.matrix_index_sets[set].size() <= s.inv_bind_matrices.size())
				skinning::calc_blend_matrices(out.data(), matrix4x4_identity(), world, s, set);
	}

	// The rest of the input as a triangle finder record, in 4-aligned storage.
	const size_t rest = size - size_t(archive.position() < int64_t(size) ? archive.position() : int64_t(size));
	std::vector<uint32_t> words((rest + 3) / 4 + 1);
	memcpy(words.data(), data + (size - rest), rest);
	const MeshTriangleFinder* f = reinterpret_cast<const MeshTriangleFinder*>(words.data());
	const unsigned triangles = g.index_stream.indices / 3;
	if (!triangle_finder::check(f, rest, triangles)) {
		Array<unsigned> found(a);
		triangle_finder::find(&found, *f, triangle_finder::AABB{{-1, -1, -1}, {1, 1, 1}});
		triangle_finder::find(&found, *f, triangle_finder::AABB{{-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}});
		for (unsigned e : found)
			if (triangle_finder::extract_primitive(e) >= triangles)
				__builtin_trap();
	}
	return 0;
}

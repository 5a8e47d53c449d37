#pragma once
// One drawable mesh of a unit resource: its vertices and triangles with the
// streams and declaration that describe them, the draw ranges into the
// triangles (each with a material slot and a bone set), its bounds, the names
// of its material slots and an optional triangle finder. Owned by the loaded
// resource; mesh objects and skinning hold plain pointers to it.

#include "engine/geometry/bounding_volume.h"
#include "engine/renderer/resources/index_stream.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class RenderResourceContext;
struct MeshTriangleFinder;

struct MeshGeometry {
	// Triangles start .. start + size - 1, that is indices from 3 x start.
	struct BatchRange {
		explicit BatchRange(Allocator&) : material_index(0), start(0), size(0), bone_set(0) {}
		void serialize(InputArchive& a);

		unsigned material_index;  // into materials
		unsigned start;           // first triangle
		unsigned size;            // triangles
		unsigned bone_set;        // into the skin data's matrix index sets
	};

	explicit MeshGeometry(Allocator& a);
	~MeshGeometry();

	// Reads the record: vertex bytes, vertex stream, declaration, index stream,
	// index bytes, batch ranges, bounding volume, material names. The record
	// comes from outside the program, so it is checked (mesh_geometry::check)
	// and a broken one is reported and leaves an empty geometry.
	void serialize(InputArchive& a);

	VertexDeclaration vertex_declaration;
	VertexStream vertex_stream;
	IndexStream index_stream;
	Array<char> vertex_data;
	Array<char> triangle_indices;
	BoundingVolume bounding_volume;
	Vector<DynamicString> materials;
	Vector<BatchRange> batch_ranges;
	// Lies in the unit resource's data; bound by the unit resource, null without.
	const MeshTriangleFinder* triangle_finder;

	// The centres and half sizes of the triangle finder's node boxes and of
	// its entries' triangle boxes, so that a query testing them against a box
	// computes no box centre and reads no vertex of the triangles it misses.
	// Both come in groups of four, nodes 0-3, 4-7, ... and entries 0-3, 4-7,
	// ..., each group GROUP_FLOATS floats: the four centres' x, then their y
	// and z, then the four half sizes' x, y and z. Over them, coarse boxes in
	// the same layout, each holding BLOCK entries' boxes or a run of up to
	// four groups of leaves, widened so that a box those boxes' test finds
	// overlapping always meets the coarse one under the coarse test: a thin
	// segment then passes over most blocks and runs with one test for four.
	// Made by the first such query (the decal queries, main thread only),
	// again when the finder is another one; dropped when the geometry is read
	// or cleared.
	struct TriangleBoxes {
		static constexpr unsigned GROUP = 4;
		static constexpr unsigned GROUP_FLOATS = 6 * GROUP;
		static constexpr unsigned BLOCK = 4 * GROUP;
		explicit TriangleBoxes(Allocator& a)
		    : finder(nullptr), nodes(a), leaf_groups(a), leaf_runs(a), run_of_group(a), boxes(a), blocks(a)
		{
		}
		void clear()
		{
			finder = nullptr;
			nodes.clear();
			leaf_groups.clear();
			leaf_runs.clear();
			run_of_group.clear();
			boxes.clear();
			blocks.clear();
		}
		const MeshTriangleFinder* finder;
		Array<float> nodes;
		// For each whole group of nodes, 0 when one of the four is an inner
		// node; else, as a walk then goes through them in order whichever it
		// finds overlapping, the number of groups (2-4) of the run of leaves
		// starting there, or 1 where no run starts.
		Array<unsigned char> leaf_groups;
		// The runs' coarse boxes, and for the group starting a run its index.
		Array<float> leaf_runs;
		Array<unsigned> run_of_group;
		Array<float> boxes;
		// The coarse boxes of entries 0-15, 16-31, ...
		Array<float> blocks;
	};
	mutable TriangleBoxes triangle_boxes;

	MeshGeometry(const MeshGeometry&) = delete;
	MeshGeometry& operator=(const MeshGeometry&) = delete;
};

namespace mesh_geometry {

// Null when the geometry is whole, else what is wrong with it: vertex bytes
// fewer than vertices x stride, a declaration wider than the stride, index
// bytes fewer than the indices, an index naming no vertex, a batch range past
// the triangles or naming no material slot.
const char* check(const MeshGeometry& g);
// Drops everything the geometry holds (streams describe no data afterwards).
void clear(MeshGeometry& g);

// Points the streams at the geometry's arrays and, with a context, allocates
// the vertex stream, the declaration and the index stream in that order;
// without one the three handles become 0.
void load_render_resources(MeshGeometry* g, RenderResourceContext* rrc);
// Deallocates the three in the same order; nothing without a context.
void unload_render_resources(MeshGeometry* g, RenderResourceContext* rrc);

// The first vertex's position (normal) inside vertex_data, or null when the
// declaration has none; later vertices follow at the stream's stride.
const char* vertex_positions(const MeshGeometry& g);
const char* vertex_normals(const MeshGeometry& g);
// Elements of the first blend-weight channel, 0 without one.
unsigned num_skin_weights(const MeshGeometry& g);

}  // namespace mesh_geometry

}  // namespace kelvaron

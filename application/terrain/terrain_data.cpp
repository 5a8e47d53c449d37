/*
 * Reads a terrain record from an archive and refuses it as a whole when its counts or quadtree do
 * not hold up. serialize reads the fields in file order, checking counts against the bytes left
 * before it sizes arrays or loops, with read_layer handling one layer at a time. A failure clears
 * one running flag that stops the later counted reads. check_nodes then tests the tree's links,
 * and a refused record ends up without nodes, layers or heights.
 */
#include "application/terrain/terrain_data.h"

#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"

#include <cstdio>

namespace kelvaron {

namespace terrain_data_internal {

// The smallest layer in the file: map, resolution, type, four material
// names with their undergrowth, the context count.
constexpr unsigned LAYER_BYTES = 8 + 4 + 4 + 4 * (4 + 4 + 4 * 16) + 4;
// A 4-byte name and four 4-byte material names.
constexpr unsigned CONTEXT_BYTES = 20;

void read_id(InputArchive& a, IdString32& id)
{
	unsigned v = 0;
	a & v;
	id = IdString32(v);
}

void read_id(InputArchive& a, IdString64& id)
{
	unsigned long long v = 0;
	a & v;
	id = IdString64(v);
}

// False once the layer cannot be read whole (it then stops).
bool read_layer(InputArchive& a, TerrainData::Layer& l)
{
	read_id(a, l.map);
	unsigned type = 0;
	a & l.resolution & type;
	l.type = static_cast<TerrainData::Layer::Type>(type);
	for (unsigned i = 0; i < TerrainData::Layer::MAX_MATERIALS; ++i) {
		read_id(a, l.materials[i]);
		TerrainData::Layer::UndergrowthMaterial& u = l.undergrowth_materials[i];
		a & u.n_units;
		// The file stores all four units whatever n_units says, so all are read to keep the
		// archive in step.
		for (TerrainData::Layer::UndergrowthUnit& unit : u.units) {
			read_id(a, unit.resource);
			read_id(a, unit.mesh);
			a & unit.density;
		}
	}
	TerrainData::Layer::SurfaceProperties& sp = l.surface_properties;
	unsigned n = 0;
	a & n;
	if (n > TerrainData::Layer::SurfaceProperties::MAX_CONTEXTS) {
		KV_ASSERT(n <= TerrainData::Layer::SurfaceProperties::MAX_CONTEXTS,
		          "A terrain layer has %u surface-property contexts, at most 8 fit", n);
		return false;
	}
	// num_contexts is set only after this check, so it stays 0 in a layer that is refused here.
	if (!a.check_count(n, CONTEXT_BYTES))
		return false;
	sp.num_contexts = n;
	for (unsigned c = 0; c < n; ++c) {
		read_id(a, sp.contexts[c].name);
		for (IdString32& m : sp.contexts[c].materials)
			read_id(a, m);
	}
	return true;
}

}  // namespace terrain_data_internal

using namespace terrain_data_internal;

TerrainData::TerrainData(Allocator& a)
    : node(), bounding_volume{{0, 0, 0}, {0, 0, 0}, 0.0f}, flags(0), name(), base_material(), nodes(a), n_layers(0),
      height_data(a), _broken(false)
{
}

TerrainData::~TerrainData() {}

const char* terrain_data::check_nodes(const Vector<terrain::Node>& nodes)
{
	// The returned text lives in this buffer: the caller does not free it, and the next failing
	// check on the same thread overwrites it.
	static thread_local char problem[96];
	const unsigned n = nodes.size();
	// Depth of each node below the root; 0xFF until a parent names it.
	Array<uint8_t> depth(nodes.allocator());
	depth.resize(n);
	for (uint8_t& d : depth)
		d = 0xFF;
	if (n > 0)
		depth[0] = 0;
	for (unsigned i = 0; i < n; ++i) {
		if (nodes[i].children[0] == -1)
			continue;
		// Parents come before their children, so a node still unmarked here is unreachable from
		// the root. It counts as level 0; otherwise 0xFF + 1 = 256 would be refused as too deep.
		const unsigned below = depth[i] == 0xFF ? 1 : depth[i] + 1u;
		for (int c : nodes[i].children) {
			// Children after their parent make every walk from the root end;
			// one parent each keeps the walk to one visit per node.
			if (c <= static_cast<int>(i) || c >= static_cast<int>(n)) {
				snprintf(problem, sizeof(problem), "node %u has child %d of %u nodes", i, c, n);
				return problem;
			}
			// Also catches one parent that lists the same child twice.
			if (depth[c] != 0xFF) {
				snprintf(problem, sizeof(problem), "node %d is the child of more than one node", c);
				return problem;
			}
			// Level 32 passes and 33 is refused, so a stored depth never equals the 0xFF marker.
			if (below > terrain_data::MAX_DEPTH) {
				snprintf(problem, sizeof(problem), "node %d lies deeper than %u levels", c, terrain_data::MAX_DEPTH);
				return problem;
			}
			depth[c] = static_cast<uint8_t>(below);
		}
	}
	return nullptr;
}

void TerrainData::serialize(InputArchive& a)
{
	read_id(a, name);
	int node_index = 0;
	a & node_index;
	node.set_index(node_index);
	bounding_volume.serialize(a);
	a & flags;
	unsigned n_nodes = 0;
	a & n_nodes;
	// Checked before the resize, so a corrupt count cannot request a huge array. Each node takes
	// 24 bytes in the file.
	bool complete = a.check_count(n_nodes, sizeof(terrain::Node));
	nodes.resize(complete ? n_nodes : 0);
	for (terrain::Node& nd : nodes) {
		a & nd.height_min & nd.height_max;
		for (int& c : nd.children)
			a & c;
	}
	read_id(a, base_material);
	unsigned layers_in_file = 0;
	if (complete)
		a & layers_in_file;
	if (complete && layers_in_file > MAX_LAYERS) {
		KV_ASSERT(layers_in_file <= MAX_LAYERS, "A terrain has %u layers, at most 16 fit", layers_in_file);
		complete = false;
	}
	// A layer takes at least 308 bytes, so 16 layers need 4928 bytes left.
	complete = complete && a.check_count(layers_in_file, LAYER_BYTES);
	n_layers = 0;
	for (unsigned i = 0; complete && i < layers_in_file; ++i) {
		// Reset first, so nothing from an earlier read survives in the layer. n_layers then grows
		// only once the layer has been read whole.
		layers[i] = Layer();
		complete = read_layer(a, layers[i]);
		if (complete)
			n_layers = i + 1;
	}
	unsigned n_bytes = 0;
	if (complete) {
		a & n_bytes;
		complete = a.check_count(n_bytes, 1);
	}
	height_data.resize(complete ? n_bytes : 0);
	if (!height_data.empty())
		a.read(height_data.begin(), height_data.size());
	// The tree is checked only after a complete read, since a failed one may have left no nodes to
	// judge.
	const char* problem = complete ? terrain_data::check_nodes(nodes) : nullptr;
	if (problem)
		KV_ASSERT(problem == nullptr, "Broken terrain quadtree: %s", problem);
	// The name, bounds and flags keep what was read even in a refused record, so callers must ask
	// broken().
	_broken = !complete || problem;
	if (_broken) {
		// Refused: nothing of it is drawn or looked up.
		nodes.resize(0);
		n_layers = 0;
		height_data.resize(0);
	}
}

}  // namespace kelvaron

#pragma once
// The ice painter: one float of state per vertex of a mesh, frozen and
// cracked by sphere and cone paints, fills, direct sets and time, read back by
// queries and handed unchanged to the GPU as an extra vertex stream through a
// render plug (game/ice_painter_render_plug.h), so that the mesh's material
// shows it. Main thread only; the render side reads the state array when it
// uploads it.
//
// The painter and its render side share the state array, and the last of the
// two to go frees it: no upload reads freed memory, and a painter whose world
// went first (taking the render side with it) keeps its states.

#include "application/world/render_plug_interface.h"
#include "application/world/unit_reference.h"
#include "foundation/collection/array.h"
#include "foundation/math/vector3.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

class Allocator;
class MeshObject;
class WorldRenderInterface;
struct MeshGeometry;

using VertexData = Array<char>;

// The state array with the count of those that read it.
struct SharedVertexData {
	explicit SharedVertexData(Allocator& a) : data(a) {}
	VertexData data;
	std::atomic<unsigned> holders{1};
};

namespace shared_vertex_data {
void hold(SharedVertexData& shared);
// The last holder's release frees it.
void release(SharedVertexData* shared);
}  // namespace shared_vertex_data

namespace ice_painter_state {

// Reads a state text: entries "index|value" joined by ":", each part read as
// its first 19 characters, the text as its first 199,999; calls
// set(data, index, value) for each entry whose index is below num_vertices.
// Entries without "|" and indices outside the mesh are skipped.
void parse(const char* text, unsigned num_vertices, void (*set)(void* data, unsigned index, float value), void* data);

}  // namespace ice_painter_state

class VertexColorManipulator {
public:
	enum LiquidType : uint16_t { LIQUID_TYPE_SOLID = 0, LIQUID_TYPE_ICE = 1, LIQUID_TYPE_WATER = 2 };
	enum : uint32_t { UPDATE_GEOMETRY = 0 };
	static constexpr unsigned MAX_VERTICES = 5000000;
	static constexpr unsigned MAX_CONE_VERTICES = 512;
	static constexpr unsigned STATE_TEXT_SIZE = 200000;
	static constexpr unsigned STATE_PART_LENGTH = 19;

	struct UpdateGeometryPackage {
		uint32_t object_type;
		uint32_t handle;
	};

	struct query_result {
		bool is_valid;
		float val;
		float height;
	};

	// Null when a painter can be made on the mesh, else why not (the texts
	// the constructor asserts).
	static const char* check_mesh(const MeshObject& mesh);

	VertexColorManipulator(Allocator& a, WorldRenderInterface& wri, MeshObject& mesh);
	~VertexColorManipulator();

	void paint(const Vector3& c, float radius, float paint_val);
	void paint_cone(const Vector3& cent, const Vector3& dir, float range, float angle, float paint_val);
	void flood_fill();
	void update(float dt);
	// `count` is the buffer's size on entry and the text's length on return;
	// a buffer too small for "{}" and its NUL gets nothing and count 0.
	void query_state(char* buffer, unsigned& count);
	// Entries "index|value" joined by ":"; indices outside the mesh are ignored.
	void set_state(const char* state);
	// Indices outside the mesh are ignored (the position query answers zero).
	void set_state_for_index(const unsigned& index, const float& value);
	Vector3 query_position_from_index(const unsigned& index) const;
	query_result query_paint_value(const Vector3& c, const float& radius) const;

	MeshObject& mesh() { return _mesh_object; }
	VertexData& vdata() { return _vdata->data; }
	SharedVertexData& shared_vdata() { return *_vdata; }
	unsigned num_vertices() const { return _num_vertices; }
	float state(unsigned i) const { return reinterpret_cast<const float*>(_vdata->data.begin())[i]; }
	bool fading(unsigned i) const { return _fading_indices[i] != 0; }

	float initial_time() const { return _initial_time; }
	void initial_time(float v) { _initial_time = v; }
	float crack_time_scale() const { return _crack_time_scale; }
	void crack_time_scale(float v) { _crack_time_scale = v; }
	float freeze_time_scale() const { return _freeze_time_scale; }
	void freeze_time_scale(float v) { _freeze_time_scale = v; }
	uint16_t type() const { return _type; }
	void type(uint16_t t) { _type = t; }

	// The unit whose mesh is painted, as the script module found it: the
	// painter reads the mesh's node, which goes with the unit.
	UnitReference owner() const { return _owner; }
	void set_owner(UnitReference owner) { _owner = owner; }

	// The world went first and its render side with it: nothing is sent to
	// the render side any more, and the painter no longer names it.
	void forget_world();
	// UPDATE_GEOMETRY packages posted, for tests and statistics.
	unsigned packages_posted() const { return _packages_posted; }

	VertexColorManipulator(const VertexColorManipulator&) = delete;
	VertexColorManipulator& operator=(const VertexColorManipulator&) = delete;

private:
	float* states() { return reinterpret_cast<float*>(_vdata->data.begin()); }
	Vector3 position(unsigned i) const;
	void apply(unsigned i, float v);
	void post_update();

	Allocator& _allocator;
	// Null once the world went.
	WorldRenderInterface* _wri;
	RenderPlugInterface _rpi;
	const MeshGeometry* _geometry;
	unsigned _stride;
	const char* _vertex_bytes;
	const uint16_t* _indices16;
	const uint32_t* _indices32;
	unsigned _position_offset;
	MeshObject& _mesh_object;
	SharedVertexData* _vdata;
	float _initial_time;
	float _crack_time_scale;
	uint16_t _type;
	Array<char> _fading_indices;
	float _freeze_time_scale;
	unsigned _num_vertices;
	unsigned _packages_posted;
	UnitReference _owner = unit_reference::null_reference();
};

}  // namespace kelvaron

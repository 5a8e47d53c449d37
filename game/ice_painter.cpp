/*
 * Keeps one float per mesh vertex and lets paints, fills and time move it, with a fading flag
 * beside each float that tells update which way the vertex is heading. The paints and
 * query_paint_value bring their centre into the mesh's space, ask the triangle finder for nearby
 * triangles and then test each vertex. What a state means hangs on the liquid type: water counts
 * up from 0 when it is painted, solid counts down from 1. post_update tells the render side of a
 * change with a message that carries no states, because both sides read the same array.
 */
#include "game/ice_painter.h"

#include "application/world/world_render_interface.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/triangle_finder.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/mesh_object.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "game/ice_painter_render_plug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvaron {

namespace ice_painter_internal {

// The byte offset of the first channel of the component, or n_channels when none has it.
unsigned lookup_offset(const VertexDeclaration& d, geometry::VertexComponent c, unsigned* channel)
{
	// The offset is the sum of the channel sizes before the one wanted: after a single 12-byte
	// channel the next starts at 12. A miss returns 0, which is also the offset of a first
	// channel, so callers must compare *channel with n_channels.
	unsigned offset = 0;
	for (unsigned i = 0; i < d.n_channels; ++i) {
		if (d.channels[i].component == c) {
			*channel = i;
			return offset;
		}
		offset += geometry::channel_size(d.channels[i].type);
	}
	*channel = d.n_channels;
	return 0;
}

triangle_finder::AABB box(const Vector3& min, const Vector3& max) { return triangle_finder::AABB{min, max}; }

}  // namespace ice_painter_internal

using namespace ice_painter_internal;

const char* VertexColorManipulator::check_mesh(const MeshObject& mesh)
{
	const MeshGeometry* g = mesh.geometry();
	if (!g || !g->triangle_finder)
		return "Mesh lacks triangle finder, enable Queries in Unit Editor";
	unsigned channel = 0;
	const unsigned offset = lookup_offset(g->vertex_declaration, geometry::VC_POSITION, &channel);
	if (channel == g->vertex_declaration.n_channels)
		return "Mesh has no vertex positions";
	const geometry::ChannelType t = g->vertex_declaration.channels[channel].type;
	// Three floats take 12 bytes, so with a stride of 16 an offset of 4 still fits and 5 does not.
	// position() copies those bytes without a check of its own.
	if ((t != geometry::CT_FLOAT3 && t != geometry::CT_FLOAT4) || offset + 12 > g->vertex_stream.stride)
		return "Mesh positions are not three floats";
	if (g->vertex_stream.vertices > MAX_VERTICES)
		return "Mesh has more than 5000000 vertices";
	return nullptr;
}

VertexColorManipulator::VertexColorManipulator(Allocator& a, WorldRenderInterface& wri, MeshObject& mesh)
    : _allocator(a), _wri(&wri), _geometry(mesh.geometry()), _stride(0), _vertex_bytes(nullptr), _indices16(nullptr),
      _indices32(nullptr), _position_offset(0), _mesh_object(mesh), _vdata(nullptr), _initial_time(10.0f),
      _crack_time_scale(1.0f), _type(LIQUID_TYPE_WATER), _fading_indices(a), _freeze_time_scale(1.0f),
      _num_vertices(0), _packages_posted(0)
{
	KV_ASSERT_TEXT(_geometry && _geometry->triangle_finder, "mesh.geometry()->triangle_finder",
	               "Mesh lacks triangle finder, enable Queries in Unit Editor");
	_rpi.create = vcm_plug::create;
	_rpi.destroy = vcm_plug::destroy;
	_rpi.alloc_resources = vcm_plug::alloc_resources;
	_rpi.dealloc_resources = vcm_plug::dealloc_resources;
	_rpi.lookup_render_objects = vcm_plug::lookup_renderables;
	_rpi.render = vcm_plug::render;
	_rpi.update = vcm_plug::update;
	_rpi.culling = vcm_plug::culling;
	// The array lives on its own, so that the render side can keep it after the painter.
	_vdata = a.make_new<SharedVertexData>(a);
	if (_geometry) {
		// A larger mesh is capped here: vertices past MAX_VERTICES get no state, and
		// for_each_vertex drops them by this same count.
		_num_vertices = std::min(_geometry->vertex_stream.vertices, MAX_VERTICES);
		_stride = _geometry->vertex_stream.stride;
		_vertex_bytes = _geometry->vertex_data.begin();
		if (_geometry->index_stream.format == IndexStream::INDEX32)
			_indices32 = reinterpret_cast<const uint32_t*>(_geometry->triangle_indices.begin());
		else
			_indices16 = reinterpret_cast<const uint16_t*>(_geometry->triangle_indices.begin());
		unsigned channel = 0;
		_position_offset = lookup_offset(_geometry->vertex_declaration, geometry::VC_POSITION, &channel);
		KV_ASSERT_TEXT(channel != _geometry->vertex_declaration.n_channels, "c!=n_channels",
		               "Vertex component %u not found", static_cast<unsigned>(geometry::VC_POSITION));
	}
	// Four chars per vertex: the array is typed as bytes for the vertex stream but read as floats
	// through states(). Zero bytes read as 0.0, so each vertex starts at state 0.
	_vdata->data.resize(4 * _num_vertices);
	if (_num_vertices)
		memset(_vdata->data.begin(), 0, _vdata->data.size());
	_fading_indices.resize(_num_vertices);
	if (_num_vertices)
		memset(_fading_indices.begin(), 0, _num_vertices);
	// Comes last, because vcm_plug::create takes this painter as its user data and builds the
	// stream from the vertex count and state array set above.
	_wri->create(_rpi, this);
}

VertexColorManipulator::~VertexColorManipulator()
{
	// After forget_world the render side has gone with its world and must not be destroyed again;
	// the painter's own hold on the array is released either way.
	if (_wri)
		_wri->destroy(_rpi);
	shared_vertex_data::release(_vdata);
}

void VertexColorManipulator::forget_world()
{
	_wri = nullptr;
	_rpi.sri = nullptr;
	_rpi.render_handle = RenderStateObject::NOT_INITIALIZED;
}

namespace shared_vertex_data {

void hold(SharedVertexData& shared) { shared.holders.fetch_add(1, std::memory_order_relaxed); }

void release(SharedVertexData* shared)
{
	// fetch_sub returns the count before the subtraction, so 1 marks the last holder: with painter
	// and render side the count goes 2, 1, 0 and the second release frees. Acquire-release order
	// makes the other holder's accesses happen before the delete.
	if (shared->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
		shared->data.allocator().make_delete(shared);
}

}  // namespace shared_vertex_data

Vector3 VertexColorManipulator::position(unsigned i) const
{
	Vector3 p;
	memcpy(&p, _vertex_bytes + static_cast<size_t>(i) * _stride + _position_offset, sizeof(p));
	return p;
}

// Turns a paint value into a start state and a direction, which update then carries on over time.
// Ice matches neither branch and takes no paint. paint can hand the same vertex over several
// times; for water a repeat changes nothing more: from 0 with v 1, the first call sets 0.001 and
// the flag, the second only sets the flag again.
void VertexColorManipulator::apply(unsigned i, float v)
{
	float& s = states()[i];
	char& f = _fading_indices[i];
	if (_type == LIQUID_TYPE_WATER) {
		if (s < 0.001f && v > 0.0f) {
			f = 1;
			// update skips water at 0, so freezing has to start a little above it.
			s = 0.001f;
		} else if (v <= 0.0f && s >= 1.0f) {
			f = 0;
			// Below 1, so that update wears it down at the crack scale at once; above 1 it would
			// first count down the time still left.
			s = 0.9f;
		} else {
			f = v > 0.0f;
		}
	} else if (_type == LIQUID_TYPE_SOLID) {
		if (s >= 0.999f && v < 0.0f) {
			f = 1;
			s = 0.999f;
		} else if (v >= 0.999f && s < 0.001f) {
			f = 0;
			s = 0.001f;
		} else {
			f = v < 1.0f;
		}
	}
}

// Calls f(vertex) for the three vertices of every triangle the finder gives for the box.
template <class F>
void for_each_vertex(const MeshGeometry& g, const uint16_t* i16, const uint32_t* i32, unsigned num_vertices,
                     const triangle_finder::AABB& box, F f)
{
	// f runs once per triangle corner, so a vertex shared by four found triangles comes four
	// times; a caller that needs it once must keep track itself, as paint_cone does.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> found(ta);
	triangle_finder::find(&found, *g.triangle_finder, box);
	const unsigned n_indices = g.index_stream.indices;
	for (unsigned entry : found) {
		const unsigned t = triangle_finder::extract_primitive(entry);
		// Skips a triangle whose last index would lie past the index array: with 12 indices,
		// triangle 3 ends at 11 and passes, triangle 4 ends at 14 and is dropped.
		if (3u * t + 2u >= n_indices)
			continue;
		for (unsigned k = 0; k < 3; ++k) {
			const unsigned v = i32 ? i32[3 * t + k] : i16[3 * t + k];
			if (v < num_vertices)
				f(v);
		}
	}
}

void VertexColorManipulator::paint(const Vector3& c, float radius, float paint_val)
{
	if (!_num_vertices)
		return;
	const Vector3 centre = transform(inverse(_mesh_object.world()), c);
	const Vector3 r{radius, radius, radius};
	for_each_vertex(*_geometry, _indices16, _indices32, _num_vertices, box(centre - r, centre + r), [&](unsigned v) {
		const Vector3 d = position(v) - centre;
		// The box lets in more than the sphere: with radius 2, an offset of (1.5, 1.5, 0) lies
		// inside the box, but its squared length 4.5 is above 4.
		if (dot(d, d) <= radius * radius)
			apply(v, paint_val);
	});
}

void VertexColorManipulator::paint_cone(const Vector3& cent, const Vector3& dir, float range, float angle,
                                        float paint_val)
{
	if (dir.x == 0.0f || dir.y == 0.0f || paint_val == 0.0f || !_num_vertices)
		return;
	const Matrix4x4 inv = inverse(_mesh_object.world());
	const Vector3 centre = transform(inv, cent);
	const Vector3 direction = transform_without_translation(inv, dir);
	const float cos_angle = cosf(angle);
	const Vector3 up{0, 0, 1};
	const Vector3 e1 = rotate(quaternion(up, -angle / 2.0f), direction) * range;
	const Vector3 e2 = rotate(quaternion(up, angle / 2.0f), direction) * range;
	Vector3 lo{std::min({centre.x, centre.x + e1.x, centre.x + e2.x}), std::min({centre.y, centre.y + e1.y, centre.y + e2.y}),
	           -50.0f};
	Vector3 hi{std::max({centre.x, centre.x + e1.x, centre.x + e2.x}), std::max({centre.y, centre.y + e1.y, centre.y + e2.y}),
	           50.0f};
	if ((e1.x < 0.0f) != (e2.x < 0.0f))
		hi.x = std::max(hi.x, centre.x + range), lo.x = std::min(lo.x, centre.x + range);
	if ((e1.y < 0.0f) != (e2.y < 0.0f))
		hi.y = std::max(hi.y, centre.y + range), lo.y = std::min(lo.y, centre.y + range);
	unsigned painted[MAX_CONE_VERTICES];
	unsigned n = 0;
	for_each_vertex(*_geometry, _indices16, _indices32, _num_vertices, box(lo, hi), [&](unsigned v) {
		for (unsigned i = 0; i < n; ++i)
			if (painted[i] == v)
				return;
		const Vector3 d = position(v) - centre;
		const float d2 = dot(d, d);
		if (!(d2 < range * range))
			return;
		const float len = sqrtf(d2);
		// A vertex at the centre itself has no direction to compare and would mean a division by
		// zero, so it is painted without the angle test.
		if (len >= 0.000001f && dot(d / len, direction) < cos_angle)
			return;
		apply(v, paint_val);
		painted[n++] = v;
		if (n == MAX_CONE_VERTICES) {
			logging::warning("IcePainter", "Maximum number of painted vertices (%d) reached!", MAX_CONE_VERTICES);
			n = MAX_CONE_VERTICES - 1;
		}
	});
	post_update();
}

void VertexColorManipulator::flood_fill()
{
	// Ice is turned away here, as the choice of range below has only two ways and would treat it
	// as solid.
	if (!_num_vertices || _type == LIQUID_TYPE_ICE)
		return;
	const BoundingVolume& bv = _geometry->bounding_volume;
	float* s = states();
	for_each_vertex(*_geometry, _indices16, _indices32, _num_vertices, box(bv.min, bv.max), [&](unsigned v) {
		s[v] += 1.0f;
		s[v] = _type == LIQUID_TYPE_WATER ? std::clamp(s[v], 0.0f, _initial_time) : std::clamp(s[v], -_initial_time, 1.0f);
	});
}

// Moves each vertex one step in the direction its flag gives. Water with the default settings and
// dt 0.5: a freshly painted 0.001 goes to 0.501, then 1.001 crosses 1 and jumps to 10. From there
// it loses plain dt, 18 updates down to 1, and after that dt times the crack scale until it rests
// at 0.
void VertexColorManipulator::update(float dt)
{
	const unsigned n = _num_vertices;
	if (n == 0)
		return;
	float* states_ = states();
	float sum = 0.0f;
	for (unsigned i = 0; i < n; ++i) {
		float& s = states_[i];
		char& f = _fading_indices[i];
		sum += s;
		if (_type == LIQUID_TYPE_WATER && s > 0.0f) {
			if (f) {
				s += dt * _freeze_time_scale;
				if (s >= 1.0f) {
					s = _initial_time;
					f = 0;
				}
			} else {
				const float step = s > 1.0f ? dt : dt * _crack_time_scale;
				s = std::clamp(s - step, 0.0f, _initial_time);
			}
		} else if (_type == LIQUID_TYPE_SOLID && s < 1.0f) {
			if (f) {
				s -= dt * _freeze_time_scale;
				if (s <= 0.0f) {
					// The mirror of water: crossing 0 downwards jumps to the far end, -10 by
					// default, and the cleared flag lets the state climb back towards 1.
					s = -_initial_time;
					f = 0;
				}
			} else {
				const float step = s < 0.0f ? dt : dt * _freeze_time_scale;
				s = std::clamp(s + step, -_initial_time, 1.0f);
			}
		}
	}
	if (sum > 0.001f)
		post_update();
}

void VertexColorManipulator::post_update()
{
	++_packages_posted;
	if (_rpi.render_handle == RenderStateObject::NOT_INITIALIZED || !_rpi.sri || !_rpi.sri->srs)
		return;
	UpdateGeometryPackage* p;
	_rpi.sri->srs->create_package_stream().alloc_message(UPDATE_GEOMETRY, &p, 0, 4);
	p->object_type = RenderPlugInterface::TYPE;
	p->handle = _rpi.render_handle;
}

void VertexColorManipulator::query_state(char* buffer, unsigned& count)
{
	post_update();
	const unsigned size = count;
	count = 0;
	// Room for "{}" and the NUL at the least.
	if (!buffer || size < 3) {
		if (buffer && size)
			buffer[0] = 0;
		return;
	}
	// Entries read index=value with a comma after each, the last included, as in {3=1.0,7=0.5,}.
	// This is not the index|value form that set_state reads.
	unsigned at = 0;
	buffer[at++] = '{';
	const float* s = states();
	if (_type != LIQUID_TYPE_ICE) {
		char entry[48];
		for (unsigned i = 0; i < _num_vertices; ++i) {
			const bool listed = _type == LIQUID_TYPE_WATER ? s[i] > 0.0f : s[i] < 1.0f;
			if (!listed)
				continue;
			// An entry goes in whole or ends the list. With size 10, a first entry of 6 characters
			// needs 1 + 6 + 2 = 9 and fits; a second one would need 7 + 6 + 2 = 15 and does not.
			const int n = snprintf(entry, sizeof(entry), "%d=%.1f,", static_cast<int>(i), s[i]);
			// The closing brace and the NUL must still fit.
			if (n < 0 || at + static_cast<unsigned>(n) + 2 > size)
				break;
			memcpy(buffer + at, entry, n);
			at += static_cast<unsigned>(n);
		}
	}
	buffer[at++] = '}';
	buffer[at] = 0;
	count = at;
}

void VertexColorManipulator::set_state(const char* state)
{
	// The lambda captures nothing, so it passes as a plain function pointer and gets the painter
	// back through data. It writes unchecked because parse has already compared the index with
	// _num_vertices. The fading flags stay as they were, so update carries a new value on in the
	// old direction.
	ice_painter_state::parse(
	    state, _num_vertices,
	    [](void* self, unsigned index, float value) { static_cast<VertexColorManipulator*>(self)->states()[index] = value; },
	    this);
}

namespace ice_painter_state {

void parse(const char* text, unsigned num_vertices, void (*set)(void* data, unsigned index, float value), void* data)
{
	using V = VertexColorManipulator;
	if (!text)
		return;
	const size_t length = strnlen(text, V::STATE_TEXT_SIZE);
	// Text past the working buffer is not read: the entries end where it ends.
	const char* end = text + std::min<size_t>(length, V::STATE_TEXT_SIZE - 1);
	const char* p = text;
	while (p < end) {
		const char* entry_end = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(end - p)));
		if (!entry_end)
			entry_end = end;
		const char* bar = static_cast<const char*>(memchr(p, '|', static_cast<size_t>(entry_end - p)));
		if (bar) {
			// Zeroed and one longer than the most that is copied, so strtol and atof find a
			// terminator and do not read on into the next entry.
			char index_part[V::STATE_PART_LENGTH + 1] = {};
			char value_part[V::STATE_PART_LENGTH + 1] = {};
			memcpy(index_part, p, std::min<size_t>(static_cast<size_t>(bar - p), V::STATE_PART_LENGTH));
			memcpy(value_part, bar + 1, std::min<size_t>(static_cast<size_t>(entry_end - bar - 1), V::STATE_PART_LENGTH));
			const long index = strtol(index_part, nullptr, 10);
			// A value no vertex state can hold is skipped, as an index past the mesh is.
			const float value = static_cast<float>(atof(value_part));
			if (index >= 0 && static_cast<unsigned long>(index) < num_vertices && std::isfinite(value))
				set(data, static_cast<unsigned>(index), value);
		}
		p = entry_end + 1;
	}
}

}  // namespace ice_painter_state

void VertexColorManipulator::set_state_for_index(const unsigned& index, const float& value)
{
	if (index < _num_vertices)
		states()[index] = value;
}

Vector3 VertexColorManipulator::query_position_from_index(const unsigned& index) const
{
	return index < _num_vertices ? position(index) : Vector3{0, 0, 0};
}

VertexColorManipulator::query_result VertexColorManipulator::query_paint_value(const Vector3& c,
                                                                               const float& radius) const
{
	query_result r{false, 0.0f, 0.0f};
	if (!_num_vertices)
		return r;
	const Matrix4x4& world = _mesh_object.world();
	const Vector3 centre = transform(inverse(world), c);
	const float z_offset = world.v[14];
	unsigned n = 0;
	float value = 0.0f, height = 0.0f;
	const float* s = reinterpret_cast<const float*>(_vdata->data.begin());
	for_each_vertex(*_geometry, _indices16, _indices32, _num_vertices,
	                box(Vector3{centre.x - radius, centre.y - radius, centre.z - 50.0f},
	                    Vector3{centre.x + radius, centre.y + radius, centre.z + 50.0f}),
	                [&](unsigned v) {
		                const Vector3 p = position(v);
		                const Vector3 d = p - centre;
		                if (dot(d, d) > radius * radius)
			                return;
		                ++n;
		                value += s[v];
		                height += transform(world, p).z + z_offset;
	                });
	// With no vertex in reach n is 0, and is_valid stays false instead of dividing by it.
	if (n) {
		r.is_valid = true;
		r.val = value / static_cast<float>(n);
		r.height = height / static_cast<float>(n);
	}
	return r;
}

}  // namespace kelvaron

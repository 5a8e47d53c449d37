/*
 * Builds a system's clouds and visualizers by walking the effect's packed resource, then steps
 * them through time and hands them to the renderer. An update simulates the clouds in order while
 * their simulators append to one byte buffer. Only after the last cloud does handle_events read
 * that buffer, so no cloud gains particles during the loop. Emissions go back into the clouds;
 * everything else is copied to the external stream under its lock, because that stream is shared.
 * The render side reads what the last update left: clouds, box and age. Before destruction,
 * dealloc_resources has to release what the billboards hold.
 */
#include "application/particle/particle_system.h"

#include "application/particle/light_visualizer.h"
#include "application/particle/collision.h"
#include "application/particle/particle_events.h"
#include "application/particle/particle_system_events.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/line_object_shapes.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "foundation/collection/stream.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <atomic>
#include <cstring>

namespace kelvaron {

namespace particle_system_internal {

using particle_system_resource::read;

constexpr float MAX_ADVANCE_TIME = 10.0f;
constexpr float ADVANCE_STEP = 1.0f / 30.0f;
constexpr unsigned MAX_ADVANCE_STEPS = 50;
// 2^-16, a power of two, so stepping a depth within [0, 1] by it keeps neighbouring visualizers
// distinct in a float.
constexpr float BILLBOARD_EPSILON = 1.0f / 65536.0f;
constexpr unsigned BOX_COLOR = 0xFFFFFFFFu;

// Folds together the draws of the systems created so far with random seeds: a chain at 5 and a
// draw of 3 give 6, and a following draw of 1 gives 7.
unsigned seed_chain_value = 0;
std::atomic<bool> debug_draw_on{false};

// A NaN fails both comparisons and comes out as 0, so the result is in [0, 1] for any input.
float clamp01(float v) { return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }

// The bytes of an internal record after its type word, when they are all there.
template <class T>
bool take_event(const char*& p, const char* end, T& out)
{
	// The remaining length is compared before anything is copied, and p stays where it was on
	// failure.
	if (static_cast<size_t>(end - p) < sizeof(T))
		return false;
	// Copied rather than read in place, since a record follows a 4-byte type word and may not be
	// aligned for its own fields.
	memcpy(static_cast<void*>(&out), p, sizeof(T));
	p += sizeof(T);
	return true;
}

// The size excludes the type word in front of the record. The default branch stands for meshes
// alone: the constructor leaves its loop on an unknown type before asking for a size.
unsigned used_bytes_of_visualizer(unsigned type, const char* record)
{
	switch (type) {
	case BILLBOARD_VISUALIZER:
		return read<unsigned>(record + offsetof(BillboardVisualizerResource, used_bytes));
	case LIGHT_VISUALIZER:
		return read<unsigned>(record + offsetof(LightVisualizerResource, used_bytes));
	default:
		return read<unsigned>(record + offsetof(MeshVisualizerResource, used_bytes));
	}
}

}  // namespace particle_system_internal

using namespace particle_system_internal;

uint32_t ParticleSystem::TYPE = RenderObject::NOT_INITIALIZED;

namespace particle_system_globals {
unsigned& seed_chain() { return seed_chain_value; }
}  // namespace particle_system_globals

namespace particle_global {
// Relaxed order is enough, as the flag stands alone and publishes no other data.
bool debug_drawing() { return debug_draw_on.load(std::memory_order_relaxed); }
void set_debug_drawing(bool on) { debug_draw_on.store(on, std::memory_order_relaxed); }
}  // namespace particle_global

// Walks two nested lists of variable-sized records, clouds and then each cloud's visualizers. Each
// visualizer is given a reference to its cloud, which therefore has to outlive it.
ParticleSystem::ParticleSystem(Allocator& a, const ParticleSystemResource& resource, const Matrix4x4& tm, unsigned id,
                               RenderResourceContext* rrc, RenderMaterialIndex* material_index,
                               RenderWorld* render_world, EventStream& external_events,
                               CriticalSection& external_events_cs, const RenderMeshDatabase& mesh_database,
                               const CollisionCache& collision_cache, IdString64 name)
    : _allocator(a), _resource(resource), _orientation(tm), _velocity{0.0f, 0.0f, 0.0f}, _id(id), _clouds(a),
      _billboards(a), _lights(a), _meshes(a), _age(0.0f), _random(0), _num_particles(0), _emitting(true),
      _render_material_index(material_index), _external_events(external_events),
      _external_events_cs(external_events_cs), _variables(a), _bones(nullptr), _num_bones(0),
      _min(vector4i(0.0f, 0.0f, 0.0f, 1.0f)), _max(vector4i(0.0f, 0.0f, 0.0f, 1.0f)), _collision_cache(collision_cache),
      _name(name)
{
	KV_ASSERT_TEXT(resource.version == particle_system_resource::VERSION,
	               "resource.version == particle_system_resource::VERSION",
	               "Particle system resource version mismatch, expected %i, found %i",
	               static_cast<int>(particle_system_resource::VERSION), static_cast<int>(resource.version));
	// Nothing past the version can be read with this layout, so the system stays without clouds
	// and stops emitting, which makes done() true at once.
	if (resource.version != particle_system_resource::VERSION) {
		_emitting = false;
		return;
	}
	// Without this flag the generator keeps its starting seed of 0, so such an effect draws the
	// same sequence each time it is played.
	if (resource.use_random_seed) {
		const unsigned s = global_random().next();
		seed_chain_value ^= s;
		_random.set_seed(seed_chain_value);
	}

	_variables.resize(resource.num_variables);
	if (resource.num_variables)
		memcpy(static_cast<void*>(_variables.begin()), particle_system_resource::variable_values(resource),
		       sizeof(Vector3) * resource.num_variables);

	const char* record = particle_system_resource::first_cloud(resource);
	for (unsigned i = 0; i < resource.num_clouds; ++i) {
		Cloud* c = cloud::make(a, record);
		_clouds.push_back(c);
		const char* v = record + c->resource.visualizer_offset;
		for (unsigned k = 0; k < c->resource.num_visualizers; ++k) {
			// A list entry is a type word and then the record: with used_bytes of 100, the next
			// type word is 104 bytes further on.
			const unsigned type = read<unsigned>(v);
			if (type == BILLBOARD_VISUALIZER)
				_billboards.push_back(
				    a.make_new<BillboardVisualizer>(v + 4, a, *c, rrc, material_index, render_world, name));
			else if (type == LIGHT_VISUALIZER)
				_lights.push_back(a.make_new<LightVisualizer>(v + 4, a, *c));
			else if (type == MESH_VISUALIZER)
				_meshes.push_back(a.make_new<MeshVisualizer>(v + 4, a, render_world, mesh_database, *c));
			else {
				// The record's size cannot be told: the rest of this list is not read.
				KV_ERROR("Bad visualizer");
				// Leaves this cloud's visualizers only. The next cloud is still found, because its
				// position comes from the cloud's own used_bytes and not from v.
				break;
			}
			v += 4 + used_bytes_of_visualizer(type, v + 4);
		}
		record += c->resource.used_bytes;
	}
}

// Order matters: grid records are voided while the clouds' state still exists, then the
// visualizers go, and the clouds they refer to go last.
ParticleSystem::~ParticleSystem()
{
	// The game side may not have taken this frame's sample records yet: their
	// grids live in the clouds about to be freed.
	{
		CriticalSectionHolder hold(_external_events_cs);
		for (Cloud* c : _clouds)
			particle_events::forget_grids(_external_events, cloud::simulator_data(*c),
			                              cloud::simulator_data(*c) + c->resource.simulator_runtime_data_size);
	}
	for (BillboardVisualizer* b : _billboards)
		_allocator.make_delete(b);
	for (LightVisualizer* l : _lights)
		_allocator.make_delete(l);
	for (MeshVisualizer* m : _meshes)
		_allocator.make_delete(m);
	for (Cloud* c : _clouds)
		cloud::destroy(_allocator, c);
}

float ParticleSystem::relative_age() const
{
	// An effect of no length is at its end at once.
	if (!(_resource.life_time > 0.0f))
		return 1.0f;
	return clamp01(_age / _resource.life_time);
}

void ParticleSystem::update(float dt)
{
	// The allocator is declared before the array, so the array gives its memory back before the
	// allocator is destroyed.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<char> events(ta);
	update(dt, events);
}

// Ages the system first, so the simulators see the age at the end of the step. Particles emitted
// by handle_events at the end enter the count and the box only at the next update.
void ParticleSystem::update(float dt, Array<char>& events)
{
	events.clear();
	_num_particles = 0;
	_age += dt;
	// Passing the end only stops emission; living particles are simulated on until done() finds
	// none left. An age exactly equal to the life time still emits.
	if (_age > _resource.life_time)
		_emitting = false;
	const float rel = relative_age();
	for (unsigned i = 0; i < _clouds.size(); ++i) {
		Cloud& c = *_clouds[i];
		cloud::simulate(c, i, dt, rel, _age, _orientation, _velocity, events, _variables, _random, _collision_cache);
		_num_particles += c.n;
		// The first cloud replaces the box instead of growing it, so last frame's extent does not
		// linger.
		if (i == 0) {
			_min = c.min;
			_max = c.max;
		} else {
			_min = min(_min, c.min);
			_max = max(_max, c.max);
		}
	}
	if (!events.empty())
		handle_events(events);
}

// Reads type word after type word, each case moving p past its record. A case that succeeds uses
// continue; a break means failure, except for padding, which is sorted out below the switch.
bool ParticleSystem::handle_events(const Array<char>& events)
{
	const char* p = events.begin();
	const char* end = events.end();
	// An empty array may have a null begin. Fewer than four bytes left at the end are ignored and
	// still count as success.
	while (p && end - p >= 4) {
		const unsigned type = read<unsigned>(p);
		p += 4;
		switch (type) {
		case PAD_EVENT:
			break;
		case EMIT_EVENT: {
			EmitEvent e(0, {}, {}, 0);
			if (!take_event(p, end, e))
				break;
			// The record has been consumed by now, so an emission that is refused does not disturb
			// the reading of the next event.
			if (_emitting && e.cloud < _clouds.size())
				cloud::emit(*_clouds[e.cloud], _orientation, e.pos, e.vel, e.n, _random, _bones, _num_bones, _variables);
			continue;
		}
		case SAMPLE_COLLISION_EVENT: {
			SampleCollisionEvent e(nullptr, 0.0f);
			if (!take_event(p, end, e))
				break;
			CriticalSectionHolder hold(_external_events_cs);
			event::push(_external_events, ExternalSampleParticleCollisionEvent{e.grid, e.z});
			continue;
		}
		case DEBUG_LINES_EVENT: {
			unsigned count = 0;
			// The product is taken in 64 bits: a count of 178956971 needs 4294967304 bytes, which
			// would wrap to 8 in 32 bits and pass the test.
			if (!take_event(p, end, count) || static_cast<uint64_t>(end - p) < 24ull * count)
				break;
			// Held until the segments are written too, so that no other holder of the lock can
			// push a record between the header and its data.
			CriticalSectionHolder hold(_external_events_cs);
			event::push(_external_events, ExternalDebugLinesEvent{count}, 24 * count);
			for (unsigned i = 0; i < 2 * count; ++i, p += sizeof(Vector3))
				stream::pack_bytes(_external_events, p, sizeof(Vector3));
			continue;
		}
		case QUERY_COLLISION_EVENT: {
			QueryCollisionEvent e(0, 0, {}, {});
			if (!take_event(p, end, e))
				break;
			CriticalSectionHolder hold(_external_events_cs);
			event::push(_external_events, ExternalQueryCollisionEvent{_id, e.cloud, e.particle, 0, e.pos, e.vel});
			continue;
		}
		case QUERY_VECTOR_FIELD_EVENT: {
			QueryVectorFieldEvent e(0, 0, IdString32(), {}, {}, 0);
			if (!take_event(p, end, e) || static_cast<uint64_t>(end - p) < 16ull * e.n)
				break;
			CriticalSectionHolder hold(_external_events_cs);
			// The positions follow the header under the same hold of the lock, and the size passed
			// here must match the bytes packed next.
			event::push(_external_events,
			            ExternalQueryVectorFieldEvent{_id, e.cloud, e.channel, e.vector_field, e.min, e.max, e.n}, 16 * e.n);
			stream::pack_bytes(_external_events, p, 16 * e.n);
			p += 16 * e.n;
			continue;
		}
		default:
			break;
		}
		if (type == PAD_EVENT)
			continue;
		// An unknown type, or a record cut short: its size cannot be told, so
		// nothing after it can be read.
		KV_ERROR("Bad event");
		return false;
	}
	return true;
}

// For t = 12 the age gains 2 s at once, and the other 10 s, about 300 steps of 1/30 s, are run as
// 50 steps of 0.2 s. The excess is added first, so the steps run at the later age and may find
// emission already over.
void ParticleSystem::advance_time(float t)
{
	if (!(t > 0.0f))
		return;
	if (t > MAX_ADVANCE_TIME) {
		_age += t - MAX_ADVANCE_TIME;
		t = MAX_ADVANCE_TIME;
	}
	// Truncates, so t = 0.05 runs a single step and a t shorter than one step runs none.
	unsigned steps = static_cast<unsigned>(t / ADVANCE_STEP);
	float step = ADVANCE_STEP;
	if (steps > MAX_ADVANCE_STEPS) {
		step = t / MAX_ADVANCE_STEPS;
		steps = MAX_ADVANCE_STEPS;
	}
	for (unsigned i = 0; i < steps; ++i)
		update(step);
}

void ParticleSystem::set_variable(unsigned index, const Vector3& value)
{
	// The index is tested again below, so nothing is written out of bounds where execution carries
	// on past the assertion.
	KV_ASSERT_TEXT(index < _variables.size(), "index < _variables.size()", "Particle variable index out of range");
	if (index < _variables.size())
		_variables[index] = value;
}

// Names are stored as a table of 4-byte ids in the same order as the values, so the result indexes
// _variables directly. The first of two equal names wins, and NONE is an index set_variable
// refuses.
unsigned ParticleSystem::find_variable(const ParticleSystemResource& resource, IdString32 name)
{
	const char* names = particle_system_resource::variable_names(resource);
	for (unsigned i = 0; i < resource.num_variables; ++i)
		if (read<unsigned>(names + 4 * i) == name.id())
			return i;
	return particle_system_resource::NONE;
}

void ParticleSystem::set_collision_plane(unsigned c, unsigned particle_index, unsigned particle_id, const QueryResult& qr)
{
	// Replies come from outside, so the cloud index is checked here. qr.hit is not read:
	// query_collision fills a miss with a zero normal and offset, and these are passed on as they
	// are.
	if (_age == 0.0f || c >= _clouds.size())
		return;
	cloud::set_collision_plane(*_clouds[c], particle_index, particle_id, qr.normal, qr.offset);
}

// Treats p as untrusted: alignment and bounds are established before the record is read through
// it, and its contents are compared last.
CollisionGrid* ParticleSystem::collision_grid_at(const void* p, unsigned cells)
{
	const char* at = static_cast<const char*>(p);
	if (reinterpret_cast<uintptr_t>(p) % alignof(CollisionGrid) != 0)
		return nullptr;
	for (Cloud* c : _clouds) {
		char* begin = cloud::simulator_data(*c);
		char* end = begin + c->resource.simulator_runtime_data_size;
		// The size is cast to a signed type so that an address beyond end, which gives a negative
		// difference, is rejected instead of turning into a huge unsigned number.
		if (at < begin || end - at < static_cast<ptrdiff_t>(sizeof(CollisionGrid)))
			continue;
		// A grid made here has its heights right behind its record, all in the state.
		CollisionGrid* g = reinterpret_cast<CollisionGrid*>(const_cast<char*>(at));
		// With a 24-byte record and 4 cells a side, 24 + 4 * 16 = 88 bytes must remain from p to
		// the end of the state. A mismatch returns null at once, since p lies in this cloud's
		// state and no other's.
		if (g->cells != cells || g->z != reinterpret_cast<float*>(g + 1) ||
		    uint64_t(end - at) < sizeof(CollisionGrid) + 4ull * cells * cells)
			return nullptr;
		return g;
	}
	return nullptr;
}

void ParticleSystem::set_channel(unsigned c, unsigned channel, unsigned n, const Vector4I* values)
{
	if (c < _clouds.size())
		cloud::set_channel(*_clouds[c], channel, n, values);
}

// Starts one epsilon per billboard above the system's own depth. With three billboards, 50 units
// from the near plane and a far range of 100, they draw at 0.5 plus 3, 2 and 1 epsilons, so the
// last is still above 0.5.
float ParticleSystem::first_billboard_depth(const Vector3& near_normal, float near_d, float far_range) const
{
	const Vector3& p = translation(_orientation);
	const float depth = clamp01((dot(p, near_normal) - near_d) / far_range);
	return clamp01(depth + BILLBOARD_EPSILON * static_cast<float>(_billboards.size()));
}

// Steps through the same depths as an unshadowed render(), so the two have to change together. out
// needs room for num_billboards() floats.
void ParticleSystem::billboard_depths(const Vector3& near_normal, float near_d, float far_range, float* out) const
{
	float depth = first_billboard_depth(near_normal, near_d, far_range);
	for (unsigned i = 0; i < _billboards.size(); ++i) {
		out[i] = depth;
		depth = clamp01(depth - BILLBOARD_EPSILON);
	}
}

void ParticleSystem::render(RenderContext* rc, RenderCamera* lod_camera, RenderCamera* view_camera,
                            RenderDevice& device, RenderResourceSet& rrs, uint64_t sort_key,
                            const shader_helper::ExternalVariableBinder* esc, bool shadow_casting)
{
	const CameraFrustum::Plane& near_plane = view_camera->frustum().planes[CameraFrustum::NEAR_PLANE];
	float depth = first_billboard_depth(near_plane.n, near_plane.d, view_camera->camera_data().far_range);
	const float rel = relative_age();
	const Matrix4x4& camera_tm = lod_camera->world();
	for (BillboardVisualizer* b : _billboards) {
		// Skipped before the depth is lowered, so in a shadow pass the billboards that are drawn
		// take consecutive depths.
		if (shadow_casting && b->cloud().resource.casts_shadows == 0)
			continue;
		b->update(rc, rel, camera_tm, sort_key);
		b->render(rc, view_camera, device, rrs, depth, sort_key, esc);
		depth = clamp01(depth - BILLBOARD_EPSILON);
	}
	for (MeshVisualizer* m : _meshes) {
		if (shadow_casting && m->cloud().resource.casts_shadows == 0)
			continue;
		m->update(rel, camera_tm);
		m->render(rc, view_camera, device, rrs, sort_key, esc);
	}
}

void ParticleSystem::write_lights(Vector<RenderLight>& lights)
{
	const float rel = relative_age();
	// No camera is passed in here, so the visualizers are given an identity pose in its place.
	const Matrix4x4 camera_tm = matrix4x4_identity();
	for (LightVisualizer* l : _lights)
		l->write(rel, camera_tm, lights);
}

// Only billboards are told of the new index; mesh visualizers were made without one.
void ParticleSystem::set_render_material_index(RenderResourceContext* rrc, RenderMaterialIndex* material_index)
{
	for (BillboardVisualizer* b : _billboards)
		b->set_render_material_index(rrc, material_index);
	_render_material_index = material_index;
}

// The visualizer objects stay alive here and are deleted by the destructor, which has no render
// context to release resources with.
void ParticleSystem::dealloc_resources(RenderResourceContext* rrc)
{
	for (BillboardVisualizer* b : _billboards)
		b->destroy(rrc);
}

void ParticleSystem::debug_draw(LineObject& lines)
{
	for (Cloud* c : _clouds)
		cloud::debug_draw(*c, lines);
	// The rotation stays identity because the box is aligned to the world axes. A minimum of -1
	// and a maximum of 3 give a centre of 1 and a half extent of 2.
	Matrix4x4 pose = matrix4x4_identity();
	const Vector3 centre = vector3(multiply(add(_min, _max), 0.5f));
	set_translation(pose, centre);
	line_object::box(lines, BOX_COLOR, pose, vector3(multiply(subtract(_max, _min), 0.5f)));
}

}  // namespace kelvaron

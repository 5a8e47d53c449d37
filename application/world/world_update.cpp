// The world's update: animations first, then the scene (transforms of moving
// and linked units in jobs, the physics step, reflection of the changed nodes
// to the render side, the per-world services, debug lines, events and flow).

#include "application/world/world.h"

#include "application/flow/flow_switchboard.h"
#include "application/graphs/grapher.h"
#include "application/gui/gui_world.h"
#include "application/level/scatter_system.h"
#include "application/rendering/decal_world.h"
#include "application/rendering/render_interface.h"
#include "application/sound/sound_world.h"
#include "application/story/story_player.h"
#include "application/world/world_render_interface.h"
#include "application/world/world_replay.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "engine/animation/animation_blenders.h"
#include "engine/animation/animation_state_machines.h"
#include "engine/animation/simple_animation_player.h"
#include "engine/physics/physics_world.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/vector_field/vector_fields.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"

#include <algorithm>
#include <climits>

namespace kelvaron {

namespace world_update_internal {

// At most this many units of each moving set are asked per update whether they
// still move.
constexpr unsigned SLEEP_CHECKS_PER_UPDATE = 20;

bool by_link_depth(Unit* a, Unit* b) { return a->link_depth() < b->link_depth(); }

// Counts an update in progress for as long as it lives.
class UpdateScope {
public:
	explicit UpdateScope(unsigned& depth) : _depth(depth) { ++_depth; }
	~UpdateScope() { --_depth; }
	UpdateScope(const UpdateScope&) = delete;
	UpdateScope& operator=(const UpdateScope&) = delete;

private:
	unsigned& _depth;
};

// Streams of the reflection job, as its workload numbers them.
enum ReflectionStream : unsigned { KEYFRAMED_DIRTY = 0, DYNAMIC_DIRTY = 1, LINKED_DIRTY = 2, UNITS = 3, PACKAGE_STREAMS = 4 };

// Units scattered over the heap cost a miss each to look at, and most moving
// units have no simulated actor: the mirror loops ask this many units ahead,
// so that the misses overlap instead of following one another.
constexpr unsigned MIRROR_PREFETCH_DISTANCE = 8;

// Streams of the mirror job: a moving set's units and their flag entries, by
// position in the set.
enum MirrorStream : unsigned { MIRROR_UNITS = 0, MIRROR_DIRTY = 1 };

// A unit without a simulated actor costs about 60 ns to mirror, most of it the
// miss on the unit: chunks of 256 units and more keep a chunk well above what a
// hand-over to a worker costs, and a set of 256 units or fewer is mirrored on
// the calling thread.
SliceSettings mirror_slice_settings() { return slice_settings(20, 256, 1); }

void write_physics_of(Unit* const* units, SceneFlags* dirty, unsigned n)
{
	for (unsigned i = 0; i < n; ++i) {
		if (i + MIRROR_PREFETCH_DISTANCE < n)
			units[i + MIRROR_PREFETCH_DISTANCE]->prefetch_physics();
		units[i]->write_physics(&dirty[i]);
	}
}

void take_flags(SceneFlags& flags, bool& taken, const SceneFlags* set, unsigned index)
{
	if (index == UINT_MAX)
		return;
	if (taken)
		flags.merge(set[index]);
	else
		flags = set[index];
	taken = true;
}

}  // namespace world_update_internal

using namespace world_update_internal;

// Each unit once: the union of its flags from every set it is in, written into
// its chunk's own package stream.
void world_reflection_kernel(KernelWorkload wl)
{
	const SceneFlags* keyframed = wl.inline_constant<const SceneFlags*>(KEYFRAMED_DIRTY);
	const SceneFlags* dynamic = wl.inline_constant<const SceneFlags*>(DYNAMIC_DIRTY);
	const SceneFlags* linked = wl.inline_constant<const SceneFlags*>(LINKED_DIRTY);
	Unit* const* units = wl.input<Unit*>(UNITS);
	RenderPackageStream* rps = *wl.per_chunk<RenderPackageStream*>(PACKAGE_STREAMS);
	for (unsigned i = 0; i < wl.count(); ++i) {
		Unit* u = units[i];
		SceneFlags flags;
		bool taken = false;
		take_flags(flags, taken, keyframed, u->moving_keyframed_index().index);
		take_flags(flags, taken, dynamic, u->moving_dynamic_index().index);
		take_flags(flags, taken, linked, u->linked_index().index);
		if (taken)
			render_scene_graph::update(*rps, u->scene_graph(), flags);
	}
}

// One moving set's units, each with its own entry of the set's flags. A set
// holds a unit once, and a unit's write reads only its own actors and kit
// bodies (which nothing moves between the step and the end of the mirror) and
// writes only its own graph, its actors' teleport marks and its own entry.
void world_mirror_physics_kernel(KernelWorkload wl)
{
	write_physics_of(wl.input<Unit*>(MIRROR_UNITS), wl.output<SceneFlags>(MIRROR_DIRTY), wl.count());
}

void World::hand_over_render_state_past_limit()
{
	if (_render_interface.pending_bytes() > WorldRenderInterface::HAND_OVER_BYTES)
		hand_over_render_state();
}

void World::hand_over_render_state()
{
	RenderInterface* ri = _render_interface.render_interface();
	if (!rendering() || !ri || !ri->lookup_render_world(this))
		return;
	// No time passes: the render side only takes the state so far.
	ri->update_world(*this, _render_timer.t(), 0.0f);
}

void World::update(float dt, float wall_dt)
{
	update_animations(dt, wall_dt, SizedCallback<24>());
	update_scene(dt, wall_dt);
}

void World::update_animations(float dt, float wall_dt, SizedCallback<24> callback)
{
	KV_ASSERT_TEXT(dt >= 0.0f, "dt >= 0", "World timestep must be positive.");
	if (!(dt >= 0.0f))
		return;
	UpdateScope updating(_updating);
	Profile profile("World::update_animations");
	++_update_count;
	_update_timer.tick(dt);
	if (_replay && _replay->is_playing_back())
		return;

	Profile animation("animation");
	const float delta = _update_timer.delta();
	_animation_state_machines->update(delta);
	_animation_blenders->trigger_events(_animation_state_machines->events());
	_simple_animation_player->step_animations(delta);
	// The callback runs beside the evaluation jobs; what it does to the
	// world's animations the player keeps away from them.
	_animation_player.update(callback);
	_animation_blenders->update(delta);
	_simple_animation_player->write_scene_graphs();
	process_animation_events();
}

void World::update_scene(float dt, float wall_dt)
{
	KV_ASSERT_TEXT(dt >= 0.0f, "dt >= 0", "World timestep must be positive.");
	if (!(dt >= 0.0f))
		return;
	delete_deferred_levels();
	UpdateScope updating(_updating);
	Profile profile("World::update_scene");
	hand_over_render_state_past_limit();
	StateReflectionStream& srs = *_render_interface.srs();
	if (!rendering())
		srs.reset();

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());

	if (_scatter_system)
		_scatter_system->update(dt);
	if (_vector_fields)
		_vector_fields->update(dt);
	update_entity_transforms();

	// Units whose parent went away are unlinked; units under a physics-driven
	// parent follow its pose once more after the step.
	Vector<Unit*> lost_parent(ta);
	Vector<Unit*> linked_to_physics(ta);
	for (Unit* u : _linked) {
		if (!u->parent())
			lost_parent.push_back(u);
		else if (does_linked_object_need_post_update(u->parent()))
			linked_to_physics.push_back(u);
	}
	for (Unit* u : lost_parent)
		unlink(*u);

	Vector<Unit*> linked(ta);
	linked = _linked.items();
	SceneDirtyFlags linked_dirty(ta);
	linked_dirty.resize(linked.size());
	std::sort(linked.begin(), linked.end(), by_link_depth);
	std::sort(linked_to_physics.begin(), linked_to_physics.end(), by_link_depth);
	unsigned level_1_linked = 0, level_2_linked = 0;
	for (unsigned i = 0; i < linked.size(); ++i) {
		const unsigned depth = linked[i]->link_depth();
		if (depth <= 1)
			level_1_linked = i + 1;
		if (depth <= 2)
			level_2_linked = i + 1;
	}

	SceneDirtyFlags& keyframed_dirty = _keyframed_dirty;
	SceneDirtyFlags& dynamic_dirty = _dynamic_dirty;
	_scene_graph_manager.update(_moving_keyframed.items(), keyframed_dirty);
	_scene_graph_manager.update(_moving_dynamic.items(), dynamic_dirty);

	{
		Profile p("linked transforms");
		_scene_graph_manager.update_linked(linked.begin(), level_1_linked, linked_dirty);
		_scene_graph_manager.update_linked(linked.begin() + level_1_linked, level_2_linked - level_1_linked,
		                                   linked_dirty);
		for (unsigned i = level_2_linked; i < linked.size(); ++i) {
			const unsigned li = linked[i]->linked_index().index;
			KV_ASSERT(li != UINT_MAX, "");
			if (li != UINT_MAX)
				linked[i]->scene_graph().transform_with_external(&linked_dirty[li]);
		}
	}

	const bool replaying = _replay && _replay->is_playing_back();
	if (_physics_world && !replaying && !_gui_world->has_video_players())
		step_physics(dt, keyframed_dirty, dynamic_dirty, linked_dirty, linked, linked_to_physics);
	else if (!_physics_world)
		// No step ever comes to a world without physics: what was destroyed goes now.
		destroy_deferred_units();

	if (_replay && _replay->is_recording()) {
		_replay->new_frame();
		for (Unit* u : _moving_keyframed)
			_replay->record_unit(*u);
	}

	{
		Profile p("World::reflection");
		// Each unit once, whatever sets hold it. A unit's index in a set is valid
		// exactly while the set holds it, so a unit of a later set that an earlier
		// set holds too is left out; no sort of the whole list on this thread.
		Vector<Unit*> dirty_units(ta);
		dirty_units.reserve(_moving_keyframed.size() + _moving_dynamic.size() + _linked.size());
		for (Unit* u : _moving_keyframed)
			dirty_units.push_back(u);
		for (Unit* u : _moving_dynamic)
			if (u->moving_keyframed_index().index == UINT_MAX)
				dirty_units.push_back(u);
		for (Unit* u : _linked)
			if (u->moving_keyframed_index().index == UINT_MAX && u->moving_dynamic_index().index == UINT_MAX)
				dirty_units.push_back(u);
		reflect(dirty_units, keyframed_dirty, dynamic_dirty, linked_dirty);
	}

	check_for_sleeping_units();

	_gui_world->update(dt, wall_dt);
	_sound_world->update(wall_dt);
	_zozazed->update(wall_dt);
	_story_player->advance_time(dt);
	_story_player->write_out();
	if (_grapher)
		_grapher->draw(*_frame_lines_2d);

	dispatch_frame_lines();
	if (_physics_world) {
		_physics_world->set_debug_draw_camera_tm(_debug_camera_tm);
		_physics_world->debug_draw(srs);
	}
	_sound_world->debug_draw(srs);
	_zozazed->debug_draw(srs);
	_vector_fields->debug_draw(_debug_camera_tm, srs);

	if (_physics_world) {
		_physics_world->process_queries();
		process_physics_events();
	}
	if (_flow_enabled)
		_flow_switchboard->trigger_events();
	process_particle_events();
	trigger_flow_events();
	if (_decal_world)
		_decal_world->update(dt);
	_last_scene_time_step = dt;
}

void World::step_physics(float dt, SceneDirtyFlags& keyframed_dirty, SceneDirtyFlags& dynamic_dirty,
                         SceneDirtyFlags& linked_dirty, const Vector<Unit*>& linked,
                         const Vector<Unit*>& linked_to_physics)
{
	_physics_world->update(dt);
	destroy_deferred_units();
	{
		Profile p("World::mirror_physics");
		// The keyframed set is done before the dynamic set starts: a unit in
		// both is written in that order, as on one thread.
		mirror_moving_set(_moving_keyframed.items(), keyframed_dirty);
		mirror_moving_set(_moving_dynamic.items(), dynamic_dirty);
		for (unsigned i = 0; i < linked.size(); ++i) {
			if (i + MIRROR_PREFETCH_DISTANCE < linked.size())
				linked[i + MIRROR_PREFETCH_DISTANCE]->prefetch_physics();
			Unit* u = linked[i];
			const unsigned li = u->linked_index().index;
			KV_ASSERT(li != UINT_MAX, "");
			if (li != UINT_MAX)
				u->write_physics(&linked_dirty[li]);
		}
	}
	{
		Profile p("linked transforms");
		for (Unit* u : linked_to_physics) {
			const unsigned li = u->linked_index().index;
			if (li != UINT_MAX)
				u->scene_graph().transform_with_external(&linked_dirty[li]);
		}
	}
	_physics_world->mirror_non_colliding_kinematics();
	_physics_world->visualize();
}

void World::mirror_moving_set(const Vector<Unit*>& units, SceneDirtyFlags& dirty)
{
	const unsigned n = units.size();
	const SliceSettings slice = mirror_slice_settings();
	if (num_chunks(n, slice) < 2) {
		write_physics_of(units.begin(), dirty.begin(), n);
		return;
	}
	Job& job = _mirror_physics_job;
	job.set_input(MIRROR_UNITS, units.begin(), n);
	job.set_output(MIRROR_DIRTY, dirty.begin(), n);
	job.set_count(n);
	_job_manager.wait(_job_manager.run_job(job, slice));
}

void World::reflect(const Vector<Unit*>& units, SceneDirtyFlags& keyframed_dirty, SceneDirtyFlags& dynamic_dirty,
                    SceneDirtyFlags& linked_dirty)
{
	StateReflectionStream& srs = *_render_interface.srs();
	const SliceSettings slice = default_slice_settings();
	const unsigned n_chunks = num_chunks(units.size(), slice);
	if (n_chunks == 0)
		return;
	const unsigned first = srs.alloc_streams(n_chunks);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	RenderPackageStream** streams =
	    static_cast<RenderPackageStream**>(ta.allocate(sizeof(RenderPackageStream*) * n_chunks, alignof(void*)));
	for (unsigned i = 0; i < n_chunks; ++i)
		streams[i] = &srs.render_package_stream(first + i);

	Job& job = _world_reflection_job;
	job.set_inline_constant(KEYFRAMED_DIRTY, static_cast<const SceneFlags*>(keyframed_dirty.begin()));
	job.set_inline_constant(DYNAMIC_DIRTY, static_cast<const SceneFlags*>(dynamic_dirty.begin()));
	job.set_inline_constant(LINKED_DIRTY, static_cast<const SceneFlags*>(linked_dirty.begin()));
	job.set_input(UNITS, units.begin(), units.size());
	job.set_per_chunk_data(PACKAGE_STREAMS, streams, n_chunks);
	job.set_count(units.size());
	_job_manager.wait(_job_manager.run_job(job, slice));
}

bool World::does_linked_object_need_post_update(Unit* p)
{
	for (; p; p = p->parent()) {
		if (_moving_dynamic.has(p))
			return true;
		if (_moving_keyframed.has(p) && p->has_any_physical_actor())
			return true;
	}
	return false;
}

void World::check_for_sleeping_units()
{
	unsigned n = std::min(_moving_keyframed.size(), SLEEP_CHECKS_PER_UPDATE);
	for (unsigned k = 0; k < n && _moving_keyframed.size(); ++k) {
		Unit* u = _moving_keyframed[_moving_keyframed_check_index % _moving_keyframed.size()];
		if (u->check_movement() & Unit::ANIM_MOVEMENT)
			++_moving_keyframed_check_index;
		else
			_moving_keyframed.erase(u);
	}
	n = std::min(_moving_dynamic.size(), SLEEP_CHECKS_PER_UPDATE);
	for (unsigned k = 0; k < n && _moving_dynamic.size(); ++k) {
		Unit* u = _moving_dynamic[_moving_dynamic_check_index % _moving_dynamic.size()];
		if (u->check_movement() & Unit::PHYSICS_MOVEMENT)
			++_moving_dynamic_check_index;
		else
			_moving_dynamic.erase(u);
	}
}

void World::dispatch_frame_lines()
{
	StateReflectionStream& srs = *_render_interface.srs();
	_line_object_drawer->dispatch(srs, *_frame_lines);
	_line_object_drawer->dispatch(srs, *_permanent_lines);
	_line_object_drawer_2d->dispatch(srs, *_frame_lines_2d);
	_frame_lines->reset();
	_frame_lines_2d->reset();
}

void World::update_unit(Unit& unit)
{
	Profile profile("World::update_unit");
	SceneFlags flags;
	unit.scene_graph().transform_with_external(&flags);
	StateReflectionStream& srs = *_render_interface.srs();
	const unsigned stream = srs.alloc_streams(1);
	render_scene_graph::update(srs.render_package_stream(stream), unit.scene_graph(), flags);
}

void World::tick_render_timer() { _render_timer.set(_update_timer.t() - _render_timer.t(), _update_timer.t()); }

}  // namespace kelvaron

// A level as one body: the box around everything it placed, moving it with
// everything that follows its pose, showing and hiding it, and driving its
// particle effects and sound sources by record index.

#include "application/level/level.h"

#include "application/level/level_spline.h"
#include "application/level/level_volume.h"
#include "application/level/scatter_system.h"
#include "application/zozazed/sound_scape.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "application/particle/particle_world.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/physics/actor_connector.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "foundation/error/error.h"
#include "foundation/math/local_transform.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace level_pose_internal {

// The unit's root takes the pose, it counts as moving for five updates, and
// its kinematic actors jump there rather than sweep.
void set_unit_pose(World& world, Unit& unit, const Matrix4x4& tm)
{
	unit.scene_graph().set_local(0, local_transform(tm));
	world.set_anim_moving(unit, 5);
	// Actor slots can be null, and actors that are not kinematic are not teleported here.
	for (unsigned i = 0; i < unit.num_actors(); ++i)
		if (ActorConnector* a = unit.actor(static_cast<int>(i)); a && a->is_kinematic())
			a->teleport();
}

Matrix4x4 trigger_tm(const LevelTrigger& t)
{
	// The stored sixteen floats are taken over as they are, in the matrix's own element order.
	Matrix4x4 m;
	memcpy(m.v, t.tm, sizeof(m.v));
	return m;
}

}  // namespace level_pose_internal

using namespace level_pose_internal;

// Grows one box, set in the frame of _pose, by the box of each part in turn. The other boxes carry
// poses of their own, and the inverse pose goes along with each so that they can be brought into
// that frame. Empty boxes of levels, units, navigation mesh, volumes and splines are skipped.
OOBB Level::oobb() const
{
	OOBB a = kelvaron::oobb(_pose);
	const Matrix4x4& inv = _inverse_pose;
	const auto fold = [&](const OOBB& b) { a = extend(a, inv, b); };
	for (const Level* nested : _nested_levels) {
		const OOBB b = nested->oobb();
		if (!empty(b))
			fold(b);
	}
	for (unsigned i = 0; i < _spawned.size(); ++i)
		if (Unit* u = spawned_unit(i)) {
			KV_ASSERT_TEXT(u->belongs_to_level(*this), "unit->belongs_to_level(*this)", "");
			const OOBB b = u->oobb();
			if (!empty(b))
				fold(b);
		}
	// The prototype may have no scene graph nodes, as when the level embeds none and the loader
	// made an empty one; it then has no place to contribute.
	if (Unit* u = prototype_unit(); u && u->scene_graph().num_nodes()) {
		KV_ASSERT_TEXT(u->belongs_to_level(*this), "prototype_unit->belongs_to_level(*this)", "");
		const OOBB b = u->oobb();
		if (!empty(b))
			fold(b);
	}
	for (unsigned i = 0; i < _volume_units.size(); ++i)
		if (Unit* u = volume_unit(i)) {
			KV_ASSERT_TEXT(u->belongs_to_level(*this), "volume_unit->belongs_to_level(*this)", "");
			const OOBB b = u->oobb();
			if (!empty(b))
				fold(b);
		}
	const LevelParticleEffect* effects = level_resource::particle_effects(_resource);
	for (unsigned i = 0; i < _particle_effects.size(); ++i)
		if (is_active_particle_effect(_particle_effects[i])) {
			const LevelParticleEffect& e = effects[i];
			// An effect counts as a unit cube around its placement, whatever its particles do:
			// with a scale of 4 along x it spans 4 units there. The placement is applied first and
			// the level's pose second.
			fold(kelvaron::oobb(level_resource::placement(e.rot, e.pos, e.scale) * _pose, Vector3{-0.5f, -0.5f, -0.5f},
			                    Vector3{0.5f, 0.5f, 0.5f}));
		}
	// This goes through the records and not _triggers, so triggers that the object sets left out
	// still count.
	const LevelTrigger* triggers = level_resource::triggers(_resource);
	for (unsigned i = 0; i < _resource.num_triggers; ++i)
		fold(kelvaron::oobb(trigger_tm(triggers[i]) * _pose, -triggers[i].radius, triggers[i].radius));
	{
		const OOBB b = _navmesh.oobb();
		if (!empty(b))
			fold(b);
	}
	// Volumes lie packed at varying sizes, so p has to step over empty ones as well.
	const char* p = level_resource::blob(_resource) + _resource.volume_offset;
	for (unsigned i = 0; i < _resource.num_volumes; ++i) {
		const LevelVolume& v = *reinterpret_cast<const LevelVolume*>(p);
		const OOBB box = level_volume::oobb(v);
		// The volume's box is in level space, and only its transform is multiplied by the pose;
		// min and max stay relative to it.
		if (!empty(box))
			fold(kelvaron::oobb(box.tm * _pose, box.min, box.max));
		p += level_volume::byte_size(v);
	}
	// The box of the splines has the level's pose as its transform, so points in level space go
	// into min and max unchanged. All splines share this box, which is folded in once at the end.
	OOBB s = kelvaron::oobb(_pose);
	p = level_resource::blob(_resource) + _resource.spline_offset;
	for (unsigned i = 0; i < _resource.num_splines; ++i) {
		const LevelSpline& spline = *reinterpret_cast<const LevelSpline*>(p);
		for (unsigned k = 0; k < spline.num_points; ++k) {
			const Vector3 q = level_spline::point(spline, k);
			s.min = kelvaron::min(s.min, q);
			s.max = kelvaron::max(s.max, q);
		}
		p += level_spline::byte_size(spline);
	}
	if (!empty(s))
		fold(s);
	return a;
}

void Level::set_pose(const Matrix4x4& tm)
{
	// Both matrices are set before anything else, because spawn_scatter and spawn_sound_scape
	// below place things at _pose, and oobb relies on the inverse matching it.
	_pose = tm;
	_inverse_pose = inverse(tm);
	for (unsigned k = 0; k < _nested_levels.size(); ++k) {
		// Level k was made from reference _nested_reference[k], so k itself is not the index of
		// the record.
		const LevelNestedLevelReference& ref = get_nested_level_reference(_resource, _nested_reference[k]);
		// The call moves whatever the nested level holds in turn, down to the deepest level.
		_nested_levels[k]->set_pose(level_resource::placement(ref.rot, ref.pos, ref.scale) * tm);
	}
	const LevelUnitResource* records = units(_resource);
	for (unsigned i = 0; i < _spawned.size(); ++i)
		if (Unit* u = spawned_unit(i)) {
			KV_ASSERT_TEXT(u->belongs_to_level(*this), "unit->belongs_to_level(*this)", "");
			// The pose is worked out afresh from the record, so a unit that moved since it was
			// spawned returns to its placed position within the level. Units in _live_spawned are
			// not moved.
			set_unit_pose(_world, *u, level_resource::placement(records[i].rot, records[i].pos, records[i].scale) * tm);
		}
	if (Unit* u = prototype_unit()) {
		KV_ASSERT_TEXT(u->belongs_to_level(*this), "prototype_unit->belongs_to_level(*this)", "");
		// set_unit_pose writes node 0, so a unit without nodes has to be passed over.
		if (u->scene_graph().num_nodes())
			set_unit_pose(_world, *u, tm);
	}
	// Volume units have no placement record; they take the level's pose itself, like the
	// prototype.
	for (unsigned i = 0; i < _volume_units.size(); ++i)
		if (Unit* u = volume_unit(i)) {
			KV_ASSERT_TEXT(u->belongs_to_level(*this), "volume_unit->belongs_to_level(*this)", "");
			if (u->scene_graph().num_nodes())
				set_unit_pose(_world, *u, tm);
		}
	const LevelParticleEffect* effects = level_resource::particle_effects(_resource);
	// Slot i belongs to effect record i. Slots without a live effect are skipped, and an effect
	// created later picks up the new _pose.
	for (unsigned i = 0; i < _particle_effects.size(); ++i)
		if (is_active_particle_effect(_particle_effects[i]))
			_world.particle_world()->move(_particle_effects[i],
			                              level_resource::placement(effects[i].rot, effects[i].pos, effects[i].scale) * tm);
	// Slots of triggers the object sets left out hold null.
	const LevelTrigger* triggers = level_resource::triggers(_resource);
	for (unsigned i = 0; i < _triggers.size(); ++i)
		if (_triggers[i])
			_triggers[i]->teleport_pose(trigger_tm(triggers[i]) * tm);
	_navmesh.set_pose(tm);
	// Scatter is not moved but removed and spawned again at the new pose. A level that has none at
	// the moment, such as a hidden one, gets none here. The handle is cleared first because
	// spawn_scatter can return without setting it.
	if (_scatter != NONE) {
		_world.scatter_system()->unspawn_resource(_scatter);
		_scatter = NONE;
		spawn_scatter();
	}
	if (_sound_scape != NONE) {
		// The old handle is dropped even when there is no scape left to remove it from.
		if (SoundScape* scape = _world.zozazed()->sound_scape())
			scape->unspawn_resource(_sound_scape);
		_sound_scape = NONE;
		// Sources the object sets left out, or that were switched off since,
		// come back enabled.
		spawn_sound_scape(nullptr);
	}
}

void Level::spawn_sound_scape(const bool* enabled)
{
	SoundScape* scape = _world.zozazed()->sound_scape();
	// With no section or no scape _sound_scape keeps its value, which is why set_pose resets it to
	// NONE before calling.
	if (!_resource.sound_scape_resource_offset || !scape)
		return;
	const auto& ssr = *level_resource::at<SoundScapeResource>(_resource, _resource.sound_scape_resource_offset);
	_sound_scape = scape->spawn_resource(_pose, ssr, enabled);
}

void Level::set_visibility(bool visible)
{
	// Nested levels come first and follow the same steps, effects and scatter included.
	for (Level* nested : _nested_levels)
		nested->set_visibility(visible);
	for (unsigned i = 0; i < _spawned.size(); ++i)
		if (Unit* u = spawned_unit(i)) {
			KV_ASSERT_TEXT(u->belongs_to_level(*this), "unit->belongs_to_level(*this)", "");
			u->set_unit_visibility(visible);
		}
	if (Unit* u = prototype_unit()) {
		KV_ASSERT_TEXT(u->belongs_to_level(*this), "prototype_unit->belongs_to_level(*this)", "");
		u->set_unit_visibility(visible);
	}
	for (unsigned i = 0; i < _volume_units.size(); ++i)
		if (Unit* u = volume_unit(i)) {
			KV_ASSERT_TEXT(u->belongs_to_level(*this), "volume_unit->belongs_to_level(*this)", "");
			u->set_unit_visibility(visible);
		}
	// Effects and scatter have no visibility flag here: hiding destroys them and showing makes
	// them again, so an effect does not resume where it was.
	if (visible) {
		start_particle_effects();
		// Showing a level that is already visible must not spawn a second scatter, as the handle
		// of the first would be lost.
		if (_scatter == NONE)
			spawn_scatter();
	} else {
		stop_particle_effects();
		if (_scatter != NONE) {
			_world.scatter_system()->unspawn_resource(_scatter);
			_scatter = NONE;
		}
	}
}

// At the current pose, without the placements of unit records not spawned.
void Level::spawn_scatter()
{
	if (!_resource.scatter_resource_offset)
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	HashSet<unsigned> unspawned(ta);
	// The set holds indices of unit records; it lives in this call's temporary allocator.
	get_unspawned_unit_indices(unspawned);
	const RenderSettings* settings = render_globals::render_settings();
	const float density = settings ? (*settings)["lod_scatter_density"] || 1.0f : 1.0f;
	const ScatterResource& bsr = *level_resource::at<ScatterResource>(_resource, _resource.scatter_resource_offset);
	_scatter = _world.scatter_system()->spawn_resource(_pose, bsr, unspawned, density);
}

void Level::stop_particle_effects()
{
	// The slot is taken by reference so that the marker is written back; without it a later call
	// would destroy the same effect again.
	for (unsigned& slot : _particle_effects)
		if (is_active_particle_effect(slot)) {
			_world.particle_world()->destroy(slot);
			slot = NOT_LIVE_EFFECT;
		}
}

void Level::particle_effect_action(unsigned i, ParticleEffectAction action)
{
	if (i >= _particle_effects.size()) {
		KV_ASSERT(i < _particle_effects.size(), "Particle effect %u of %u", i, _particle_effects.size());
		return;
	}
	unsigned& slot = _particle_effects[i];
	ParticleWorld& pw = *_world.particle_world();
	// A live effect can be destroyed or told to stop spawning, and an inactive slot can only be
	// filled. CREATE on a live effect and the other actions on an inactive slot do nothing.
	if (is_active_particle_effect(slot)) {
		if (action == DESTROY) {
			pw.destroy(slot);
			slot = NOT_LIVE_EFFECT;
		} else if (action == STOP_SPAWNING) {
			// The slot keeps its effect, which still moves with the level and can be destroyed
			// later.
			pw.stop_spawning(slot);
		}
	} else if (action == CREATE) {
		const LevelParticleEffect& e = level_resource::particle_effects(_resource)[i];
		slot = pw.create(e.effect, level_resource::placement(e.rot, e.pos, e.scale) * _pose);
	}
}

// The scape checks the index against the sources of the level's block.
void Level::set_sound_source_state(unsigned i, unsigned state)
{
	// The state arrives as a plain number and is checked before the cast; DISABLED_STOP is the
	// highest value let through.
	if (_sound_scape == NONE || state > SoundScape::SourceState::DISABLED_STOP)
		return;
	if (SoundScape* scape = _world.zozazed() ? _world.zozazed()->sound_scape() : nullptr)
		scape->set_source_state(_sound_scape, i, static_cast<SoundScape::SourceState::Enum>(state));
}

}  // namespace kelvaron

/*
 * Each frame ranks the agents by camera cost, swaps units between them so that the best ranks get
 * the unit types added first, then poses each unit from its agent and a template. Three kinds of
 * index are in play: units own type, material and reference; agents own the assigned unit,
 * template and render job flag; ranks index the sorted agent list. add_unit grows these arrays
 * together and clear_units empties them together, so they keep one length. Templates must be set
 * before visualize does anything.
 */
#include "game/flock_visualizer.h"

#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/ai/flock.h"
#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_state_machine.h"
#include "engine/event/event_stream.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/log.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <algorithm>

namespace kelvaron {

namespace flock_visualizer_internal {

// Units are marked moved by animation for this many frames: always.
constexpr int ALWAYS = 0x7FFFFFFF;

}  // namespace flock_visualizer_internal

using namespace flock_visualizer_internal;

FlockVisualizer::FlockVisualizer(Flock& flock, World& world, unsigned base)
    : _allocator("flock_visualier", memory_globals::default_allocator(), true), _flock(flock), _units(_allocator),
      _templates(_allocator), _unit_template(_allocator), _camera_pos{0, 0, 0}, _camera_forward{0, 1, 0},
      _agent_sort(_allocator), _unit_type(_allocator), _unit_material(_allocator), _materials(_allocator),
      _agent_unit(_allocator), _update_render_job_uid(_allocator), _cost(_allocator), _base(base), _world(world)
{
}

// Reads the type and material arrays, so callers fill those in first. The unit appears at the
// identity pose until visualize places it. When spawning fails the slot keeps its earlier
// reference, which is either empty or that of a destroyed unit.
Unit* FlockVisualizer::spawn(unsigned unit_index)
{
	Unit* u = _world.spawn_unit(_unit_type[unit_index], _materials[_unit_material[unit_index]], matrix4x4_identity(), 0,
	                            nullptr, true);
	if (u) {
		_world.set_anim_moving(*u, ALWAYS);
		_units[unit_index] = u->reference();
	}
	return u;
}

// The new agent starts with the unit of the same index and the last rank. Materials are stored
// once each, and units hold an index into that list, so equal materials give equal indexes for
// mark_render_job_uid.
void FlockVisualizer::add_unit(const IdString64& unit, const IdString64& material)
{
	const unsigned index = _units.size();
	unsigned m = 0;
	while (m < _materials.size() && _materials[m] != material)
		++m;
	if (m == _materials.size())
		_materials.push_back(material);
	_units.push_back(UnitReference{});
	_unit_template.push_back(-1);
	_agent_sort.push_back(index);
	_agent_unit.push_back(index);
	_unit_type.push_back(unit);
	_update_render_job_uid.push_back(true);
	_unit_material.push_back(m);
	// Comes last because it uses the entries pushed above. If it fails, the slot stays, so the
	// arrays still match in length.
	spawn(index);
}

void FlockVisualizer::clear_units()
{
	// Goes through the units and not the agents, so hidden units of released agents are destroyed
	// too.
	for (UnitReference r : _units) {
		if (Unit* u = unit_reference::dereference(r))
			_world.destroy_unit(*u);
	}
	_units.clear();
	_unit_template.clear();
	_agent_sort.clear();
	_agent_unit.clear();
	_unit_type.clear();
	_unit_material.clear();
	_update_render_job_uid.clear();
}

// Index i stands for speed class i / 5 and phase i % 5: template 7 is class 1, phase 2, so it gets
// speed 0.5 and is advanced by 0.4. The speed variable is looked up on the first unit only and its
// index used for the rest, so all templates need the same state machine variables. No entry of
// units may be null.
bool FlockVisualizer::set_templates(unsigned num_units, Unit** units)
{
	if (num_units != NUM_SPEEDS * NUM_PHASES || !units) {
		logging::warning("FlockVisualizer", "%u template units given, %u wanted: the templates stay as they were.",
		                 num_units, NUM_SPEEDS * NUM_PHASES);
		return false;
	}
	_templates.clear();
	for (unsigned i = 0; i < num_units; ++i)
		_templates.push_back(units[i]->reference());
	AnimationStateMachine* first = units[0]->animation_state_machine();
	const uint32_t speed = first ? first->find_variable(IdString32("speed")) : STATE_MACHINE_NONE;
	for (unsigned i = 0; i < num_units; ++i) {
		Unit& t = *units[i];
		const unsigned speed_class = i / NUM_PHASES, phase = i % NUM_PHASES;
		t.set_unit_visibility(false);
		const float offset = static_cast<float>(phase) / 5.0f;
		if (AnimationStateMachine* sm = t.animation_state_machine()) {
			// Set ahead of the update below, so that the first advance already runs at the class's
			// speed.
			if (speed != STATE_MACHINE_NONE)
				sm->set_variable(speed, static_cast<float>(speed_class) * 0.5f);
			TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
			EventStream events(ta);
			sm->update(offset, events);
		}
		if (AnimationBlender* blender = t.animation_blender())
			blender->update(offset);
	}
	return true;
}

void FlockVisualizer::set_camera(const Vector3& position, const Vector3& forward)
{
	_camera_pos = position;
	_camera_forward = forward;
}

// Squared distance is enough for ranking and needs no root. With the camera at the origin facing
// +y, a point at y = 3 costs 9 and one at y = -3 costs 2 * 9 + 100 = 118, so it ranks behind an
// agent 10 units ahead, which costs 100.
float FlockVisualizer::compute_cost(const Vector3& camera_position, const Vector3& camera_forward, const Vector3& p)
{
	const Vector3 d = p - camera_position;
	const float cost = dot(d, d);
	return dot(d, camera_forward) < 0.0f ? 2.0f * cost + 100.0f : cost;
}

unsigned FlockVisualizer::speed_class(unsigned current, float speed)
{
	switch (current) {
	case 0:
		return speed > 0.75f ? 2 : speed > 0.15f ? 1 : 0;
	case 1:
		return speed < 0.05f ? 0 : speed > 0.4f ? 2 : 1;
	default:
		return speed < 0.1f ? 0 : speed < 0.3f ? 1 : 2;
	}
}

// Depends on the agent's place in the range, not on its unit, so a swap of units leaves the size
// alone. It runs from 0.9 at k = 0 to 1.1 at k = 10, then repeats.
float FlockVisualizer::agent_scale(unsigned k) { return 1.0f + (static_cast<float>(k % 11) - 5.0f) * 0.02f; }

Unit* FlockVisualizer::agent_unit(unsigned k) const
{
	return _agent_unit[k] == NO_UNIT ? nullptr : unit_reference::dereference(_units[_agent_unit[k]]);
}

// Answers from the arrays, so the type is still given after a script has destroyed the unit
// itself.
IdString64 FlockVisualizer::agent_unit_type(unsigned k) const
{
	return _agent_unit[k] == NO_UNIT ? IdString64() : _unit_type[_agent_unit[k]];
}

IdString64 FlockVisualizer::agent_material(unsigned k) const
{
	return _agent_unit[k] == NO_UNIT ? IdString64() : _materials[_unit_material[_agent_unit[k]]];
}

// The unit is hidden, not destroyed, and stays in the unit list until clear_units. It has to be
// looked up before the assignment is dropped, or it would stay visible.
void FlockVisualizer::release_agent(unsigned k)
{
	_flock.remove_agent(_base + k);
	if (Unit* u = agent_unit(k))
		u->set_unit_visibility(false);
	_agent_unit[k] = NO_UNIT;
}

// The low eight bits hold the template and the bits above hold the material index plus one:
// template 7 with material 2 gives 7 + 3 * 256 = 775. Even template 0 with material 0 gives 256,
// not 0. The result depends on the assigned unit, so it must be set again after a swap.
void FlockVisualizer::mark_render_job_uid(unsigned k, unsigned template_index)
{
	Unit* u = agent_unit(k);
	if (!u)
		return;
	// Agents of one template and one material share a render job.
	const unsigned modifier = template_index | ((_unit_material[_agent_unit[k]] + 1) << 8);
	for (unsigned m = 0; m < u->num_meshes(); ++m) {
		MeshObject* mesh = u->mesh(static_cast<int>(m));
		if (mesh->flags() & 3u)
			mesh->set_render_job_uid_modifier(modifier);
	}
}

void FlockVisualizer::visualize(float)
{
	const unsigned n = _units.size();
	if (n == 0 || _templates.size() != NUM_SPEEDS * NUM_PHASES)
		return;
	const unsigned num_agents = _flock.num_agents();
	// The second test catches unsigned wraparound, where a large base plus k would come out as a
	// small, valid-looking index.
	auto exists = [&](unsigned k) { return _base + k < num_agents && _base + k >= _base; };

	// Ranking: agents beyond the flock's end go last.
	_cost.resize(n);
	for (unsigned k = 0; k < n; ++k)
		_cost[k] = exists(k) ? compute_cost(_camera_pos, _camera_forward, _flock.agent_position(_base + k)) : 3.4e38f;
	std::sort(_agent_sort.begin(), _agent_sort.end(), [&](unsigned a, unsigned b) { return _cost[a] < _cost[b]; });

	// Handing out unit types: rank i wants the type of the i-th unit added.
	unsigned j = 0;
	// With types A and B added and agent 1 nearest, rank 0 wants A but agent 1 holds B; agent 0 at
	// rank 1 holds A where B is wanted, so the two swap. Units already right for their own rank
	// are not taken. Since j only moves forward, the whole pass stays linear, and a rank left
	// without a match keeps its unit for this frame.
	for (unsigned i = 0; i < n; ++i) {
		const unsigned a = _agent_sort[i];
		if (_agent_unit[a] == NO_UNIT)
			continue;
		const IdString64 wanted = _unit_type[i];
		if (_unit_type[_agent_unit[a]] == wanted)
			continue;
		j = std::max(j, i + 1);
		for (; j < n; ++j) {
			const unsigned b = _agent_sort[j];
			if (_agent_unit[b] != NO_UNIT && _unit_type[_agent_unit[b]] == wanted && _unit_type[_agent_unit[b]] != _unit_type[j])
				break;
		}
		if (j < n) {
			const unsigned b = _agent_sort[j];
			std::swap(_agent_unit[a], _agent_unit[b]);
			const unsigned ua = _agent_unit[a], ub = _agent_unit[b];
			if (_unit_material[ua] != _unit_material[ub]) {
				// Every agent keeps its material: both units come back with the other's.
				std::swap(_unit_material[ua], _unit_material[ub]);
				// The material indexes are exchanged before this loop because spawn reads them.
				// Types stay with their units, as the same array also says which type each rank
				// wants.
				for (unsigned u : {ua, ub}) {
					if (Unit* old = unit_reference::dereference(_units[u]))
						_world.destroy_unit(*old);
					spawn(u);
				}
			}
			_update_render_job_uid[b] = true;
		}
		_update_render_job_uid[a] = true;
	}

	for (unsigned k = 0; k < n; ++k) {
		if (!exists(k))
			continue;
		const unsigned agent = _base + k;
		// Releasing comes before the lookup below, which then gives null, so a holding agent is
		// not posed again. A dead agent is not released; its unit keeps its last pose.
		if (_agent_unit[k] != NO_UNIT && !_flock.is_dead(agent) && _flock.is_holding(agent))
			release_agent(k);
		Unit* u = agent_unit(k);
		if (_flock.is_dead(agent) || !u)
			continue;
		// Agent 7 at velocity 2.5 has speed 0.5 and phase 2: from class 0 it takes template 1 * 5
		// + 2 = 7, and on the next frame at that speed template 12.
		const float speed = length(_flock.agent_velocity(agent)) / 5.0f;
		const unsigned phase = k % NUM_PHASES;
		const unsigned current = _unit_template[k] < 0 ? 0 : static_cast<unsigned>(_unit_template[k]) / NUM_PHASES;
		const unsigned t = speed_class(current, speed) * NUM_PHASES + phase;
		if (static_cast<int>(t) != _unit_template[k]) {
			_unit_template[k] = static_cast<int>(t);
			_update_render_job_uid[k] = true;
		}
		if (_update_render_job_uid[k]) {
			mark_render_job_uid(k, t);
			_update_render_job_uid[k] = false;
		}
		LocalTransform pose;
		_flock.agent_pose(agent, pose);
		const float s = agent_scale(k);
		pose.scale = Vector3{s, s, s};
		SceneGraph& graph = u->scene_graph();
		// Node 0 takes the agent's pose and the nodes after it copy the template's local poses, up
		// to the smaller node count. If the template was destroyed, the unit still moves but keeps
		// its last node poses.
		graph.set_local(0, pose);
		if (Unit* tu = unit_reference::dereference(_templates[t])) {
			const SceneGraph& from = tu->scene_graph();
			const unsigned nodes = std::min(graph.num_nodes(), from.num_nodes());
			for (unsigned i = 1; i < nodes; ++i)
				graph.set_local(static_cast<int>(i), from.local(static_cast<int>(i)));
		}
		graph.fill_dirty();
	}
}

}  // namespace kelvaron

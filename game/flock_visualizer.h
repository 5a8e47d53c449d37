#pragma once
// Shows a range of a flock's agents as units of a world without animating
// each one: fifteen hidden template units animate at three speeds and five
// phases, and every agent's unit copies the node poses of the template that
// matches its speed and phase, at the agent's pose with a small size
// variation. The unit types given are handed to the agents nearest the camera
// in the order they were added. Main thread only.
//
// Units are held by reference, so a unit a script destroyed is skipped rather
// than read.

#include "application/world/unit_reference.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class Flock;
class Unit;
class World;

class FlockVisualizer {
public:
	static constexpr unsigned NUM_SPEEDS = 3;
	static constexpr unsigned NUM_PHASES = 5;
	static constexpr unsigned NO_UNIT = 0xFFFFFFFFu;

	FlockVisualizer(Flock& flock, World& world, unsigned base);

	// Spawns the unit for the next agent.
	void add_unit(const IdString64& unit, const IdString64& material);
	// Destroys every unit; templates, materials and the base stay.
	void clear_units();
	// Takes NUM_SPEEDS * NUM_PHASES templates; any other count keeps the old
	// ones and answers false.
	bool set_templates(unsigned num_units, Unit** units);
	void set_camera(const Vector3& position, const Vector3& forward);
	// Without templates, or for units past the flock's last agent, there is
	// nothing to place a unit by: those units are left as they are.
	void visualize(float dt);

	World& world() const { return _world; }
	const Flock& flock() const { return _flock; }
	// The flock index of the agent the first unit shows.
	unsigned base() const { return _base; }
	unsigned num_units() const { return _units.size(); }
	unsigned num_templates() const { return _templates.size(); }
	// What agent k of the range shows: its unit (null when released or
	// destroyed), the unit's type and material, and the template it copies (-1 before the first frame).
	Unit* agent_unit(unsigned k) const;
	IdString64 agent_unit_type(unsigned k) const;
	IdString64 agent_material(unsigned k) const;
	int agent_template(unsigned k) const { return _unit_template[k]; }

	// The speed class after `current` at a speed (agent speed / 5), with hysteresis.
	static unsigned speed_class(unsigned current, float speed);
	// Squared distance from the camera, twice that plus 100 behind it.
	static float compute_cost(const Vector3& camera_position, const Vector3& camera_forward, const Vector3& p);
	// 1 + ((k mod 11) - 5) * 0.02.
	static float agent_scale(unsigned k);

	FlockVisualizer(const FlockVisualizer&) = delete;
	FlockVisualizer& operator=(const FlockVisualizer&) = delete;

private:
	Unit* spawn(unsigned unit_index);
	void release_agent(unsigned k);
	void mark_render_job_uid(unsigned k, unsigned template_index);

	TraceAllocator _allocator;
	Flock& _flock;
	Vector<UnitReference> _units;
	Vector<UnitReference> _templates;
	Vector<int> _unit_template;
	Vector3 _camera_pos;
	Vector3 _camera_forward;
	Vector<unsigned> _agent_sort;
	Vector<IdString64> _unit_type;
	Vector<unsigned> _unit_material;
	Vector<IdString64> _materials;
	Vector<unsigned> _agent_unit;
	Vector<bool> _update_render_job_uid;
	Vector<float> _cost;
	unsigned _base;
	World& _world;
};

}  // namespace kelvaron

#pragma once
// The world's scatter system: many placements of small units that exist only
// as positions until an observer comes near. Each update spawns, from
// per-brush pools, the placements an observer has come within reach of,
// unspawns the units every observer has left behind and advances the fades
// that show and hide them as the observers move. Distances are planar: z is
// ignored. Main thread only.

#include "foundation/collection/hash_set.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class World;
struct Matrix4x4;
struct ScatterResource;

class ScatterSystem {
public:
	using ScatterBrushId = unsigned;
	using UnitId = unsigned;
	using ObserverId = unsigned;
	using SpawnedResourceId = unsigned;
	// Every id above: none.
	static constexpr unsigned NONE = 0xFFFFFFFFu;

	enum FadeMethod : uint32_t {
		// Units appear and vanish at once.
		POP = 0,
		// Units slide along their own z axis.
		SLIDE_Z = 1,
		// Units grow and shrink.
		SCALE = 2,
	};

	struct ScatterBrushConfiguration {
		// Only the unit is set: whoever fills one sets every other field.
		ScatterBrushConfiguration() : unit() {}

		IdString64 unit;
		// A placement nearer than this to an observer is spawned.
		float spawn_distance;
		// A unit at least this far from every observer is unspawned.
		float unspawn_distance;
		FadeMethod fade_method;
		// Observer movement, summed over all observers, that carries a fade from start to end.
		float fade_range;
		// The hidden and the shown fade values.
		float fade_from;
		float fade_to;
		// Most placements spawned at once, fading-out ones not counted; NONE: unbounded.
		unsigned pool_size;
		// Creates pool_size units when the brush is made.
		bool preheat_pool;
		// Read when a scatter resource is spawned: the brush keeps every placement whatever the density.
		bool user_setting_density;
	};

	static ScatterSystem* make_new(Allocator& a, World& world);
	static void make_delete(Allocator& a, ScatterSystem* s);

	virtual ~ScatterSystem() {}
	// NONE, after an error, when the system cannot serve another brush.
	virtual ScatterBrushId make_brush(const ScatterBrushConfiguration& conf) = 0;
	virtual void destroy_brush(ScatterBrushId id) = 0;
	virtual void destroy_all_brushes() = 0;
	// A placement of the brush; spawned at once, without a fade, when an observer is within reach.
	virtual UnitId spawn(ScatterBrushId brush_id, const Vector3& pos, const Quaternion& rot) = 0;
	// Removes the placement and its unit at once.
	virtual void unspawn(UnitId id) = 0;
	// The placement again under the id unspawn freed just before, so that a
	// script moves a placement and keeps its id.
	virtual void respawn(ScatterBrushId brush_id, const Vector3& pos, const Quaternion& rot, UnitId unit_id) = 0;
	virtual ObserverId make_observer(const Vector3& pos, const Quaternion& rot) = 0;
	virtual void destroy_observer(ObserverId id) = 0;
	virtual void move_observer(ObserverId id, const Vector3& pos, const Quaternion& rot) = 0;
	// A level's scatter section at the level's pose `offset`, without the
	// placements of `excluded_groups`, thinned by the density setting.
	virtual SpawnedResourceId spawn_resource(const Matrix4x4& offset, const ScatterResource& bsr,
	                                         const HashSet<unsigned>& excluded_groups, float user_setting_density) = 0;
	virtual void unspawn_resource(SpawnedResourceId id) = 0;
	// Driven by observer movement and frame count: dt plays no part.
	virtual void update(float dt) = 0;
	// Whether an id names a live entry: ids scripts hand in are checked with
	// these first, since every other operation takes a stale one as the
	// caller's fault.
	virtual bool has_brush(ScatterBrushId id) const = 0;
	virtual bool has_unit(UnitId id) const = 0;
	virtual bool has_observer(ObserverId id) const = 0;
	// Whether respawn may take the id: it must be the one unspawn freed last.
	virtual bool can_respawn(UnitId id) const = 0;
};

}  // namespace kelvaron

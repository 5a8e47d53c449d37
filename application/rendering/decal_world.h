#pragma once
// A world's decals: boxes projected onto the meshes of its units, cut to the
// box and handed to the decal drawers of its decal database, kept per decal id
// so that a decal is hidden, tinted or removed as a whole and goes with its unit.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class Allocator;
class DecalDrawerManager;
class MeshObject;
class ResourceManager;
class Unit;
class World;
struct DecalDatabase;

class DecalWorld {
public:
	// What a projection that reached no triangle returns; ignored by the
	// operations that take an id.
	static constexpr unsigned EMPTY_DECAL = 0xFFFFFFFFu;

	// Sends the triangles of the decal material `material` to the drawer (decal kind) `drawer`.
	struct MaterialDecalDrawer {
		IdString32 material;
		IdString32 drawer;
	};

	// One decal id: the unit it was projected onto (null while the id is free)
	// and the drawer entries that make it up, one per mesh and drawer.
	struct UnitDecals {
		struct DrawerID {
			void* owner;  // the MeshObject the entry was made for
			unsigned id;  // the drawers' decal handle
		};
		explicit UnitDecals(Allocator& a) : unit(nullptr), drawer_ids(a) {}

		const Unit* unit;
		Array<DrawerID> drawer_ids;
	};

	// With an empty `decals` name, or when the database or its materials are
	// not loaded, the world has no drawers and projects nothing.
	DecalWorld(Allocator& a, World* world, IdString64 decals, ResourceManager* rm);
	~DecalWorld();

	// Ages the decals by the scene's time step.
	void update(float dt);

	// Projects the box `extents` (full size along the projector's x, y and z;
	// it reaches from the projector's origin along +y) placed by the rigid
	// `tm` onto the unit's visible meshes. Without `drawers` every triangle
	// goes to the decal kind `name`; with them `name` is a material context,
	// and a mesh material whose template maps it to a listed decal material
	// goes to that entry's drawer. Returns the decal id, or EMPTY_DECAL when
	// no triangle was reached.
	unsigned project_decal(Unit& unit, const Matrix4x4& tm, const Vector3& extents, IdString32 name,
	                       const Vector<MaterialDecalDrawer>* drawers);
	// Shows or hides the decals projected onto one mesh of the unit.
	void set_visibility(Unit& unit, MeshObject& mesh, bool visible);
	void set_custom_params(unsigned decal, const Vector3& params);
	void remove_decal(unsigned decal);
	// Removes every decal projected onto the unit.
	void remove_unit(Unit& unit);

	// The surface the segment from `from` towards `to` meets first on the
	// unit's meshes: one name per context appended to `materials`, and the
	// hit's position and normal when asked for; a miss writes nothing.
	void query_material(Unit& unit, const Vector3& from, const Vector3& to, const Vector<IdString32>& contexts,
	                    Vector<IdString32>* materials, Vector3* position, Vector3* normal);

	const DecalDatabase* database() const { return _db; }
	DecalDrawerManager* decal_drawer() { return _decal_drawer; }
	// One slot per decal id handed out so far.
	const Vector<UnitDecals>& decals() const { return _decals; }
	const Vector<unsigned>& free_decal_ids() const { return _free_decal_ids; }

	DecalWorld(const DecalWorld&) = delete;
	DecalWorld& operator=(const DecalWorld&) = delete;

private:
	// The slot of a decal id a caller passed in, or null (logged) when the id
	// was never handed out or is free again.
	UnitDecals* used_slot(unsigned decal, const char* operation);
	void free_slot(unsigned decal);

	Allocator& _allocator;
	World* _world;
	DecalDrawerManager* _decal_drawer;
	DecalDatabase* _db;
	Vector<UnitDecals> _decals;
	Vector<unsigned> _free_decal_ids;
};

}  // namespace kelvaron

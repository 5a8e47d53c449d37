/*
 * Projects a box onto each visible mesh of a unit, cuts the mesh's triangles to it and hands the
 * resulting vertices to a drawer manager, one entry per mesh and drawer. The cutting happens in
 * clip space, but the vertices go out in the mesh's local space together with its node. Decal ids
 * index a slot array, and freed ids wait on a list for reuse. A slot is in use exactly while its
 * unit pointer is set, and lookup, removal and reuse all rest on that.
 */
#include "application/rendering/decal_world.h"

#include "application/rendering/decal_database.h"
#include "application/rendering/decal_drawer_manager.h"
#include "application/rendering/decal_geometry.h"
#include "application/rendering/decal_material_query.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/triangle_finder.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/material/material_template.h"
#include "engine/scene/mesh_object.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron {

namespace decal_world_internal {

using namespace decal_geometry;

// Marks a material slot whose triangles are skipped. It must be tested before a mapping value
// indexes the vertex arrays.
constexpr unsigned NO_DRAWER = 0xFFFFFFFFu;
// Bit 0 of a mesh's visibility contexts: the "default" context.
constexpr uint8_t DEFAULT_CONTEXT = 1;

// (p, 1) x m, all four components.
Vector4 to_clip(const Matrix4x4& m, const Vector3& p)
{
	// Points are row vectors, so the translation sits in v[12] to v[14], and in a product of
	// matrices the left one applies first.
	const float* v = m.v;
	return {p.x * v[0] + p.y * v[4] + p.z * v[8] + v[12], p.x * v[1] + p.y * v[5] + p.z * v[9] + v[13],
	        p.x * v[2] + p.y * v[6] + p.z * v[10] + v[14], p.x * v[3] + p.y * v[7] + p.z * v[11] + v[15]};
}

// The first three components of c x m.
Vector3 from_clip(const Matrix4x4& m, const Vector4& c)
{
	// No divide by w is needed: the clipped points are blends of corners whose local w was 1, so
	// the inverse matrix brings them back to w = 1.
	const float* v = m.v;
	return {c.x * v[0] + c.y * v[4] + c.z * v[8] + c.w * v[12], c.x * v[1] + c.y * v[5] + c.z * v[9] + c.w * v[13],
	        c.x * v[2] + c.y * v[6] + c.z * v[10] + c.w * v[14]};
}

// The inverse of a pose with unit, orthogonal axes.
Matrix4x4 rigid_inverse(const Matrix4x4& tm)
{
	Matrix4x4 r = transpose(tm);
	// The transpose moved the translation into these three elements; left there, it would leak
	// into w.
	r.v[3] = r.v[7] = r.v[11] = 0.0f;
	const Vector3& t = translation(tm);
	// The old origin has to land on zero, so it is measured along the old axes and negated: with
	// unrotated axes, an origin of (5, 0, 0) gives (-5, 0, 0).
	set_translation(r, {-dot(t, x_axis(tm)), -dot(t, y_axis(tm)), -dot(t, z_axis(tm))});
	r.v[15] = 1.0f;
	return r;
}

// Which drawer receives the triangles of each material slot of the mesh. A
// material whose context names no listed decal material, and every material
// when the list is empty, receives none: an index left from another mesh
// would send triangles to the wrong drawer or past the vertex arrays.
void setup_drawer_mapping(Vector<unsigned>& mapping, MeshObject& mesh, IdString32 context,
                          const Vector<DecalWorld::MaterialDecalDrawer>* drawers)
{
	const Array<Material*>& materials = mesh.materials();
	// The vector is reused from mesh to mesh, so every branch below has to write its slot.
	mapping.resize(materials.size());
	for (unsigned i = 0; i < materials.size(); ++i) {
		if (!drawers) {
			mapping[i] = 0;
			continue;
		}
		IdString32 value;
		const Material* m = materials[i];
		if (m && m->has_material_template())
			for (const MaterialTemplate::MaterialContext& c : m->material_template().material_contexts)
				if (c.context == context)
					value = c.material;
		mapping[i] = NO_DRAWER;
		// Without this test, a listed entry with an empty material name would match every material
		// that lacks the context.
		if (value.empty())
			continue;
		// When a decal material is listed twice, the first entry receives the triangles.
		for (unsigned j = 0; j < drawers->size(); ++j) {
			if ((*drawers)[j].material == value) {
				mapping[i] = j;
				break;
			}
		}
	}
}

// Everything one projection needs for the meshes of its unit.
struct Projection {
	// Places the projector in the world; the corners below are in projector space. Both pointers
	// refer to locals of project_decal that are refilled for each mesh.
	Matrix4x4 tm;
	Matrix4x4 world_to_clip;
	Vector3 corners[8];
	const Vector<unsigned>* mapping;
	Vector<Array<char>>* vertices;
};

void append_vertex(Array<char>& out, const Matrix4x4& clip_to_local, const Vector4& c)
{
	// Value initialisation zeroes the tangent and binormal, which stay so until
	// generate_tangent_space runs over the finished array.
	Vertex v{};
	v.p = from_clip(clip_to_local, c);
	// Clip y points up and v points down, hence the flip: clip (-1, 1) gives uv (0, 0) and clip
	// (1, -1) gives (1, 1).
	v.uv = {0.5f * c.x + 0.5f, 1.0f - (0.5f * c.y + 0.5f)};
	const unsigned at = out.size();
	out.resize(at + sizeof(Vertex));
	memcpy(out.begin() + at, &v, sizeof(Vertex));
}

// Fills the vertex arrays with the mesh's triangles cut to the box.
void project_mesh(const Projection& p, const MeshObject& mesh, Allocator& scratch)
{
	const MeshGeometry& g = *mesh.geometry();
	const Matrix4x4& w = mesh.node().world();
	const Matrix4x4 local_to_clip = w * p.world_to_clip;
	const Matrix4x4 clip_to_local = inverse(local_to_clip);
	const Matrix4x4 projector_to_local = p.tm * inverse(w);

	// Starts as a single corner and grows by the other seven. For a rotated projector this local
	// box is larger than the projected one, so it only preselects triangles; clip_triangle makes
	// the exact cut.
	AABB box{transform(projector_to_local, p.corners[0]), transform(projector_to_local, p.corners[0])};
	for (unsigned i = 1; i < 8; ++i)
		insert(box, transform(projector_to_local, p.corners[i]));
	const GeometryAccessor acc(&g);
	const unsigned offset = position_offset(g);
	for (Array<char>& a : *p.vertices)
		a.resize(0);

	Array<unsigned> candidates(scratch);
	triangle_finder::find(&candidates, *g.triangle_finder, {box.min, box.max});
	Array<Vector4> clipped(scratch);
	// Only the sign of the dot product with this axis counts, so its length may carry the mesh's
	// scale. Faces edge-on to it give 0 and are kept.
	const Vector3& direction = y_axis(projector_to_local);
	const Vector<unsigned>& mapping = *p.mapping;
	for (unsigned entry : candidates) {
		const unsigned material = triangle_finder::extract_material(entry);
		// The index comes from the resource's data: one past the mesh's
		// material slots has no drawer.
		if (material >= mapping.size() || mapping[material] == NO_DRAWER)
			continue;
		const unsigned drawer = mapping[material];
		const unsigned t = triangle_finder::extract_primitive(entry);
		const Vector3 p0 = acc.position(t, 0, offset), p1 = acc.position(t, 1, offset), p2 = acc.position(t, 2, offset);
		if (!overlaps(triangle_aabb(p0, p1, p2), box))
			continue;
		// Faces that look along the projection are on the far side.
		if (dot(cross(p0 - p1, p0 - p2), direction) > 0.0f)
			continue;
		const Vector4 corners[3] = {to_clip(local_to_clip, p0), to_clip(local_to_clip, p1),
		                            to_clip(local_to_clip, p2)};
		clip_triangle(&clipped, corners);
		for (const Vector4& c : clipped)
			append_vertex((*p.vertices)[drawer], clip_to_local, c);
	}
}

}  // namespace decal_world_internal

using namespace decal_world_internal;

DecalWorld::DecalWorld(Allocator& a, World* world, IdString64 decals, ResourceManager* rm)
    : _allocator(a), _world(world), _decal_drawer(nullptr), _db(nullptr), _decals(a), _free_decal_ids(a)
{
	if (decals.empty())
		return;
	static const IdString64 SURFACE_PROPERTIES("surface_properties");
	static const IdString64 MATERIAL("material");
	// A resource that is not loaded is reported by the lookup itself; the
	// world then goes on without decals.
	_db = static_cast<DecalDatabase*>(rm->get_void_ptr(SURFACE_PROPERTIES, decals));
	if (!_db)
		return;
	// If these are not loaded, _db stays set while _decal_drawer stays null, so the methods that
	// need drawers test the drawer pointer and not the database.
	const auto* materials = static_cast<const MaterialManager*>(rm->get_void_ptr(MATERIAL, _db->materials));
	if (materials)
		_decal_drawer = a.make_new<DecalDrawerManager>(a, *_db, world->render_interface(), *materials);
}

DecalWorld::~DecalWorld()
{
	// The drawers' render side goes with every surface it still holds.
	_allocator.make_delete(_decal_drawer);
}

void DecalWorld::update(float dt)
{
	if (_decal_drawer)
		_decal_drawer->update(dt);
}

unsigned DecalWorld::project_decal(Unit& unit, const Matrix4x4& tm, const Vector3& extents, IdString32 name,
                                   const Vector<MaterialDecalDrawer>* drawers)
{
	if (!_decal_drawer)
		return EMPTY_DECAL;
	unsigned id;
	if (_free_decal_ids.size()) {
		id = _free_decal_ids.back();
		_free_decal_ids.pop_back();
	} else {
		// The new id is the index that extend is about to fill. Slots are addressed by index from
		// here on, since growing the vector may move them.
		id = _decals.size();
		_decals.extend();
	}
	_decals[id].unit = &unit;

	// Declared ahead of the containers that use it, so that it is destroyed after them.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	// An empty list gives no vertex arrays at all, which works because setup_drawer_mapping then
	// maps every slot to NO_DRAWER.
	const unsigned n = drawers ? drawers->size() : 1;
	Vector<Array<char>> vertices(n, ta);
	Vector<unsigned> mapping(ta);

	Projection p;
	p.tm = tm;
	// World to projector space first, then projector space to clip space.
	p.world_to_clip = rigid_inverse(tm) * calc_decal_projection(extents);
	// The box is centred in x and z but starts at the origin in y: extents (2, 4, 6) reach from -1
	// to 1, 0 to 4 and -3 to 3.
	const float x = extents.x * 0.5f, y = extents.y, z = extents.z * 0.5f;
	const Vector3 corners[8] = {{-x, 0, -z}, {x, 0, -z}, {-x, 0, z}, {x, 0, z},
	                            {-x, y, -z}, {x, y, -z}, {-x, y, z}, {x, y, z}};
	for (unsigned i = 0; i < 8; ++i)
		p.corners[i] = corners[i];
	p.mapping = &mapping;
	p.vertices = &vertices;

	for (unsigned i = 0; i < unit.num_meshes(); ++i) {
		MeshObject* mesh = unit.mesh(int(i));
		if (!mesh || !mesh->geometry() || !mesh->geometry()->triangle_finder || !mesh->visibility(DEFAULT_CONTEXT))
			continue;
		setup_drawer_mapping(mapping, *mesh, name, drawers);
		project_mesh(p, *mesh, ta);
		// The arrays must be handed over before the next mesh, because project_mesh empties them
		// at its start.
		for (unsigned j = 0; j < n; ++j) {
			Array<char>& v = vertices[j];
			if (v.size() == 0)
				continue;
			// The array counts bytes: one triangle is 3 x 44 = 132 bytes, and 132 / 44 / 3 = 1.
			generate_tangent_space(reinterpret_cast<Vertex*>(v.begin()), v.size() / unsigned(sizeof(Vertex)) / 3);
			const IdString32 kind = drawers ? (*drawers)[j].drawer : name;
			const unsigned handle = _decal_drawer->create(&mesh->node(), tm, kind, &v);
			_decals[id].drawer_ids.push_back(UnitDecals::DrawerID{mesh, handle});
		}
	}

	// No mesh produced a vertex, so the slot taken above goes back and the id is not used up.
	if (_decals[id].drawer_ids.size() == 0) {
		_decals[id].unit = nullptr;
		_free_decal_ids.push_back(id);
		return EMPTY_DECAL;
	}
	return id;
}

void DecalWorld::set_visibility(Unit& unit, MeshObject& mesh, bool visible)
{
	if (!_decal_drawer)
		return;
	for (const UnitDecals& d : _decals) {
		if (d.unit != &unit)
			continue;
		for (const UnitDecals::DrawerID& e : d.drawer_ids)
			if (e.owner == &mesh)
				_decal_drawer->set_visibility(e.id, visible);
	}
}

DecalWorld::UnitDecals* DecalWorld::used_slot(unsigned decal, const char* operation)
{
	// Tested before the range check, which would log a warning for it, so callers can pass on the
	// result of a projection that reached nothing.
	if (decal == EMPTY_DECAL)
		return nullptr;
	if (decal >= _decals.size() || !_decals[decal].unit) {
		// Freeing it again would put the id on the free list twice and hand
		// one slot to two later decals.
		logging::warning("DecalWorld", "%s: there is no decal %u; ignored", operation, decal);
		return nullptr;
	}
	return &_decals[decal];
}

void DecalWorld::set_custom_params(unsigned decal, const Vector3& params)
{
	UnitDecals* d = used_slot(decal, "set_custom_params");
	if (!d || !_decal_drawer)
		return;
	for (const UnitDecals::DrawerID& e : d->drawer_ids)
		_decal_drawer->set_custom_params(e.id, params);
}

void DecalWorld::remove_decal(unsigned decal)
{
	if (used_slot(decal, "remove_decal"))
		free_slot(decal);
}

void DecalWorld::free_slot(unsigned decal)
{
	// The slot must be in use: nothing here keeps an id from entering the free list twice.
	UnitDecals& d = _decals[decal];
	if (_decal_drawer)
		for (const UnitDecals::DrawerID& e : d.drawer_ids)
			_decal_drawer->destroy(e.id);
	d.drawer_ids.resize(0);
	d.unit = nullptr;
	_free_decal_ids.push_back(decal);
}

void DecalWorld::remove_unit(Unit& unit)
{
	// free_slot leaves the size of _decals alone, so the index stays valid, and free slots hold a
	// null unit and cannot match. Units are compared by address, so this has to run before another
	// unit can take the same one.
	for (unsigned i = 0; i < _decals.size(); ++i)
		if (_decals[i].unit == &unit)
			free_slot(i);
}

void DecalWorld::query_material(Unit& unit, const Vector3& from, const Vector3& to,
                                const Vector<IdString32>& contexts, Vector<IdString32>* materials, Vector3* position,
                                Vector3* normal)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<const MeshObject*> meshes(ta);
	// Unlike project_decal, this does not test visibility, and it works without drawers.
	for (unsigned i = 0; i < unit.num_meshes(); ++i)
		if (const MeshObject* m = unit.mesh(int(i)))
			meshes.push_back(m);
	decal_material_query::query_material(meshes.begin(), meshes.size(), from, to, contexts, materials, position,
	                                     normal);
}

}  // namespace kelvaron

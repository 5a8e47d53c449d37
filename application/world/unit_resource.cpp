/*
 * Turns the compiled bytes of a unit into the template that units are spawned from, and ties it to
 * rendering, physics and flow. load makes a UnitResource, whose serialize reads the sections in
 * stream order and then checks the references between them; a failed check leaves the resource
 * marked not valid. bring_in creates the physics resources and points the geometries at their
 * triangle finders, while resource_lookup appends the data of flow subroutines. These later steps
 * follow indices and offsets without testing them again, so they rely on the checks made while
 * loading. bring_out and destroy release the physics and render parts.
 */
#include "application/world/unit_resource.h"

#include "application/flow/flow.h"
#include "application/zozazed/zozazed.h"
#include "application/application.h"
#include "application/rendering/lod_object.h"
#include "application/terrain/terrain_data.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "engine/geometry/triangle_finder.h"
#include "engine/mover/vehicle_resource.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_scene_data.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "foundation/error/error.h"
#include "foundation/io/archive_containers.h"
#include "foundation/io/input_archive.h"
#include "foundation/resource/resource_manager.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace unit_resource {

PhysXAllocator::PhysXAllocator(const char* name, Allocator& backing, unsigned block_alignment)
    : Allocator(name), _backing_allocator(backing), _block_alignment(block_alignment), _size(0)
{
	KV_ASSERT(_block_alignment >= Allocator::DEFAULT_ALIGN, "");
	register_named();
}

PhysXAllocator::~PhysXAllocator() { unregister_named(); }

AllocateResult PhysXAllocator::allocate_with_result(size_t size, unsigned align)
{
	if (size == 0)
		return AllocateResult{nullptr, 0};
	// While nothing is handed out _size is 0, so this raises the first block alone: with a block
	// alignment of 128, a request for 16 gets 128, and a second block beside it keeps its 16.
	if (_size == 0 && align < _block_alignment)
		align = _block_alignment;
	AllocateResult r = _backing_allocator.allocate_with_result(size, align);
	// Counts the size the backing allocator reports, not the size asked for. deallocate subtracts
	// the size reported there, so the two must agree for the total to return to 0.
	_size += r.size;
	return r;
}

size_t PhysXAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	const size_t n = _backing_allocator.deallocate(p);
	_size -= n;
	return n;
}

}  // namespace unit_resource

namespace unit_resource_internal {

// Bytes the smallest element of each list takes, for the count checks.
constexpr unsigned MAP_ENTRY_BYTES = 8;
constexpr unsigned SCRIPT_EVENT_BYTES = 12;

// The fewest bytes of a geometry and a skin record (their counts and fixed fields).
constexpr unsigned MESH_GEOMETRY_MIN_BYTES = 4;
constexpr unsigned SKIN_MIN_BYTES = 12;
constexpr unsigned TRIANGLE_FINDER_ENTRY_BYTES = 8;
// A mesh object record: name, node, geometry reference, skin reference, flags.
constexpr unsigned MESH_OBJECT_BYTES = 20;
// A LOD object without steps: name, node, step count, box and radius, flags.
constexpr unsigned LOD_OBJECT_MIN_BYTES = 4 + 4 + 4 + 28 + 4;
// A terrain without nodes or layers: name, node, box and radius, flags, node
// count, base material, layer count, height byte count.
constexpr unsigned TERRAIN_MIN_BYTES = 4 + 4 + 28 + 4 + 4 + 4 + 4 + 4;

// A read past the end is reported and gives zeros; checking before each fixed
// field lets a cut resource be refused instead of read as zeros.
bool need(InputArchive& a, unsigned n) { return a.size() - a.position() >= static_cast<int64_t>(n); }

// A list's count, checked against the bytes left for elements of at least
// `min_bytes` each.
bool read_count(InputArchive& a, unsigned min_bytes, unsigned& n)
{
	n = 0;
	if (!need(a, 4))
		return false;
	a & n;
	return a.check_count(n, min_bytes);
}

template <class T, class Make>
bool read_records(InputArchive& a, Vector<T*>& out, unsigned min_bytes, Make make)
{
	unsigned n;
	if (!read_count(a, min_bytes, n))
		return false;
	out.reserve(n);
	for (unsigned i = 0; i < n; ++i) {
		T* t = make();
		// The record enters the archive's pointer table before it is read, so entry numbers follow
		// the order of the records in the stream.
		a.remember(t);
		// The list holds the record before its bytes are read, so free_records finds it if the
		// resource is refused later.
		out.push_back(t);
		t->serialize(a);
	}
	return true;
}

template <class T>
bool read_values(InputArchive& a, Vector<T>& out, unsigned min_bytes)
{
	unsigned n;
	if (!read_count(a, min_bytes, n))
		return false;
	out.resize(n);
	for (T& t : out)
		t.serialize(a);
	return true;
}

// Each record's parameters follow its type: the record checks that they are
// there once it has read the type.
bool read_joints(InputArchive& a, Vector<JointDesc>& out)
{
	unsigned n;
	if (!read_count(a, JointDesc::RECORD_BYTES, n))
		return false;
	out.resize(n);
	// The count check allowed for RECORD_BYTES each. A record that takes more eats into the share
	// of those behind it, so the room is tested again before each one.
	for (JointDesc& j : out)
		if (!need(a, JointDesc::RECORD_BYTES) || !j.serialize(a))
			return false;
	return true;
}

// Keys must stand in ascending order: lookups bisect.
template <class Map>
bool keys_ascend(const Map& m)
{
	// Equal neighbours pass and only a step down fails: 2, 5, 5, 9 is accepted, 2, 9, 5 is not.
	// Fewer than two keys leave nothing to compare.
	for (unsigned i = 1; i < m.size(); ++i)
		if (!(m.key(static_cast<int>(i - 1)) < m.key(static_cast<int>(i))) &&
		    m.key(static_cast<int>(i - 1)) != m.key(static_cast<int>(i)))
			return false;
	return true;
}

template <class V>
bool read_index_map(InputArchive& a, SortMap<IdString32, Vector<V>>& m, Allocator& allocator)
{
	unsigned n;
	if (!read_count(a, MAP_ENTRY_BYTES, n))
		return false;
	for (unsigned i = 0; i < n; ++i) {
		IdString32 key;
		Vector<V> values(allocator);
		a & key & values;
		m.insert(key, values);
	}
	// The entries come in stream order and are declared sorted on the data's word, so keys_ascend
	// has to confirm it.
	m.mark_sorted();
	return keys_ascend(m);
}

bool read_blob(InputArchive& a, Array<char>& blob)
{
	unsigned n;
	if (!read_count(a, 1, n))
		return false;
	blob.resize(n);
	a.read(blob.begin(), n);
	return true;
}

// The next `n` words without moving the archive: bundled data is a compressed
// stream that cannot step back, so a look ahead must not be read and undone.
// The caller has checked that the words are there.
void peek_words(InputArchive& a, unsigned* out, unsigned n)
{
	InputBuffer& b = *a.buffer();
	b.ensure(n * 4);
	memcpy(out, b.ptr(), n * 4);
	if (a.endian_swap())
		for (unsigned i = 0; i < n; ++i)
			endian_swap(&out[i], 4);
}

// The allocator must be the one that made the records. Clearing the list lets free_records run
// twice, once for a refused resource and again in the destructor, without deleting a record twice.
template <class T>
void delete_all(Allocator& allocator, Vector<T*>& records)
{
	for (T* r : records)
		allocator.make_delete(r);
	records.clear();
}

}  // namespace unit_resource_internal

using namespace unit_resource_internal;

// Members are built in the order the class declares them, where each physics allocator stands
// before its array. The allocator therefore exists when the array takes it and is destroyed after
// it; swapping the declarations would break this.
UnitResource::UnitResource(Allocator& a)
    : _allocator(a), _mesh_geometry_allocator("MeshGeometry", a, true), _mesh_geometries(a), _skins(a),
      _lod_objects(a), _terrains(a), _mesh_geometry_triangle_finder(a),
      _simple_animation(a), _simple_animation_groups(a), _actors(a), _joints(a), _movers(a),
      _physics_scene_data_allocator("physics_data", a, 128), _physics_scene_data(_physics_scene_data_allocator),
      _physics_scene_data_allocator_64bit("physics_data", a, 128),
      _physics_scene_data_64bit(_physics_scene_data_allocator_64bit), _apex_data(a), _script_events(a),
      _has_animation_blender_bones(false), _animation_state_machine(a), _visibility_groups(a), _flow(a),
      _flow_dynamic_data(a), _flow_dynamic_data_patched(false), _scene_graph(0), _meshes(a), _dynamic_data(a), _cameras(a),
      _lights(a), _vehicles(a), _valid(true)
{
}

UnitResource::~UnitResource() { free_records(); }

void UnitResource::free_records()
{
	delete_all(_mesh_geometry_allocator, _mesh_geometries);
	delete_all(_allocator, _meshes);
	delete_all(_allocator, _lod_objects);
	delete_all(_allocator, _skins);
	delete_all(_allocator, _actors);
	delete_all(_allocator, _vehicles);
	delete_all(_allocator, _cameras);
	delete_all(_allocator, _lights);
	delete_all(_allocator, _terrains);
}

// Returns false in every case, so a check can report and fail in one statement. Where a called
// function has already refused, its caller returns a plain false and adds no second report.
bool UnitResource::refuse(const char* what)
{
	KV_ERROR("Unit resource refused: %s", what);
	return false;
}

void UnitResource::serialize(InputArchive& a)
{
	// check_references runs only after a complete read, because it follows references between
	// lists that a broken read leaves short.
	_valid = read(a) && check_references();
	// Only the first collection is instantiated; the other is not kept.
	_physics_scene_data_64bit.set_capacity(0);
	if (_valid)
		return;
	// A refused resource is an empty one: nothing of the broken data stays.
	free_records();
	// free_records covers just the lists of pointers. The lists held by value and the blobs are
	// emptied here, so later steps find no flow or triangle finder to work on and pass over the
	// resource.
	_joints.clear();
	_movers.clear();
	_flow.set_capacity(0);
	_flow_dynamic_data.set_capacity(0);
	_simple_animation.set_capacity(0);
	_physics_scene_data.set_capacity(0);
	_mesh_geometry_triangle_finder.set_capacity(0);
	_visibility_groups.clear();
	_simple_animation_groups.clear();
	_script_events.clear();
	_scene_graph.resize(0);
	_dynamic_data.load(nullptr, 0);
	_has_animation_blender_bones = false;
	_animation_state_machine = "";
}

bool UnitResource::read(InputArchive& a)
{
	unsigned version = 0;
	if (!need(a, 4))
		return refuse("cut short before its version");
	a & version;
	// A version below 140, such as 139, makes the message point at the data compiler; any other
	// mismatch, such as 141, makes it point at the executable.
	KV_ASSERT_TEXT(
	    version == unit_resource::VERSION_WITH_APEX || version == unit_resource::VERSION_WITHOUT_APEX,
	    "actual_version == unit_resource::VERSION_WITH_APEX || actual_version == unit_resource::VERSION_WITHOUT_APEX",
	    "This resource was compiled with an older/newer version of the data compiler:  expected resource version %u, "
	    "but found %u. %s",
	    unit_resource::VERSION_WITHOUT_APEX, version,
	    version < unit_resource::VERSION_WITHOUT_APEX ? "Try update your data-compiler."
	                                                  : "Try update the executable for this platform.");
	// Tested again so that a wrong version ends the read even where execution goes on after the
	// assert. The sections behind it can be read only with a known layout.
	if (version != unit_resource::VERSION_WITH_APEX && version != unit_resource::VERSION_WITHOUT_APEX)
		return false;

	// Geometries and skins take pointer-table entries 1 to G + S.
	if (!read_records(a, _mesh_geometries, MESH_GEOMETRY_MIN_BYTES,
	                  [this] { return _mesh_geometry_allocator.make_new<MeshGeometry>(_allocator); }))
		return refuse("mesh geometries");
	// Skins must follow the geometries directly, with no other record remembered in between:
	// read_meshes works out from the two counts which table entries are skins.
	if (!read_records(a, _skins, SKIN_MIN_BYTES, [this] { return _allocator.make_new<SkinData>(_allocator); }))
		return refuse("skins");
	if (!read_blob(a, _simple_animation) || !read_index_map(a, _simple_animation_groups, _allocator))
		return refuse("simple animation groups");
	_scene_graph.serialize(a);
	if (!read_meshes(a))
		return false;
	if (!read_records(a, _actors, ActorResource::RECORD_BYTES,
	                  [this] { return _allocator.make_new<ActorResource>(_allocator); }))
		return refuse("actors");
	// read_records does not learn how a record's own reader fared, so a bad record is known only
	// by its mark, looked at once the list is complete.
	for (const ActorResource* r : _actors)
		if (r->broken())
			return refuse("actor shapes");
	if (!read_records(a, _cameras, Camera::RECORD_BYTES, [this] { return _allocator.make_new<Camera>(_allocator); }))
		return refuse("cameras");
	if (!read_records(a, _lights, Light::RECORD_BYTES, [this] { return _allocator.make_new<Light>(); }))
		return refuse("lights");
	if (!read_lod_objects_and_terrains(a))
		return false;
	if (!read_joints(a, _joints) || !read_values(a, _movers, MoverDesc::RECORD_BYTES))
		return refuse("joints or movers");

	unsigned n;
	if (!read_count(a, SCRIPT_EVENT_BYTES, n))
		return refuse("script events");
	for (unsigned i = 0; i < n; ++i) {
		IdString32 key;
		ScriptMethod m(_allocator);
		a & key & m.klass & m.f;
		_script_events.insert(key, m);
	}
	_script_events.mark_sorted();
	if (!keys_ascend(_script_events))
		return refuse("script events out of order");

	if (!need(a, 5))
		return refuse("cut short before the animation state machine");
	a & _has_animation_blender_bones & _animation_state_machine;
	a & _dynamic_data;
	if (!read_index_map(a, _visibility_groups, _allocator))
		return refuse("visibility groups");
	// The five blobs are read in stream order, and the chain stops at the first that fails, so
	// none is read from a wrong position.
	if (!read_blob(a, _flow) || !read_blob(a, _flow_dynamic_data) || !read_blob(a, _mesh_geometry_triangle_finder) ||
	    !read_blob(a, _physics_scene_data) || !read_blob(a, _physics_scene_data_64bit))
		return refuse("byte blobs");
	// Eight bytes for a 64-bit id. read_blob and read_records test the room for their counts
	// themselves; a bare field needs the test here.
	if (!need(a, 8))
		return refuse("cut short before the default material");
	a & _default_material_resource;
	if (!read_blob(a, _apex_data))
		return refuse("apex data");
	if (!read_records(a, _vehicles, VehicleResource::RECORD_BYTES,
	                  [this] { return _allocator.make_new<VehicleResource>(_allocator); }))
		return refuse("vehicles");
	for (const VehicleResource* v : _vehicles)
		if (v->broken())
			return refuse("vehicle record");
	if (!need(a, 8))
		return refuse("cut short before the skeleton name");
	a & _skeleton_name;
	return true;
}

// A mesh object names its geometry and skin by pointer-table entry: entries 1
// to G are the geometries, G + 1 to G + S the skins. The record's reader
// follows both at once, so they are checked before it runs: an entry naming
// any other record would be read as a geometry or skin it is not.
bool UnitResource::read_meshes(InputArchive& a)
{
	unsigned n;
	if (!read_count(a, MESH_OBJECT_BYTES, n))
		return refuse("mesh objects");
	// Both lists are complete by now, so the counts are final. With 3 geometries and 2 skins, a
	// geometry reference may be 0 to 3 and a skin reference 0, 4 or 5, where 0 names no record;
	// skin 6 is refused because 6 - 3 exceeds 2.
	const unsigned geometries = _mesh_geometries.size(), skins = _skins.size();
	_meshes.reserve(n);
	for (unsigned i = 0; i < n; ++i) {
		unsigned head[4];  // name, node, geometry, skin
		// Only a look: serialize below reads the same words again, so the archive must stay where
		// it is. read_count has already asked for 20 bytes per record, which covers these 16.
		peek_words(a, head, 4);
		if (head[2] > geometries)
			return refuse("mesh object geometry reference names no geometry");
		// The subtraction is reached only when head[3] is above the geometry count, so it cannot
		// wrap below 0.
		if (head[3] != 0 && (head[3] <= geometries || head[3] - geometries > skins))
			return refuse("mesh object skin reference names no skin");
		MeshObject* m = _allocator.make_new<MeshObject>(_allocator);
		a.remember(m);
		_meshes.push_back(m);
		m->serialize(a);
	}
	return true;
}

// Their readers report what they cannot hold and mark the record; one such
// record refuses the resource.
bool UnitResource::read_lod_objects_and_terrains(InputArchive& a)
{
	if (!read_records(a, _lod_objects, LOD_OBJECT_MIN_BYTES,
	                  [this] { return _allocator.make_new<LODObjectData>(_allocator); }))
		return refuse("LOD objects");
	for (const LODObjectData* l : _lod_objects)
		if (l->broken())
			return refuse("LOD object record");
	if (!read_records(a, _terrains, TERRAIN_MIN_BYTES,
	                  [this] { return _allocator.make_new<TerrainData>(_allocator); }))
		return refuse("terrains");
	for (const TerrainData* t : _terrains)
		if (t->broken())
			return refuse("terrain record");
	return true;
}

// What spawning relies on: every node, mesh and actor a record names exists.
bool UnitResource::check_references()
{
	const unsigned nodes = _scene_graph.num_nodes();
	if (nodes == 0)
		return refuse("a unit needs at least one node");
	for (const Camera* c : _cameras)
		if (c->node().index() < 0 || static_cast<unsigned>(c->node().index()) >= nodes)
			return refuse("camera node out of range");
	for (const Light* l : _lights)
		if (l->node().index() < 0 || static_cast<unsigned>(l->node().index()) >= nodes)
			return refuse("light node out of range");
	for (const MeshObject* m : _meshes)
		if (m->node().index() < 0 || static_cast<unsigned>(m->node().index()) >= nodes)
			return refuse("mesh object node out of range");
	// Actors hold the name of their node, not its index, so a lookup replaces the range test; a
	// negative result means the graph has no such node.
	for (const ActorResource* r : _actors)
		if (_scene_graph.find(r->node()) < 0)
			return refuse("actor node not in the scene graph");
	for (const LODObjectData* l : _lod_objects) {
		if (l->node.index() < 0 || static_cast<unsigned>(l->node.index()) >= nodes)
			return refuse("LOD object node out of range");
		if (!lod_object::check_meshes(*l, num_meshes()))
			return refuse("LOD object step names a mesh the unit does not have");
	}
	for (const TerrainData* t : _terrains)
		if (t->node.index() < 0 || static_cast<unsigned>(t->node.index()) >= nodes)
			return refuse("terrain node out of range");
	// A group holds indices into the unit's meshes: with 4 meshes, 3 is the highest allowed. An
	// empty group passes.
	for (unsigned i = 0; i < _visibility_groups.size(); ++i)
		for (unsigned m : _visibility_groups.data(static_cast<int>(i)))
			if (m >= num_meshes())
				return refuse("visibility group mesh index out of range");
	// The check functions used from here on return null for a good record, or a text saying what
	// is wrong, which refuse reports.
	for (const MeshGeometry* g : _mesh_geometries)
		if (const char* error = mesh_geometry::check(*g))
			return refuse(error);
	for (const SkinData* k : _skins)
		if (const char* error = skin_data::check(*k, nodes, nullptr))
			return refuse(error);
	if (!check_triangle_finders())
		return false;
	// An empty blob is allowed. The calls that walk the actors run only after check has accepted
	// the blob.
	if (_physics_scene_data.size() != 0) {
		if (const char* error = physics_scene_data::check(_physics_scene_data.begin(), _physics_scene_data.size())) {
			// One buffer per thread, so resources loading on two threads do not mix their
			// messages; snprintf cuts a text longer than 255 characters.
			static thread_local char what[256];
			snprintf(what, sizeof(what), "physics scene data: %s", error);
			return refuse(what);
		}
		for (unsigned k = 0, n = physics_scene_data::actor_count(_physics_scene_data); k < n; ++k)
			if (_scene_graph.find(physics_scene_data::actor_node_name(_physics_scene_data, k)) < 0)
				return refuse("physics scene data actor node not in the scene graph");
	}
	if (_flow.size() != 0) {
		if (const char* error = flow_resource::check_with_image(_flow.begin(), _flow.size(), _flow_dynamic_data.begin(),
		                                                                    _flow_dynamic_data.size())) {
			static thread_local char what[256];
			snprintf(what, sizeof(what), "flow: %s", error);
			return refuse(what);
		}
		// This works on the flow image itself, so it waits until the check has accepted that
		// image.
		flow_resource::clear_subroutine_links(_flow.begin());
	}
	return check_vehicles();
}

// A vehicle is made by looking its nodes up by name in the unit's graph.
bool UnitResource::check_vehicles()
{
	const auto has = [this](IdString32 node) { return _scene_graph.find(node) >= 0; };
	for (const VehicleResource* v : _vehicles) {
		if (!has(v->chassis_shape_node()))
			return refuse("vehicle chassis node not in the scene graph");
		for (unsigned i = 0; i < v->num_chassis_render_nodes(); ++i)
			if (!has(v->chassis_render_node(i)))
				return refuse("vehicle chassis render node not in the scene graph");
		for (unsigned w = 0; w < v->num_wheels(); ++w) {
			const VehicleResource::Wheel& wheel = *v->get_wheel(w);
			if (!has(wheel.shape_node))
				return refuse("vehicle wheel node not in the scene graph");
			for (unsigned i = 0; i < wheel.num_render_nodes(); ++i)
				if (!has(wheel.render_node(i)))
					return refuse("vehicle wheel render node not in the scene graph");
		}
	}
	return true;
}

// The blob holds a count, then {geometry index, offset} pairs; each finder
// must name a geometry and lie whole inside the blob, with its triangles
// those of its geometry.
bool UnitResource::check_triangle_finders()
{
	const unsigned size = _mesh_geometry_triangle_finder.size();
	if (size == 0)
		return true;
	const char* blob = _mesh_geometry_triangle_finder.begin();
	unsigned n;
	if (size < 4)
		return refuse("triangle finder blob shorter than its count");
	memcpy(&n, blob, 4);
	// Dividing the room, instead of multiplying n, avoids an overflow for a huge count. A blob of
	// 36 bytes has room for (36 - 4) / 8 = 4 entries.
	if (n > (size - 4) / TRIANGLE_FINDER_ENTRY_BYTES)
		return refuse("triangle finder count past the blob");
	for (unsigned i = 0; i < n; ++i) {
		unsigned entry[2];
		memcpy(entry, blob + 4 + i * TRIANGLE_FINDER_ENTRY_BYTES, sizeof(entry));
		if (entry[0] >= _mesh_geometries.size())
			return refuse("triangle finder of a geometry the unit does not have");
		// The offset counts from the start of the blob. It is compared with size before the
		// subtraction, because in a blob of 100 bytes an offset of 104 would make 100 - 104 wrap
		// to a huge unsigned number and pass as enough room.
		if (entry[1] % 4 != 0 || entry[1] > size || size - entry[1] < sizeof(MeshTriangleFinder))
			return refuse("triangle finder offset outside the blob");
		const MeshGeometry& g = *_mesh_geometries[entry[0]];
		const unsigned triangles = g.index_stream.indices / 3;
		if (const char* error = triangle_finder::check(reinterpret_cast<const MeshTriangleFinder*>(blob + entry[1]),
		                                               size - entry[1], triangles))
			return refuse(error);
	}
	return true;
}

IdString64 UnitResource::animation_state_machine() const { return IdString64(_animation_state_machine.c_str()); }

void UnitResource::load_render_resources(RenderResourceContext* rrc)
{
	for (MeshGeometry* g : _mesh_geometries)
		mesh_geometry::load_render_resources(g, rrc);
}

void UnitResource::unload_render_resources(RenderResourceContext* rrc)
{
	for (MeshGeometry* g : _mesh_geometries)
		mesh_geometry::unload_render_resources(g, rrc);
}

void UnitResource::create_physics_resources(PhysicsSDK& sdk)
{
	for (ActorResource* r : _actors)
		r->create_resources(sdk);
}

void UnitResource::release_physics_resources(PhysicsSDK& sdk)
{
	for (ActorResource* r : _actors)
		r->release_resources(sdk);
}

// The finders are used in place: each geometry gets a pointer into the blob, so the blob must not
// be resized or freed while the geometries use it. Indices and offsets are not tested here because
// check_triangle_finders has done so. Running it again stores the same pointers.
void UnitResource::patch_geometry_triangle_finders()
{
	const char* blob = _mesh_geometry_triangle_finder.begin();
	if (_mesh_geometry_triangle_finder.size() == 0)
		return;
	unsigned n;
	memcpy(&n, blob, 4);
	for (unsigned i = 0; i < n; ++i) {
		unsigned entry[2];
		memcpy(entry, blob + 4 + i * TRIANGLE_FINDER_ENTRY_BYTES, sizeof(entry));
		_mesh_geometries[entry[0]]->triangle_finder = reinterpret_cast<const MeshTriangleFinder*>(blob + entry[1]);
	}
}

// The blocks of the flow's subroutines follow the unit's own image, so that
// every unit spawned copies one whole instance.
void UnitResource::resource_lookup(ResourceManager& rm)
{
	if (_flow_dynamic_data_patched)
		return;
	// Set before the early return, so a unit without flow or subroutines also counts as done.
	_flow_dynamic_data_patched = true;
	if (!has_flow() || flow()->num_flow_subroutines == 0)
		return;
	const unsigned sz = _flow_dynamic_data.size();
	const unsigned n = flow::flow_subroutine_data_size(flow(), rm);
	// resize may move the array, so start and write are taken after it. With 256 bytes of the
	// unit's own data and 64 for subroutines, the array grows to 320 and write goes from offset
	// 256 to 320.
	_flow_dynamic_data.resize(sz + n);
	char* start = _flow_dynamic_data.begin();
	char* write = start + sz;
	flow::set_flow_subroutine_dynamic_data(flow(), write, start);
	// The call moves write forward; if it ends anywhere else, the size worked out beforehand and
	// the data written disagree.
	KV_ASSERT(write == start + sz + n, "");
}

void UnitResource::reload_flow(ResourceManager& rm)
{
	_flow_dynamic_data_patched = false;
	resource_lookup(rm);
}

namespace unit_resource {

// Returns an object even when the data was refused, so the caller must ask valid() before spawning
// from it. The render step needs no such test, since a refused resource has no geometries left.
void* load(void*, const IdString64& name, InputArchive& a, Allocator& allocator, RenderResourceContext* rrc)
{
	UnitResource* ur = allocator.make_new<UnitResource>(allocator);
	ur->serialize(a);
	ur->load_render_resources(rrc);
	ur->set_name(name);
	return ur;
}

void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext* rrc)
{
	UnitResource* ur = static_cast<UnitResource*>(resource);
	// The render resources are released first, while the geometries they belong to still exist.
	ur->unload_render_resources(rrc);
	allocator.make_delete(ur);
}

void bring_in(void* application, void* resource)
{
	UnitResource* ur = static_cast<UnitResource*>(resource);
	Application* app = static_cast<Application*>(application);
	// Without a physics SDK the unit comes in without physics resources. bring_out makes the same
	// test, so creating and releasing stay paired as long as the SDK does not come or go in
	// between.
	if (app->physics_sdk())
		ur->create_physics_resources(*app->physics_sdk());
	ur->patch_geometry_triangle_finders();
	ResourceManager* rm = app->resource_manager();
	// Dependencies are fetched here only if the manager has autoload on and the unit has a flow;
	// update_banks has to wait until that call is done.
	if (rm && rm->autoload_enabled() && ur->has_flow()) {
		flow::autoload_dependencies(ur->flow(), *rm);
		if (app->zozazed())
			app->zozazed()->update_banks();
	}
}

// The triangle finder pointers stay set, as the blob they point into lives until the resource is
// destroyed.
void bring_out(void* application, void* resource)
{
	Application* app = static_cast<Application*>(application);
	if (app->physics_sdk())
		static_cast<UnitResource*>(resource)->release_physics_resources(*app->physics_sdk());
}

void resource_lookup(void*, void* resource, ResourceManager& rm)
{
	static_cast<UnitResource*>(resource)->resource_lookup(rm);
}

void reload_flow(void*, void* resource, ResourceManager& rm) { static_cast<UnitResource*>(resource)->reload_flow(rm); }

}  // namespace unit_resource

}  // namespace kelvaron

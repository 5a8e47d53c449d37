#include "platform/physics/collection.h"

#include "platform/physics/convex_mesh.h"
#include "platform/physics/cooked_reader.h"
#include "platform/physics/height_field.h"
#include "platform/physics/joint.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "platform/physics/triangle_mesh.h"

#include <cmath>
#include <cstdint>

namespace platform::physics {

namespace collection_internal {

constexpr uint32_t NO_REFERENCE = 0xFFFFFFFF;
constexpr uint32_t IMPORTED = 0x80000000;
constexpr uint64_t HEADER_SIZE = 24;
constexpr uint32_t SHAPE_RECORD_SIZE = 112;
constexpr uint32_t ACTOR_RECORD_SIZE = 40;
constexpr uint32_t JOINT_RECORD_SIZE = 92;
constexpr uint32_t MATERIAL_RECORD_SIZE = 20;

struct Entry {
	uint32_t type;
	uint32_t offset;
	uint32_t size;
};

bool finite(const float* v, int n)
{
	for (int i = 0; i < n; ++i)
		if (!std::isfinite(v[i]))
			return false;
	return true;
}

bool is_shared(const Base& o)
{
	switch (o.get_concrete_type()) {
	case ConcreteType::HEIGHT_FIELD:
	case ConcreteType::CONVEX_MESH:
	case ConcreteType::TRIANGLE_MESH:
	case ConcreteType::MATERIAL: return true;
	default: return false;
	}
}

Transform pose_of(const float* v) { return Transform(Vec3(v[4], v[5], v[6]), Quat(v[0], v[1], v[2], v[3])); }

// Makes the objects of one collection, in order, undoing everything on a
// failure.
class Builder {
public:
	Builder(Physics& physics, const uint8_t* base, const Entry* entries, uint32_t count, Base* const* imports,
	        uint32_t import_count, detail::KitArray<Base*>& objects)
	    : _physics(physics), _base(base), _entries(entries), _count(count), _imports(imports),
	      _import_count(import_count), _objects(objects)
	{
	}

	CollectionStatus::Enum build(Collection& owner)
	{
		_objects.resize(_count);
		for (uint32_t i = 0; i < _count; ++i)
			_objects[i] = nullptr;
		for (uint32_t i = 0; i < _count; ++i) {
			CollectionStatus::Enum s = make(i, owner);
			if (s != CollectionStatus::OK)
				return s;
		}
		for (uint32_t i = 0; i < _count; ++i)
			if (_entries[i].type == ConcreteType::SHAPE && !_objects[i])
				return CollectionStatus::BAD_REFERENCE;
		return CollectionStatus::OK;
	}

	// Releases what was made, last first: everything refers only to what came
	// before it.
	void undo()
	{
		for (uint32_t i = _count; i-- > 0;) {
			Base* o = _objects[i];
			_objects[i] = nullptr;
			if (!o || _entries[i].type == ConcreteType::SHAPE)
				continue;
			if (auto* actor = o->as<RigidActor>())
				actor->collection = nullptr;
			if (auto* joint = o->as<Joint>())
				joint->collection = nullptr;
			const bool shared = is_shared(*o);
			o->release();
			if (shared)
				destroy_in_place(*o);
		}
	}

private:
	// The object a reference names, of the kind T; null for none or a wrong one.
	template <class T>
	T* resolve(uint32_t ref, uint32_t self, bool& ok) const
	{
		ok = true;
		if (ref == NO_REFERENCE)
			return nullptr;
		Base* o = nullptr;
		if (ref & IMPORTED) {
			if ((ref & ~IMPORTED) < _import_count)
				o = _imports[ref & ~IMPORTED];
		} else if (ref < self && _entries[ref].type != ConcreteType::SHAPE) {
			o = _objects[ref];
		}
		T* t = o ? o->as<T>() : nullptr;
		ok = t != nullptr;
		return t;
	}

	CollectionStatus::Enum make(uint32_t i, Collection& owner)
	{
		const Entry& e = _entries[i];
		const uint8_t* record = _base + e.offset;
		detail::CookedReader r(record, e.size);
		switch (e.type) {
		case ConcreteType::HEIGHT_FIELD:
		case ConcreteType::CONVEX_MESH:
		case ConcreteType::TRIANGLE_MESH: {
			CookedStatus::Enum cooked = CookedStatus::OK;
			RefCounted* made = e.type == ConcreteType::HEIGHT_FIELD
			                       ? static_cast<RefCounted*>(_physics.create_height_field(record, e.size, &cooked))
			                   : e.type == ConcreteType::CONVEX_MESH
			                       ? static_cast<RefCounted*>(_physics.create_convex_mesh(record, e.size, &cooked))
			                       : static_cast<RefCounted*>(_physics.create_triangle_mesh(record, e.size, &cooked));
			if (!made)
				return CollectionStatus::BAD_VALUE;
			made->hold_in_place();
			_objects[i] = made;
			return CollectionStatus::OK;
		}
		case ConcreteType::MATERIAL: {
			float v[3];
			uint32_t friction_mode, restitution_mode;
			if (e.size != MATERIAL_RECORD_SIZE)
				return CollectionStatus::BAD_TYPE;
			r.bytes(v, sizeof(v));
			r.u32(friction_mode);
			r.u32(restitution_mode);
			if (!finite(v, 3) || v[0] < 0 || v[1] < 0 || v[2] < 0 || v[2] > 1 || friction_mode > CombineMode::MAX ||
			    restitution_mode > CombineMode::MAX)
				return CollectionStatus::BAD_VALUE;
			Material* m = _physics.create_material(v[0], v[1], v[2]);
			if (!m)
				return CollectionStatus::BAD_VALUE;
			m->set_friction_combine_mode(CombineMode::Enum(friction_mode));
			m->set_restitution_combine_mode(CombineMode::Enum(restitution_mode));
			m->hold_in_place();
			_objects[i] = m;
			return CollectionStatus::OK;
		}
		case ConcreteType::SHAPE:
			// Made by the actor that lists it.
			return e.size >= SHAPE_RECORD_SIZE ? CollectionStatus::OK : CollectionStatus::BAD_TYPE;
		case ConcreteType::RIGID_DYNAMIC:
		case ConcreteType::RIGID_STATIC: return make_actor(i, r, owner);
		case ConcreteType::SPHERICAL_JOINT: return make_joint(i, r, owner);
		default: return CollectionStatus::BAD_TYPE;
		}
	}

	CollectionStatus::Enum make_actor(uint32_t i, detail::CookedReader& r, Collection& owner)
	{
		const Entry& e = _entries[i];
		float v[8];
		uint32_t flags, shape_count;
		if (e.size < ACTOR_RECORD_SIZE)
			return CollectionStatus::BAD_TYPE;
		r.bytes(v, sizeof(v));
		r.u32(flags);
		r.u32(shape_count);
		if (shape_count == 0 || shape_count > (e.size - ACTOR_RECORD_SIZE) / 4)
			return CollectionStatus::BAD_COUNT;
		if (e.size != ACTOR_RECORD_SIZE + 4 * shape_count)
			return CollectionStatus::BAD_TYPE;
		const bool dynamic = e.type == ConcreteType::RIGID_DYNAMIC;
		if (!finite(v, 8) || !pose_of(v).is_valid() || v[7] < 0 || flags > 0xFF)
			return CollectionStatus::BAD_VALUE;
		RigidActor* actor = dynamic ? static_cast<RigidActor*>(_physics.create_rigid_dynamic(pose_of(v)))
		                            : static_cast<RigidActor*>(_physics.create_rigid_static(pose_of(v)));
		if (!actor)
			return CollectionStatus::BAD_VALUE;
		actor->collection = &owner;
		_objects[i] = actor;
		actor->set_actor_flags(ActorFlags(flags));
		if (dynamic)
			static_cast<RigidDynamic*>(actor)->set_mass(v[7]);
		for (uint32_t k = 0; k < shape_count; ++k) {
			uint32_t ref;
			r.u32(ref);
			if (ref >= i || _entries[ref].type != ConcreteType::SHAPE || _objects[ref])
				return CollectionStatus::BAD_REFERENCE;
			CollectionStatus::Enum s = make_shape(ref, *actor);
			if (s != CollectionStatus::OK)
				return s;
		}
		return CollectionStatus::OK;
	}

	CollectionStatus::Enum make_shape(uint32_t i, RigidActor& actor)
	{
		const Entry& e = _entries[i];
		detail::CookedReader r(_base + e.offset, e.size);
		uint32_t type, geometry_flags, geometry_ref, shape_flags, words[8], material_count;
		float params[8], pose[7];
		r.u32(type);
		r.u32(geometry_flags);
		r.u32(geometry_ref);
		r.bytes(params, sizeof(params));
		r.bytes(pose, sizeof(pose));
		r.u32(shape_flags);
		r.bytes(words, sizeof(words));
		r.u32(material_count);
		if (material_count == 0 || material_count > 0xFFFF || material_count > (e.size - SHAPE_RECORD_SIZE) / 4)
			return CollectionStatus::BAD_COUNT;
		if (e.size != SHAPE_RECORD_SIZE + 4 * material_count)
			return CollectionStatus::BAD_TYPE;
		if (!finite(params, 8) || !finite(pose, 7) || !pose_of(pose).is_valid() || geometry_flags > 0xFF ||
		    shape_flags > 0xFF)
			return CollectionStatus::BAD_VALUE;
		detail::KitArray<Material*> materials;
		for (uint32_t k = 0; k < material_count; ++k) {
			uint32_t ref;
			bool ok;
			r.u32(ref);
			Material* m = resolve<Material>(ref, i, ok);
			if (!ok)
				return CollectionStatus::BAD_REFERENCE;
			materials.push_back(m);
		}
		const MeshScale scale(Vec3(params[0], params[1], params[2]), Quat(params[3], params[4], params[5], params[6]));
		const auto mesh_flags = MeshGeometryFlags(geometry_flags);
		bool ok = true;
		Shape* shape = nullptr;
		switch (type) {
		case GeometryType::SPHERE: shape = create(actor, SphereGeometry(params[0]), materials, pose, geometry_ref); break;
		case GeometryType::PLANE: shape = create(actor, PlaneGeometry(), materials, pose, geometry_ref); break;
		case GeometryType::CAPSULE:
			shape = create(actor, CapsuleGeometry(params[0], params[1]), materials, pose, geometry_ref);
			break;
		case GeometryType::BOX:
			shape = create(actor, BoxGeometry(params[0], params[1], params[2]), materials, pose, geometry_ref);
			break;
		case GeometryType::CONVEX_MESH:
			if (ConvexMesh* hull = resolve<ConvexMesh>(geometry_ref, i, ok))
				shape = create(actor, ConvexMeshGeometry(hull, scale), materials, pose, NO_REFERENCE);
			break;
		case GeometryType::TRIANGLE_MESH:
			if (TriangleMesh* mesh = resolve<TriangleMesh>(geometry_ref, i, ok))
				shape = create(actor, TriangleMeshGeometry(mesh, scale, mesh_flags), materials, pose, NO_REFERENCE);
			break;
		case GeometryType::HEIGHT_FIELD:
			if (HeightField* field = resolve<HeightField>(geometry_ref, i, ok))
				shape = create(actor, HeightFieldGeometry(field, mesh_flags, params[0], params[1], params[2]), materials,
				               pose, NO_REFERENCE);
			break;
		default: return CollectionStatus::BAD_VALUE;
		}
		if (!ok)
			return CollectionStatus::BAD_REFERENCE;
		if (!shape)
			return geometry_ref_refused ? CollectionStatus::BAD_REFERENCE : CollectionStatus::BAD_VALUE;
		_objects[i] = shape;
		shape->set_simulation_filter_data(FilterData(words[0], words[1], words[2], words[3]));
		shape->set_query_filter_data(FilterData(words[4], words[5], words[6], words[7]));
		shape->set_flags(ShapeFlags(shape_flags));
		if (shape->get_flags() != shape_flags)
			return CollectionStatus::BAD_VALUE;
		return CollectionStatus::OK;
	}

	// A geometry without cooked data takes no reference.
	Shape* create(RigidActor& actor, const Geometry& geometry, const detail::KitArray<Material*>& materials,
	              const float* pose, uint32_t geometry_ref)
	{
		geometry_ref_refused = geometry_ref != NO_REFERENCE;
		if (geometry_ref_refused)
			return nullptr;
		return actor.create_shape(geometry, materials.begin(), uint16_t(materials.size()), pose_of(pose));
	}

	CollectionStatus::Enum make_joint(uint32_t i, detail::CookedReader& r, Collection& owner)
	{
		if (_entries[i].size != JOINT_RECORD_SIZE)
			return CollectionStatus::BAD_TYPE;
		uint32_t refs[2], flags, has_cone;
		float frames[14], limits[2], cone[3];
		r.bytes(refs, sizeof(refs));
		r.bytes(frames, sizeof(frames));
		r.bytes(limits, sizeof(limits));
		r.u32(flags);
		r.u32(has_cone);
		r.bytes(cone, sizeof(cone));
		RigidActor* actors[2];
		for (int k = 0; k < 2; ++k) {
			bool ok;
			actors[k] = resolve<RigidActor>(refs[k], i, ok);
			if (!ok && refs[k] != NO_REFERENCE)
				return CollectionStatus::BAD_REFERENCE;
		}
		if ((!actors[0] && !actors[1]) || actors[0] == actors[1])
			return CollectionStatus::BAD_REFERENCE;
		const JointLimitCone limit(cone[0], cone[1], cone[2]);
		if (!finite(frames, 14) || !pose_of(frames).is_valid() || !pose_of(frames + 7).is_valid() ||
		    std::isnan(limits[0]) || std::isnan(limits[1]) || limits[0] < 0 || limits[1] < 0 ||
		    (flags & ~uint32_t(ConstraintFlag::COLLISION_ENABLED | ConstraintFlag::VISUALIZATION)) || has_cone > 1 ||
		    (has_cone && !limit.is_valid()))
			return CollectionStatus::BAD_VALUE;
		SphericalJoint* joint =
		    spherical_joint_create(_physics, actors[0], pose_of(frames), actors[1], pose_of(frames + 7));
		if (!joint)
			return CollectionStatus::BAD_VALUE;
		joint->collection = &owner;
		_objects[i] = joint;
		joint->set_break_force(limits[0], limits[1]);
		joint->set_flags(ConstraintFlags(flags));
		if (has_cone)
			joint->set_limit_cone(limit);
		return CollectionStatus::OK;
	}

	Physics& _physics;
	const uint8_t* _base;
	const Entry* _entries;
	uint32_t _count;
	Base* const* _imports;
	uint32_t _import_count;
	detail::KitArray<Base*>& _objects;
	bool geometry_ref_refused = false;
};

}  // namespace collection_internal

const char* collection_status_text(CollectionStatus::Enum status)
{
	switch (status) {
	case CollectionStatus::OK: return "ok";
	case CollectionStatus::MISALIGNED: return "the block is not 128-byte aligned";
	case CollectionStatus::TRUNCATED: return "truncated";
	case CollectionStatus::BAD_MAGIC: return "not a collection";
	case CollectionStatus::BAD_VERSION: return "unknown version";
	case CollectionStatus::BAD_OFFSET: return "an offset outside the collection";
	case CollectionStatus::BAD_COUNT: return "a count out of range";
	case CollectionStatus::BAD_TYPE: return "an unknown object type or a record of the wrong size";
	case CollectionStatus::BAD_REFERENCE: return "a reference to no object or to one of the wrong kind";
	case CollectionStatus::BAD_NAME: return "a name given twice";
	case CollectionStatus::BAD_VALUE: return "a value out of range";
	}
	return "unknown status";
}

Base* UserReferences::get_object(uint32_t name) const
{
	for (const Entry& e : _entries)
		if (e.name == name)
			return e.object;
	return nullptr;
}

bool UserReferences::add(uint32_t name, Base& object)
{
	if (get_object(name))
		return false;
	_entries.push_back({name, &object});
	return true;
}

void UserReferences::release() { detail::destroy(this); }

bool Collection::deserialize(void* memory, size_t size, UserReferences* exported, const UserReferences* imported,
                             CollectionStatus::Enum* status)
{
	using namespace collection_internal;
	CollectionStatus::Enum s = CollectionStatus::OK;
	detail::KitArray<Entry> entries;
	detail::KitArray<Base*> imports;
	const auto* base = static_cast<const uint8_t*>(memory);
	auto fail = [&](CollectionStatus::Enum why) {
		s = why;
		return false;
	};
	auto parse = [&]() {
		if (_deserialized)
			return fail(CollectionStatus::BAD_COUNT);
		if (!memory || reinterpret_cast<uintptr_t>(memory) % COLLECTION_ALIGNMENT != 0)
			return fail(CollectionStatus::MISALIGNED);
		detail::CookedReader r(memory, size);
		uint32_t magic, version, total, object_count, name_count, import_count;
		if (!r.u32(magic) || !r.u32(version) || !r.u32(total))
			return fail(CollectionStatus::TRUNCATED);
		if (magic != COLLECTION_MAGIC)
			return fail(CollectionStatus::BAD_MAGIC);
		if (version != COLLECTION_VERSION)
			return fail(CollectionStatus::BAD_VERSION);
		if (total > size)
			return fail(CollectionStatus::TRUNCATED);
		if (!r.u32(object_count) || !r.u32(name_count) || !r.u32(import_count) || total < HEADER_SIZE)
			return fail(CollectionStatus::TRUNCATED);
		const uint64_t tables_end =
		    HEADER_SIZE + uint64_t(object_count) * 12 + uint64_t(name_count) * 8 + uint64_t(import_count) * 4;
		if (tables_end > total || object_count >= IMPORTED || import_count >= IMPORTED)
			return fail(CollectionStatus::BAD_COUNT);
		entries.resize(object_count);
		for (Entry& e : entries) {
			r.u32(e.type);
			r.u32(e.offset);
			r.u32(e.size);
			if (e.offset < tables_end || uint64_t(e.offset) + e.size > total)
				return fail(CollectionStatus::BAD_OFFSET);
		}
		// Names are checked here, given once the objects exist.
		const size_t names_at = r.position();
		for (uint32_t k = 0; k < name_count; ++k) {
			uint32_t index, name;
			r.u32(index);
			r.u32(name);
			if (index >= object_count)
				return fail(CollectionStatus::BAD_REFERENCE);
			if (exported && exported->get_object(name))
				return fail(CollectionStatus::BAD_NAME);
			detail::CookedReader earlier(base + names_at, size_t(k) * 8);
			for (uint32_t j = 0; j < k; ++j) {
				uint32_t other_index, other_name;
				earlier.u32(other_index);
				earlier.u32(other_name);
				if (other_name == name)
					return fail(CollectionStatus::BAD_NAME);
			}
		}
		for (uint32_t k = 0; k < import_count; ++k) {
			uint32_t name;
			r.u32(name);
			Base* o = imported ? imported->get_object(name) : nullptr;
			if (!o)
				return fail(CollectionStatus::BAD_REFERENCE);
			imports.push_back(o);
		}
		Builder builder(_physics, base, entries.begin(), object_count, imports.begin(), import_count, _objects);
		s = builder.build(*this);
		if (s != CollectionStatus::OK) {
			builder.undo();
			_objects.free();
			return false;
		}
		_types.resize(object_count);
		for (uint32_t k = 0; k < object_count; ++k)
			_types[k] = entries[k].type;
		if (exported) {
			detail::CookedReader names(base + names_at, size_t(name_count) * 8);
			for (uint32_t k = 0; k < name_count; ++k) {
				uint32_t index, name;
				names.u32(index);
				names.u32(name);
				exported->add(name, *_objects[index]);
			}
		}
		return true;
	};
	bool ok = parse();
	if (status)
		*status = s;
	if (!ok) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Collection::deserialize: %s", collection_status_text(s));
		return false;
	}
	_deserialized = true;
	return true;
}

void Collection::forget(Base& object)
{
	// An actor's shapes go with it.
	const RigidActor* actor = object.as<RigidActor>();
	for (uint32_t i = 0; i < _objects.size(); ++i) {
		Base*& o = _objects[i];
		if (o == &object)
			o = nullptr;
		else if (actor && o && _types[i] == ConcreteType::SHAPE && &static_cast<Shape*>(o)->get_actor() == actor)
			o = nullptr;
	}
}

void Collection::release()
{
	// Joints first, then the actors they hold; shared objects stay with their
	// owner.
	for (uint32_t pass = 0; pass < 2; ++pass)
		for (uint32_t i = _objects.size(); i-- > 0;) {
			Base* o = _objects[i];
			const bool joint = _types[i] == ConcreteType::SPHERICAL_JOINT;
			const bool actor = _types[i] == ConcreteType::RIGID_DYNAMIC || _types[i] == ConcreteType::RIGID_STATIC;
			if (o && (pass == 0 ? joint : actor))
				o->release();
		}
	detail::destroy(this);
}

void destroy_in_place(Base& object)
{
	auto* shared = collection_internal::is_shared(object) ? static_cast<RefCounted*>(&object) : nullptr;
	if (!shared || !shared->_in_place || shared->_reference_count != 0) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_OPERATION,
		                  "destroy_in_place: the %s is not a shared object of a collection that was released",
		                  object.get_concrete_type_name());
		return;
	}
	shared->on_last_reference();
}

Collection* Physics::create_collection() { return detail::make<Collection>("Collection", *this); }

UserReferences* Physics::create_user_references() { return detail::make<UserReferences>("UserReferences"); }

void Physics::release_user_references(UserReferences& references) { references.release(); }

void Physics::add_collection(Collection& collection, Scene& scene)
{
	for (uint32_t i = 0; i < collection.get_nb_objects(); ++i)
		if (Base* o = collection.get_object(i))
			if (auto* actor = o->as<RigidActor>(); actor && !actor->get_scene())
				scene.add_actor(*actor);
}

}  // namespace platform::physics

#pragma once
// Collections: kit objects compiled ahead of time into one block, made again
// by deserialize. A collection of shared objects (materials and cooked
// geometry) exports names for its objects; collections of scene objects
// (actors, their shapes, joints) refer to those by name through the user
// references the shared one filled.
//
// The format, little-endian, all offsets from the collection's start:
//
//   u32 magic "KVPC", u32 version 1, u32 size (the whole collection)
//   u32 object count, u32 name count, u32 import count
//   object table: per object u32 type, u32 offset, u32 size of its record
//   name table:   per name u32 object index, u32 name (the object's user
//                 reference, exported)
//   import table: per import u32 name (looked up in the imported references)
//   the records
//
// A reference inside a record is a u32: an object index below 0x80000000
// (the object must come before the one that refers to it), 0x80000000 + i
// for import i, or 0xFFFFFFFF for none. Records by type:
//
//   1 height field, 2 convex mesh, 3 triangle mesh: the cooked stream of the
//     object (cooked_data.h), filling the record;
//   4 cloth fabric: empty;
//   8 material: f32 static friction, f32 dynamic friction, f32 restitution,
//     u32 friction combine mode, u32 restitution combine mode;
//   7 shape: u32 geometry type, u32 geometry flags, u32 geometry reference
//     (mesh, hull or height field; else none), 8 f32 parameters (sphere: radius;
//     capsule: radius, half height; box: half extents; hull and mesh: scale
//     x, y, z and its rotation x, y, z, w; height field: height, row and
//     column scales), f32 local pose (rotation x, y, z, w, position x, y, z),
//     u32 shape flags, 4 u32 simulation filter words, 4 u32 query filter
//     words, u32 material count (1 to 65535), the material references;
//   5 rigid dynamic, 6 rigid static: f32 pose (7 as above), f32 mass (bodies
//     only; 0 for statics), u32 actor flags, u32 shape count, the references of
//     its shapes (each a shape of this collection before it, listed by one
//     actor only);
//   16 spherical joint: u32 actor references (none: the world), two f32 local
//     frames (7 each), f32 break force, f32 break torque, u32 constraint flags,
//     u32 1 when it has a cone, f32 y angle, f32 z angle, f32 contact distance.
//
// deserialize checks every offset, count, index, name and type against the
// byte count and refuses a broken collection with a status (reported as an
// invalid parameter too), making nothing. The block must be 128-byte aligned;
// the objects are made from it on the kit's allocator, so the block may be
// freed once the collection and its objects are destroyed.
//
// Shared objects made by a collection live while their reference count does,
// but are not freed by their last release: the owner destroys them with
// destroy_in_place once released. Actors are released one by one; releasing
// the collection releases the joints and actors it made that are still there.

#include "platform/physics/base.h"
#include "platform/physics/kit_support.h"

#include <cstddef>

namespace platform::physics {

class Physics;
class Scene;

struct CollectionStatus {
	enum Enum : int {
		OK = 0,
		// The block is not 128-byte aligned.
		MISALIGNED,
		// Fewer bytes than the header or the size field say.
		TRUNCATED,
		BAD_MAGIC,
		BAD_VERSION,
		// A table or record outside the collection, or records that overlap the tables.
		BAD_OFFSET,
		// A count out of its range.
		BAD_COUNT,
		// A type id that is not an object kind, or a record of the wrong size.
		BAD_TYPE,
		// A reference to no object, to a later one, to one of the wrong kind or
		// to an import that is not there; a shape listed by no actor or by two.
		BAD_REFERENCE,
		// A name given twice.
		BAD_NAME,
		// A value the kit refuses (not finite, out of range), or a cooked stream
		// that does not read.
		BAD_VALUE,
	};
};

const char* collection_status_text(CollectionStatus::Enum status);

constexpr uint32_t COLLECTION_MAGIC = 0x4350564B;  // "KVPC"
constexpr uint32_t COLLECTION_VERSION = 1;
constexpr size_t COLLECTION_ALIGNMENT = 128;

// Names (32-bit ids) of objects, as a collection exports them.
class UserReferences {
public:
	// Null when no object has the name.
	Base* get_object(uint32_t name) const;
	uint32_t get_nb_references() const { return _entries.size(); }
	// False when the name is taken.
	bool add(uint32_t name, Base& object);
	void release();

private:
	struct Entry {
		uint32_t name;
		Base* object;
	};
	detail::KitArray<Entry> _entries;
};

class Collection {
public:
	// Makes the objects from size bytes at memory (128-byte aligned), filling
	// exported (when given) with their names and resolving imports through
	// imported. A collection deserializes once.
	bool deserialize(void* memory, size_t size, UserReferences* exported, const UserReferences* imported,
	                 CollectionStatus::Enum* status = nullptr);
	uint32_t get_nb_objects() const { return _objects.size(); }
	// Null past the count.
	Base* get_object(uint32_t index) const { return index < _objects.size() ? _objects[index] : nullptr; }
	void release();

	// Kit-internal: an actor or joint it made goes.
	void forget(Base& object);
	explicit Collection(Physics& physics) : _physics(physics) {}

private:
	Physics& _physics;
	detail::KitArray<Base*> _objects;
	// The type of each object as the collection made it: shared objects may be
	// gone (destroyed in place) while the collection still lists them.
	detail::KitArray<uint32_t> _types;
	bool _deserialized = false;
};

// Destroys a shared object made by a collection, once released. An object
// still referenced is an invalid operation and stays.
void destroy_in_place(Base& object);

}  // namespace platform::physics

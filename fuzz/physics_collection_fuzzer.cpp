// Collections come with the game's compiled data: any bytes are deserialized
// or refused with a status, never read past, and leave nothing behind; what is
// made collides and is destroyed as its owner destroys it.

#include "fuzz/fuzz_support.h"
#include "fuzz/physics_fuzz_support.h"
#include "platform/physics/collection.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/joint.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_collection_writer.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace px = platform::physics;

namespace {

// Turns each input into a collection of physics objects and takes it apart again, aborting when a
// result contradicts itself. The target lambda runs once on a valid seed and then on the edited or
// raw input, resolving imports against one shared collection that outlives all runs. Teardown
// order matters: actors go first, then the collection, then the materials and meshes it held, then
// the names and the memory block. `run_input` compares live allocations with the count taken after
// the seed run, so a skipped release stops the fuzzer.
constexpr uint32_t MATERIAL_NAME = 1;
constexpr uint32_t MESH_NAME = 2;

// The shared objects every input may import by name, made once and kept for
// the whole run.
struct Shared {
	std::vector<uint8_t> bytes;
	void* block = nullptr;
	px::Collection* collection = nullptr;
	px::UserReferences* names = nullptr;
};

px::UserReferences& shared_names()
{
	// First reached from inside the seed run, before the baseline is counted, so what is allocated
	// here and kept does not look like a leak.
	static Shared* shared = [] {
		physics_fuzz::Kit& k = physics_fuzz::kit();
		datagen::PhysicsCollectionWriter w;
		w.name(w.add(datagen::CollectionType::MATERIAL, datagen::collection_material(0.5f, 0.5f, 0)), MATERIAL_NAME);
		w.name(w.add(datagen::CollectionType::TRIANGLE_MESH,
		             datagen::cooked_triangle_mesh({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}}, {0, 1, 2, 0, 2, 3})),
		       MESH_NAME);
		auto* made = new Shared;
		made->bytes = w.finish();
		// `aligned_alloc` wants a size that is a multiple of the alignment, so 300 bytes become
		// 384.
		made->block = std::aligned_alloc(128, (made->bytes.size() + 127) / 128 * 128);
		memcpy(made->block, made->bytes.data(), made->bytes.size());
		made->names = k.physics->create_user_references();
		made->collection = k.physics->create_collection();
		if (!made->collection->deserialize(made->block, made->bytes.size(), made->names, nullptr))
			abort();
		return made;
	}();
	return *shared->names;
}

std::vector<uint8_t> seed()
{
	datagen::PhysicsCollectionWriter w;
	// The ids asked for here must be ones `shared_names` registers, or the seed's references have
	// nothing to resolve to.
	uint32_t material = w.import(MATERIAL_NAME);
	uint32_t mesh = w.import(MESH_NAME);
	uint32_t hull = w.add(datagen::CollectionType::CONVEX_MESH, datagen::cooked_box_hull(0.5f, 0.5f, 0.5f));
	datagen::CollectionShape floor;
	floor.geometry_type = 5;
	floor.geometry = mesh;
	floor.params[0] = floor.params[1] = floor.params[2] = floor.params[6] = 1;
	floor.materials = {material};
	uint32_t floor_shape = w.add(datagen::CollectionType::SHAPE, datagen::collection_shape(floor));
	w.add(datagen::CollectionType::RIGID_STATIC, datagen::collection_actor({}, 0, 1, {floor_shape}));
	datagen::CollectionShape box;
	box.geometry_type = 4;
	box.geometry = hull;
	box.params[0] = box.params[1] = box.params[2] = box.params[6] = 1;
	box.materials = {material};
	uint32_t box_shape = w.add(datagen::CollectionType::SHAPE, datagen::collection_shape(box));
	datagen::CollectionPose at;
	at.pz = 2;
	uint32_t body = w.add(datagen::CollectionType::RIGID_DYNAMIC, datagen::collection_actor(at, 1, 1, {box_shape}));
	w.name(body, 3);
	datagen::CollectionJoint joint;
	joint.actor1 = body;
	// The body stands at z 2 and its own frame is 2 higher, so both frames meet at z 4 and the
	// joint starts unstretched.
	joint.frame0.pz = 4;
	joint.frame1.pz = 2;
	joint.cone = true;
	joint.y_angle = joint.z_angle = 0.5f;
	w.add(datagen::CollectionType::SPHERICAL_JOINT, datagen::collection_spherical_joint(joint));
	return w.finish();
}

// Picks the kinds that shapes refer to and that releasing the actors does not finish off; the
// target releases these itself.
bool shared_kind(const px::Base& o)
{
	return o.is<px::Material>() || o.is<px::TriangleMesh>() || o.is<px::ConvexMesh>() || o.is<px::HeightField>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::vector<uint8_t> seed_bytes = seed();
	physics_fuzz::run_input(seed_bytes, data, size, [](const std::vector<uint8_t>& bytes, bool collide) {
		physics_fuzz::Kit& k = physics_fuzz::kit();
		px::UserReferences& imports = shared_names();
		// An aligned block whose bytes past the input are out of bounds, so that
		// reading past it is seen.
		size_t room = (bytes.size() + 127) / 128 * 128 + 128;
		auto* block = static_cast<uint8_t*>(std::aligned_alloc(128, room));
		// An empty vector may hand out a null pointer, which `memcpy` must not get even for zero
		// bytes.
		if (!bytes.empty())
			memcpy(block, bytes.data(), bytes.size());
		// The extra 128 in `room` keeps a guard behind inputs that fill their last unit: 128 bytes
		// get a 256-byte block with 128 poisoned, 100 bytes get 156 poisoned.
		ASAN_POISON_MEMORY_REGION(block + bytes.size(), room - bytes.size());
		px::Collection* collection = k.physics->create_collection();
		px::UserReferences* names = k.physics->create_user_references();
		px::CollectionStatus::Enum status;
		bool ok = collection->deserialize(block, bytes.size(), names, &imports, &status);
		// The return value and the status must agree, and a refused collection must hold no
		// objects.
		if (ok != (status == px::CollectionStatus::OK) || (!ok && collection->get_nb_objects() != 0))
			abort();
		std::vector<px::RigidActor*> actors;
		for (uint32_t i = 0; i < collection->get_nb_objects(); ++i) {
			px::Base* o = collection->get_object(i);
			if (!o)
				abort();
			if (auto* a = o->as<px::RigidActor>())
				actors.push_back(a);
		}
		// The sphere has radius 0.5, so a centre 0.6 above the first actor's top leaves a gap of
		// 0.1. Bounds that are not finite give no usable start, so the actors are then only
		// released.
		if (!actors.empty()) {
			const px::Bounds3 b = actors[0]->get_world_bounds();
			physics_fuzz::collide_with_sphere(actors.data(), int(actors.size()),
			                                  px::Vec3(b.minimum.x, b.minimum.y, b.maximum.z + 0.6f),
			                                  collide && b.minimum.is_finite() && b.maximum.is_finite());
		}
		// Gathered only now that the actors are gone, hence null entries are skipped here while
		// the first loop aborts on them. The pointers are copied out because the collection is
		// released before they are used.
		std::vector<px::Base*> shared;
		for (uint32_t i = 0; i < collection->get_nb_objects(); ++i)
			if (px::Base* o = collection->get_object(i); o && shared_kind(*o))
				shared.push_back(o);
		collection->release();
		for (px::Base* o : shared) {
			o->release();
			px::destroy_in_place(*o);
		}
		k.physics->release_user_references(*names);
		// The poison is lifted before the block returns to the heap, and freeing waits until the
		// last object has been destroyed in place.
		ASAN_UNPOISON_MEMORY_REGION(block, room);
		std::free(block);
	});
	return 0;
}

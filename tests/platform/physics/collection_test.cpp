// Collections: shared objects deserialized once and named, scene objects
// deserialized against those names as often as they are placed, reference
// counts through it all, teardown in place; broken collections refused
// with their status and nothing left behind.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/collection.h"
#include "platform/physics/joint.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_collection_writer.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using namespace physics_test;
using datagen::CollectionType;

// Names link the collections: the shared one gives these first two to its objects, and scene
// collections import them. They are unrelated to an object's index.
constexpr uint32_t MATERIAL_NAME = 1001;
constexpr uint32_t MESH_NAME = 1002;
constexpr uint32_t BALL_NAME = 2001;

// A 128-byte aligned copy of the bytes, as the engine keeps compiled data.
class Block {
public:
	// A nonzero shift moves the data off its alignment, for the case that must be refused. The
	// size is rounded up to a multiple of 128, as aligned_alloc expects, with 128 spare bytes: 100
	// bytes shifted by 4 give 128 + 128 = 256.
	explicit Block(const datagen::Bytes& bytes, size_t shift = 0) : _size(bytes.size())
	{
		_memory = static_cast<uint8_t*>(std::aligned_alloc(128, (bytes.size() + shift + 127) / 128 * 128 + 128));
		memcpy(_memory + shift, bytes.data(), bytes.size());
		_data = _memory + shift;
	}
	// Frees the address that was allocated; _data may lie shift bytes past it and cannot be given
	// to free.
	~Block() { std::free(_memory); }
	void* data() { return _data; }
	size_t size() const { return _size; }

private:
	uint8_t* _memory;
	uint8_t* _data;
	size_t _size;
};

// A floor material and a 10 x 10 floor mesh, named.
datagen::Bytes shared_collection()
{
	// The order of the add calls sets the object indices the tests use: material 0, mesh 1. The
	// floor is a square of two triangles.
	datagen::PhysicsCollectionWriter w;
	w.name(w.add(CollectionType::MATERIAL, datagen::collection_material(0.5f, 0.4f, 0.1f, 1, 3)), MATERIAL_NAME);
	w.name(w.add(CollectionType::TRIANGLE_MESH,
	             datagen::cooked_triangle_mesh({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}}, {0, 1, 2, 0, 2, 3})),
	       MESH_NAME);
	return w.finish();
}

// A static floor of the shared mesh and a ball hung by a joint 2 below the
// world point (0, 0, 5), both of the shared material.
datagen::Bytes scene_collection()
{
	// Objects are numbered as they are added: floor shape 0, static actor 1, ball shape 2, dynamic
	// actor 3, joint 4. The index checks and the byte offsets patched in the tests below depend on
	// this order.
	datagen::PhysicsCollectionWriter w;
	uint32_t material = w.import(MATERIAL_NAME);
	uint32_t mesh = w.import(MESH_NAME);
	datagen::CollectionShape floor;
	floor.geometry_type = px::GeometryType::TRIANGLE_MESH;
	floor.geometry = mesh;
	floor.params[0] = floor.params[1] = floor.params[2] = 1;
	floor.params[6] = 1;
	floor.simulation_filter[0] = floor.simulation_filter[1] = 1;
	floor.materials = {material};
	// The shape has to be added before its actor, because an actor record may refer to earlier
	// objects but not to later ones.
	uint32_t floor_shape = w.add(CollectionType::SHAPE, datagen::collection_shape(floor));
	w.add(CollectionType::RIGID_STATIC, datagen::collection_actor({}, 0, 1, {floor_shape}));
	datagen::CollectionShape ball;
	// No geometry type is set, so the default, a sphere, applies, with its radius in the first
	// parameter.
	ball.params[0] = 0.25f;
	ball.simulation_filter[0] = ball.simulation_filter[1] = 1;
	ball.materials = {material};
	uint32_t ball_shape = w.add(CollectionType::SHAPE, datagen::collection_shape(ball));
	datagen::CollectionPose at;
	at.pz = 3;
	// The 2 is the body's mass, which the first test reads back.
	uint32_t body = w.add(CollectionType::RIGID_DYNAMIC, datagen::collection_actor(at, 2, 1, {ball_shape}));
	w.name(body, BALL_NAME);
	// No first actor is set, so frame0 is in world space. The body sits at z = 3 and its frame1 is
	// 2 above that, so both anchors meet at z = 5 and the joint starts without any pull.
	datagen::CollectionJoint joint;
	joint.actor1 = body;
	joint.frame0.pz = 5;
	joint.frame1.pz = 2;
	joint.cone = true;
	joint.y_angle = joint.z_angle = 0.5f;
	joint.contact_distance = 0.01f;
	w.add(CollectionType::SPHERICAL_JOINT, datagen::collection_spherical_joint(joint));
	return w.finish();
}

class Collections : public PhysicsKit {
protected:
	// Releases the collection's actors, then the collection (its joint goes with it).
	static void destroy_instance(px::Collection& c)
	{
		// Shapes are passed over because they go with their actors, and the joint because it goes
		// with the collection. A slot may be null, so the pointer is tested before its type.
		for (uint32_t i = 0; i < c.get_nb_objects(); ++i)
			if (px::Base* o = c.get_object(i); o && o->is<px::RigidActor>())
				o->release();
		c.release();
	}
};

TEST_F(Collections, scene_objects_deserialized_twice_against_one_shared_collection)
{
	// The kit has materials of its own, so the checks compare with this count and not with zero.
	const uint32_t materials_before = physics->get_nb_materials();
	Block shared_block(shared_collection());
	px::UserReferences* names = physics->create_user_references();
	px::Collection* shared = physics->create_collection();
	// Starts from a failure value, so that the OK checked below must have been written by the
	// call.
	px::CollectionStatus::Enum status = px::CollectionStatus::BAD_MAGIC;
	// The third argument receives the names this collection defines; the fourth supplies names to
	// import, and is null because nothing is imported here.
	ASSERT_TRUE(shared->deserialize(shared_block.data(), shared_block.size(), names, nullptr, &status));
	EXPECT_EQ(px::CollectionStatus::OK, status);
	ASSERT_EQ(2u, shared->get_nb_objects());
	auto* material = shared->get_object(0)->as<px::Material>();
	auto* mesh = shared->get_object(1)->as<px::TriangleMesh>();
	ASSERT_TRUE(material && mesh);
	EXPECT_EQ(px::CombineMode::MIN, material->get_friction_combine_mode());
	EXPECT_EQ(0.4f, material->get_dynamic_friction());
	EXPECT_EQ(2u, mesh->get_nb_triangles());
	EXPECT_EQ(material, names->get_object(MATERIAL_NAME));
	EXPECT_EQ(mesh, names->get_object(MESH_NAME));
	// One reference, the object's own. Shapes that use the mesh or the material add to it later.
	EXPECT_EQ(1u, mesh->get_reference_count());
	EXPECT_EQ(1u, material->get_reference_count());

	datagen::Bytes scene_bytes = scene_collection();
	// Two separate copies of the same bytes, so that the two instances share nothing but the
	// imported objects.
	Block block_a(scene_bytes), block_b(scene_bytes);
	px::Collection* a = physics->create_collection();
	px::Collection* b = physics->create_collection();
	px::UserReferences* a_names = physics->create_user_references();
	ASSERT_TRUE(a->deserialize(block_a.data(), block_a.size(), a_names, names));
	// No table is passed for the names this instance defines, so its ball is reached by index
	// alone.
	ASSERT_TRUE(b->deserialize(block_b.data(), block_b.size(), nullptr, names));
	// Type tests by index.
	ASSERT_EQ(5u, a->get_nb_objects());
	EXPECT_TRUE(a->get_object(0)->is<px::Shape>());
	EXPECT_TRUE(a->get_object(1)->is<px::RigidStatic>());
	EXPECT_TRUE(a->get_object(2)->is<px::Shape>());
	EXPECT_TRUE(a->get_object(3)->is<px::RigidDynamic>());
	EXPECT_TRUE(a->get_object(4)->is<px::Joint>());
	EXPECT_STREQ("PxJoint", a->get_object(4)->get_concrete_type_name());
	// An index past the end gives null, which callers can test for.
	EXPECT_EQ(nullptr, a->get_object(5));
	EXPECT_EQ(a->get_object(3), a_names->get_object(BALL_NAME));
	// One use of the mesh per instance, two of the material, besides the
	// shared collection's own.
	EXPECT_EQ(3u, mesh->get_reference_count());
	// One of its own plus two shapes in each of the two instances: 1 + 2 * 2 = 5. The mesh is used
	// by the floor shapes alone, so it stands at 1 + 2 = 3.
	EXPECT_EQ(5u, material->get_reference_count());
	EXPECT_EQ(materials_before + 1, physics->get_nb_materials());
	EXPECT_EQ(1u, physics->get_nb_triangle_meshes());

	// Placed in the scene, the ball hangs from its joint inside its cone.
	physics->add_collection(*a, *scene);
	// Two actors and not four, since instance b is deserialized but never placed in the scene.
	EXPECT_EQ(2u, scene->get_nb_actors(px::ActorTypeSelectionFlag::RIGID_STATIC | px::ActorTypeSelectionFlag::RIGID_DYNAMIC));
	auto* ball = a->get_object(3)->as<px::RigidDynamic>();
	auto* joint = a->get_object(4)->as<px::SphericalJoint>();
	EXPECT_EQ(scene, joint->get_scene());
	EXPECT_TRUE(joint->has_limit_cone());
	EXPECT_EQ(2.0f, ball->get_mass());
	step(60);
	// A body held at its joint stays at 5 - 2 = 3; in free fall it would have dropped several
	// units in this second.
	EXPECT_NEAR(3, ball->get_global_pose().p.z, 0.02f);

	// Instance b can be torn down without ever having been in a scene. It gives back one use of
	// the mesh and two of the material, and leaves the other instance's uses alone.
	destroy_instance(*b);
	EXPECT_EQ(2u, mesh->get_reference_count());
	EXPECT_EQ(3u, material->get_reference_count());
	destroy_instance(*a);
	physics->release_user_references(*a_names);
	EXPECT_EQ(1u, mesh->get_reference_count());
	EXPECT_EQ(1u, material->get_reference_count());
	EXPECT_EQ(0u, scene->get_nb_actors(px::ActorTypeSelectionFlag::RIGID_STATIC | px::ActorTypeSelectionFlag::RIGID_DYNAMIC));

	// The shared objects' last release leaves them in place; destruction ends them.
	for (uint32_t i = 0; i < shared->get_nb_objects(); ++i)
		shared->get_object(i)->release();
	// At zero references the mesh is still counted by the physics object: release drops the
	// reference, and destroy_in_place is the separate step that ends the object.
	EXPECT_EQ(0u, mesh->get_reference_count());
	EXPECT_EQ(1u, physics->get_nb_triangle_meshes());
	for (uint32_t i = 0; i < shared->get_nb_objects(); ++i)
		px::destroy_in_place(*shared->get_object(i));
	// The loops above reach the objects through the collection, so it is released after them.
	shared->release();
	physics->release_user_references(*names);
	EXPECT_EQ(0u, physics->get_nb_triangle_meshes());
	EXPECT_EQ(materials_before, physics->get_nb_materials());
}

TEST_F(Collections, in_place_objects_are_destroyed_only_once_released)
{
	Block block(shared_collection());
	px::Collection* shared = physics->create_collection();
	ASSERT_TRUE(shared->deserialize(block.data(), block.size(), nullptr, nullptr));
	px::Base& mesh = *shared->get_object(1);
	// The mesh still holds its own reference, so this call is refused with an error and changes
	// nothing, as the mesh count below confirms.
	px::destroy_in_place(mesh);
	EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_OPERATION));
	errors.clear();
	EXPECT_EQ(1u, physics->get_nb_triangle_meshes());
	// Deserializing twice into one collection is refused.
	EXPECT_FALSE(shared->deserialize(block.data(), block.size(), nullptr, nullptr));
	EXPECT_EQ(1, errors.count(px::ErrorCode::INVALID_PARAMETER));
	errors.clear();
	// The refused second call has not disturbed the objects made by the first.
	EXPECT_EQ(2u, shared->get_nb_objects());
	// Objects left to the physics object go with it at teardown.
	shared->release();
}

// Each case breaks one thing of a small valid collection.
TEST_F(Collections, broken_collections_are_refused_with_their_status_and_leave_nothing)
{
	using Status = px::CollectionStatus;
	using datagen::Bytes;
	// The shared collection stays loaded throughout, so that imports resolve and a case fails for
	// its own fault and not for a missing name.
	Block shared_block(shared_collection());
	px::UserReferences* names = physics->create_user_references();
	px::Collection* shared = physics->create_collection();
	ASSERT_TRUE(shared->deserialize(shared_block.data(), shared_block.size(), names, nullptr));
	const Bytes good = scene_collection();
	// Takes the bytes by value, so the patch goes into a copy and the valid collection stays whole
	// for the next case.
	auto patch_u32 = [](Bytes b, size_t at, uint32_t v) {
		memcpy(b.data() + at, &v, 4);
		return b;
	};
	// Offsets: the header is 24 bytes, then 5 objects of 12 bytes, 1 name of 8,
	// 2 imports of 4; the first record (the floor shape, 116 bytes) at 100.
	const size_t table = 24, first_record = 100;
	auto sphere_shape = [](uint32_t material) {
		datagen::CollectionShape s;
		s.params[0] = 0.5f;
		s.materials = {material};
		return datagen::collection_shape(s);
	};
	// Not-a-number is tested as well as a negative value because it compares false with
	// everything, so a plain "less than zero" check would let it through.
	auto material_collection = [](float friction) {
		datagen::PhysicsCollectionWriter w;
		w.add(CollectionType::MATERIAL, datagen::collection_material(friction, 0.5f, 0));
		return w.finish();
	};
	// A table entry is type, offset and size, 4 bytes each, so table + 12 is the second object's
	// type and table + 8 the first one's size. The second record, the static actor, starts 116
	// bytes after the first; its object list begins at 40, so a size of 39 cuts it short. In the
	// wrapping case 0xFFFFFFF0 + 0x20 becomes 0x10 in 32 bits, which would look like a small,
	// valid end.
	struct Case {
		const char* name;
		// A function rather than ready bytes, so that a case's collection is built when its turn
		// comes in the loop.
		std::function<Bytes()> bytes;
		Status::Enum status;
		size_t shift = 0;
	} cases[] = {
	    {"misaligned", [&] { return good; }, Status::MISALIGNED, 4},
	    {"truncated", [&] { return Bytes(good.begin(), good.end() - 1); }, Status::TRUNCATED},
	    {"header only in part", [&] { return Bytes(good.begin(), good.begin() + 10); }, Status::TRUNCATED},
	    {"magic", [&] { return patch_u32(good, 0, 0x12345678); }, Status::BAD_MAGIC},
	    {"version", [&] { return patch_u32(good, 4, 2); }, Status::BAD_VERSION},
	    {"size field past the bytes", [&] { return patch_u32(good, 8, uint32_t(good.size() + 1)); }, Status::TRUNCATED},
	    {"size field inside the header", [&] { return patch_u32(good, 8, 16); }, Status::TRUNCATED},
	    {"object count past the tables", [&] { return patch_u32(good, 12, 0x10000000); }, Status::BAD_COUNT},
	    {"import count past the tables", [&] { return patch_u32(good, 20, 0xFFFFFFFF); }, Status::BAD_COUNT},
	    {"record past the end", [&] { return patch_u32(good, table + 8, 0x7FFFFFFF); }, Status::BAD_OFFSET},
	    {"record offset wraps", [&] { return patch_u32(patch_u32(good, table + 4, 0xFFFFFFF0), table + 8, 0x20); }, Status::BAD_OFFSET},
	    {"record over the tables", [&] { return patch_u32(good, table + 4, 8); }, Status::BAD_OFFSET},
	    {"unknown type", [&] { return patch_u32(good, table + 12, 9); }, Status::BAD_TYPE},
	    {"cloth", [&] { return patch_u32(good, table + 12, CollectionType::CLOTH_FABRIC); }, Status::BAD_TYPE},
	    {"actor record cut short", [&] { return patch_u32(good, table + 12 + 8, 39); }, Status::BAD_TYPE},
	    {"name of no object", [&] { return patch_u32(good, table + 60, 5); }, Status::BAD_REFERENCE},
	    {"import of an unknown name", [&] { return patch_u32(good, table + 68, 77); }, Status::BAD_REFERENCE},
	    {"shape geometry of the wrong kind", [&] { return patch_u32(good, first_record + 8, datagen::collection_import(0)); }, Status::BAD_REFERENCE},
	    {"shape material past the imports", [&] { return patch_u32(good, first_record + 112, datagen::collection_import(2)); }, Status::BAD_REFERENCE},
	    {"actor listing a later object", [&] { return patch_u32(good, first_record + 116 + 40, 4); }, Status::BAD_REFERENCE},
	    {"shape listed by no actor", [&] {
	         // Shape 0 is valid in itself but belongs to no actor, since the actor lists the
	         // second shape alone.
	         datagen::PhysicsCollectionWriter w;
	         uint32_t m = w.import(MATERIAL_NAME);
	         w.add(CollectionType::SHAPE, sphere_shape(m));
	         uint32_t s = w.add(CollectionType::SHAPE, sphere_shape(m));
	         w.add(CollectionType::RIGID_STATIC, datagen::collection_actor({}, 0, 1, {s}));
	         return w.finish();
	     }, Status::BAD_REFERENCE},
	    {"shape listed twice", [&] {
	         // Both actors list the same shape, which must have exactly one owner.
	         datagen::PhysicsCollectionWriter w;
	         uint32_t m = w.import(MATERIAL_NAME);
	         uint32_t s = w.add(CollectionType::SHAPE, sphere_shape(m));
	         w.add(CollectionType::RIGID_STATIC, datagen::collection_actor({}, 0, 1, {s}));
	         w.add(CollectionType::RIGID_DYNAMIC, datagen::collection_actor({}, 1, 1, {s}));
	         return w.finish();
	     }, Status::BAD_REFERENCE},
	    {"joint of no actor", [&] {
	         datagen::PhysicsCollectionWriter w;
	         // A default joint names neither actor, so it would tie the world to itself.
	         w.add(CollectionType::SPHERICAL_JOINT, datagen::collection_spherical_joint({}));
	         return w.finish();
	     }, Status::BAD_REFERENCE},
	    {"name given twice", [&] {
	         datagen::PhysicsCollectionWriter w;
	         uint32_t m = w.add(CollectionType::MATERIAL, datagen::collection_material(1, 1, 0));
	         // The same name is refused the second time even though it is given to the same
	         // object.
	         w.name(m, 5);
	         w.name(m, 5);
	         return w.finish();
	     }, Status::BAD_NAME},
	    {"friction not a number", [&] { return material_collection(std::nanf("")); }, Status::BAD_VALUE},
	    {"negative friction", [&] { return material_collection(-1); }, Status::BAD_VALUE},
	    {"negative sphere", [&] { return patch_u32(good, first_record + 116 + 44 + 12, 0xBF800000); }, Status::BAD_VALUE},
	    {"geometry type out of range", [&] { return patch_u32(good, first_record, 7); }, Status::BAD_VALUE},
	    {"cooked mesh that does not read", [&] {
	         datagen::PhysicsCollectionWriter w;
	         Bytes mesh = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
	         // Damages a byte inside the mesh while the table around it stays correct, so the
	         // fault is found by the mesh reader and comes back as BAD_VALUE.
	         mesh[mesh.size() - 2] = 9;
	         w.add(CollectionType::TRIANGLE_MESH, mesh);
	         return w.finish();
	     }, Status::BAD_VALUE},
	};
	// Taken after the shared collection was loaded, so its material is part of the number that
	// must not change.
	const uint32_t materials = physics->get_nb_materials();
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Bytes bytes = c.bytes();
		Block block(bytes, c.shift);
		px::Collection* collection = physics->create_collection();
		// Starts from OK, so that a refusal which forgot to set the status would be noticed.
		Status::Enum status = Status::OK;
		EXPECT_FALSE(collection->deserialize(block.data(), block.size(), nullptr, names, &status));
		EXPECT_EQ(c.status, status);
		EXPECT_EQ(0u, collection->get_nb_objects());
		EXPECT_GE(errors.count(px::ErrorCode::INVALID_PARAMETER), 1);
		errors.clear();
		// A failed deserialize leaves the empty collection with the caller, who still has to
		// release it.
		collection->release();
		// Nothing made before the fault is left.
		EXPECT_EQ(materials, physics->get_nb_materials());
		// The one mesh is the shared floor.
		EXPECT_EQ(1u, physics->get_nb_triangle_meshes());
	}
	// The untouched collection reads.
	Block block(good);
	px::Collection* collection = physics->create_collection();
	EXPECT_TRUE(collection->deserialize(block.data(), block.size(), nullptr, names));
	// The shared mesh's own reference plus this floor shape's. A higher count would mean that one
	// of the refused collections had kept its hold on the mesh.
	EXPECT_EQ(2u, static_cast<px::TriangleMesh*>(names->get_object(MESH_NAME))->get_reference_count());
	// The instance goes first, as its shapes use the shared mesh and material.
	destroy_instance(*collection);
	physics->release_user_references(*names);
	shared->release();
}

}  // namespace

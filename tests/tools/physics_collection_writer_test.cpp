#include "tools/datagen/physics_collection_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(PhysicsCollectionWriter, golden_collection)
{
	// A material named 7, and a static box of it.
	PhysicsCollectionWriter w;
	uint32_t material = w.add(CollectionType::MATERIAL, collection_material(0.5f, 0.25f, 0, 1, 3));
	w.name(material, 7);
	CollectionShape box;
	box.geometry_type = 3;
	box.params[0] = box.params[1] = box.params[2] = 1;
	box.materials = {material};
	uint32_t shape = w.add(CollectionType::SHAPE, collection_shape(box));
	CollectionPose pose;
	pose.pz = 2;
	w.add(CollectionType::RIGID_STATIC, collection_actor(pose, 0, 1, {shape}));
	EXPECT_EQ("4b565043" "01000000" "f8000000"                  // "KVPC", version 1, 248 bytes
	          "03000000" "01000000" "00000000"                  // 3 objects, 1 name, no imports
	          "08000000" "44000000" "14000000"                  // material at 68, 20 bytes
	          "07000000" "58000000" "74000000"                  // shape at 88, 116 bytes
	          "06000000" "cc000000" "2c000000"                  // static actor at 204, 44 bytes
	          "00000000" "07000000"                             // object 0 is named 7
	          "0000003f" "0000803e" "00000000" "01000000" "03000000"
	          "03000000" "00000000" "ffffffff"                  // box, no flags, no cooked geometry
	          "0000803f" "0000803f" "0000803f" "00000000" "00000000" "00000000" "00000000" "00000000"
	          "00000000" "00000000" "00000000" "0000803f" "00000000" "00000000" "00000000"
	          "0b000000"                                        // simulation, scene query, visualisation
	          "00000000" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000"
	          "01000000" "00000000"                             // one material: object 0
	          "00000000" "00000000" "00000000" "0000803f" "00000000" "00000000" "00000040"
	          "00000000" "01000000" "01000000" "01000000",      // mass 0, flags 1, shape object 1
	          hex(w.finish()));
}

TEST(PhysicsCollectionWriter, golden_joint_and_imports)
{
	PhysicsCollectionWriter w;
	uint32_t actor = w.import(9);
	EXPECT_EQ(0x80000000u, actor);
	CollectionJoint joint;
	joint.actor1 = actor;
	joint.break_force = 2;
	joint.break_torque = 4;
	joint.cone = true;
	joint.y_angle = joint.z_angle = 0.5f;
	w.add(CollectionType::SPHERICAL_JOINT, collection_spherical_joint(joint));
	EXPECT_EQ("4b565043" "01000000" "84000000" "01000000" "00000000" "01000000"  // 132 bytes
	          "10000000" "28000000" "5c000000"                  // joint at 40, 92 bytes
	          "09000000"                                        // import of name 9
	          "ffffffff" "00000080"                             // the world and the import
	          "00000000" "00000000" "00000000" "0000803f" "00000000" "00000000" "00000000"
	          "00000000" "00000000" "00000000" "0000803f" "00000000" "00000000" "00000000"
	          "00000040" "00008040" "10000000" "01000000" "0000003f" "0000003f" "00000000",
	          hex(w.finish()));
}

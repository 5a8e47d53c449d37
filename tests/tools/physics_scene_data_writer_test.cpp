#include "tools/datagen/physics_scene_data_writer.h"

#include <gtest/gtest.h>

#include <string>

using namespace datagen;

namespace physics_scene_data_writer_test_internal {

std::string identity()
{
	return "0000803f" "00000000" "00000000" "00000000" "00000000" "0000803f" "00000000" "00000000"
	       "00000000" "00000000" "0000803f" "00000000" "00000000" "00000000" "00000000" "0000803f";
}

TEST(PhysicsSceneDataWriter, golden_blob_with_every_table)
{
	PhysicsSceneDataDesc d;
	d.shared_resources = {0xaa, 0xbb};
	d.scene_objects = {0xcc, 0xdd, 0xee};
	SceneActorRecord a;
	a.object_index = 1;
	a.name = 0x10;
	a.node = 0x20;
	a.linear_velocity[0] = 1;
	a.angular_velocity[2] = 2;
	a.free_joints = {0};
	a.events[0] = 5;
	d.actors = {a};
	SceneFreeJointRecord j;
	j.object_index = 2;
	d.free_joints = {j};
	d.shape_states = {{0, 0, 0, SCENE_SHAPE_TRIGGER}};
	d.shape_overrides = {{0, 0x30}};
	d.material_overrides = {{3, 0x40}};
	const std::string shared = "aabb" + std::string(126 * 2, '0');  // padded to the scene objects at 128
	const std::string scene = "ccddee" "00";                        // padded to 4: the tables at 132
	const std::string actor = "01000000" "10000000" "20000000" "01000000"  // object, name, node, enabled
	                          "0000803f" "00000000" "00000000"              // linear velocity
	                          "00000000" "00000000" "00000040"              // angular velocity
	                          "30010000" "01000000"                         // one free joint, its list at 304
	                          "05000000" "ffffffff" "ffffffff" "ffffffff" "ffffffff" "ffffffff";
	const std::string free_joint = identity() + "02000000";                 // at 204
	const std::string shape_state = "00000000" "00000000" "00000000" "01000000";  // at 272: a trigger
	const std::string overrides = "00000000" "30000000"                     // shape override at 288
	                              "03000000" "40000000";                    // material override at 296
	const std::string list = "00000000";                                    // the free-joint list at 304
	const std::string header = "2c7e0000" "00000000"                        // marker, flags
	                           "00000000" "02000000"                        // shared resources
	                           + identity() +                               // scene to root point
	                           "80000000" "03000000"                        // scene objects
	                           "84000000" "01000000"                        // actors
	                           "cc000000" "01000000"                        // free joints
	                           "10010000" "01000000"                        // shape states
	                           "20010000" "01000000"                        // shape overrides
	                           "28010000" "01000000";                       // material overrides
	EXPECT_EQ(shared + scene + actor + free_joint + shape_state + overrides + list + header,
	          hex(physics_scene_data(d)));
}

}  // namespace physics_scene_data_writer_test_internal

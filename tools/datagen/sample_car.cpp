/*
 * Builds two unit descriptions without meshes, a drivable car and its static ground. The car's
 * nodes, collision shapes and wheel records refer to each other by name id, so a renamed node must
 * change everywhere. One loop adds each wheel to all three lists.
 */
#include "tools/datagen/sample_car.h"

#include "tools/datagen/physics_cooking_writer.h"
#include "tools/datagen/scene_records.h"

namespace datagen {

namespace sample_car_internal {

ActorShapeRecord hull(std::array<float, 3> half, std::array<float, 3> position, const char* shape_template)
{
	ActorShapeRecord s;
	s.type = SHAPE_CONVEX;
	s.shape_data = cooked_box_hull(half[0], half[1], half[2]);
	s.local_tm[12] = position[0];
	s.local_tm[13] = position[1];
	s.local_tm[14] = position[2];
	s.shape_template = id32(shape_template);
	return s;
}

}  // namespace sample_car_internal

UnitResourceDesc sample_car_unit()
{
	using sample_car_internal::hull;
	UnitResourceDesc d;
	d.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, LINK_NONE, 0, id32("root")),
	           scene_node({0, 0, 0}, {0, 0, 0}, LINK_INTERNAL, 0, id32("chassis"))};
	VehicleRecord v;
	v.name = id32("car");
	v.actor_name = id32("body");
	v.physics_model = id32("wheeled");
	v.chassis_shape_node = id32("chassis");
	// {steer, speed}: a steer factor of 1 from standstill on.
	v.steer_vs_forward_speed = {{0, 1}};
	// Reverse, neutral, then five forward gears: gear g is entry g + 1, so first gear has ratio 4.
	v.gear_ratios = {-4, 0, 4, 2, 1.5f, 1.1f, 1};
	v.auto_gears = false;
	for (float& rate : v.input_smoothing)
		rate = 10.0f;
	std::vector<ActorShapeRecord> shapes = {hull({1, 2, 0.5f}, {0, 0, 0}, "vehicle")};
	const char* wheels[] = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"};
	for (unsigned i = 0; i < 4; ++i) {
		// Odd i is right and i below 2 is front: i = 2 gives (-0.9, -1.2, -0.5), rear left.
		const std::array<float, 3> at = {i % 2 ? 0.9f : -0.9f, i < 2 ? 1.2f : -1.2f, -0.5f};
		// Parent 1 is the chassis, which must stay second in the node list.
		d.nodes.push_back(scene_node(at, at, LINK_INTERNAL, 1, id32(wheels[i])));
		ActorShapeRecord shape = hull({0.15f, 0.4f, 0.4f}, at, "vehicle_wheel");
		shape.shape_node = id32(wheels[i]);
		shapes.push_back(shape);
		VehicleWheelRecord w;
		w.shape_node = id32(wheels[i]);
		w.shape_node_position = at;
		w.tire_type = id32("normal");
		w.suspension = {0.3f, 0.3f, 35000, 4500, 0};
		v.wheels.push_back(w);
	}
	// The actor and vehicle lists take copies, so shapes and wheels must be complete by here.
	d.actors = {actor_record_on("body", "chassis", "dynamic", true, shapes)};
	d.vehicles = {v};
	return d;
}

UnitResourceDesc sample_car_ground_unit()
{
	UnitResourceDesc d;
	// The box's half thickness of 0.5 around z -0.5 puts its top at 0, level with this node.
	d.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, LINK_NONE, 0, id32("root"))};
	// From 30 m ahead of the root to 3970 m behind it: a car held in reverse
	// at its top speed keeps to it for minutes.
	d.actors = {actor_record_on("ground", "root", "static", true, {box_shape({10, 2000, 0.5f}, {0, -1970, -0.5f})})};
	return d;
}

}  // namespace datagen

#pragma once
// Unit resources for tests: a datagen description, the resource read from its
// bytes, and a world to spawn its units in.

#include "application/world/unit_resource.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "tests/application/world/world_test_support.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <array>

namespace kelvaron::test {

// A resource read from the bytes `desc` gives, named `name`; freed with the holder.
class LoadedUnit {
public:
	explicit LoadedUnit(const datagen::UnitResourceDesc& desc, const char* name = "units/test")
	    : LoadedUnit(datagen::unit_resource(desc), name)
	{
	}
	LoadedUnit(datagen::Bytes data, const char* name) : bytes(std::move(data))
	{
		SharedPtr<InputBuffer> buffer(memory_globals::default_allocator().make_new<MemoryInputBuffer>(
		                                  bytes.data(), static_cast<unsigned>(bytes.size())),
		                              memory_globals::default_allocator());
		InputArchive archive(buffer);
		resource = static_cast<UnitResource*>(
		    unit_resource::load(nullptr, IdString64(name), archive, memory_globals::default_allocator(), nullptr));
	}
	~LoadedUnit() { unit_resource::destroy(nullptr, resource, memory_globals::default_allocator(), nullptr); }
	UnitResource* operator->() { return resource; }
	UnitResource& operator*() { return *resource; }

	datagen::Bytes bytes;
	UnitResource* resource;
};

// A convex box of the given half extents at `position` in its actor, of the
// shape template named; vehicles measure their chassis and wheels from such.
inline datagen::ActorShapeRecord convex_box(std::array<float, 3> half, std::array<float, 3> position = {0, 0, 0},
                                            const char* shape_template = "vehicle")
{
	datagen::ActorShapeRecord s;
	s.type = datagen::SHAPE_CONVEX;
	s.shape_data = datagen::cooked_box_hull(half[0], half[1], half[2]);
	s.local_tm[12] = position[0];
	s.local_tm[13] = position[1];
	s.local_tm[14] = position[2];
	s.shape_template = datagen::id32(shape_template);
	return s;
}

// A loaded unit whose cooked shapes (convex hulls, meshes, height fields) are
// made in `sdk`, and released before the resource goes.
class CookedUnit : public LoadedUnit {
public:
	CookedUnit(const datagen::UnitResourceDesc& desc, PhysicsSDK& sdk, const char* name = "units/test")
	    : LoadedUnit(desc, name), _sdk(sdk)
	{
		resource->create_physics_resources(_sdk);
	}
	~CookedUnit() { resource->release_physics_resources(_sdk); }

private:
	PhysicsSDK& _sdk;
};

// Three nodes named "root", "arm", "hand": the arm at x = 1 under the root, the
// hand at y = 2 under the arm.
inline std::vector<datagen::SceneNodeRecord> three_nodes()
{
	using datagen::scene_node;
	return {scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root")),
	        scene_node({1, 0, 0}, {1, 0, 0}, datagen::LINK_INTERNAL, 0, datagen::id32("arm")),
	        scene_node({0, 2, 0}, {1, 2, 0}, datagen::LINK_INTERNAL, 1, datagen::id32("hand"))};
}

inline datagen::UnitResourceDesc three_node_unit()
{
	datagen::UnitResourceDesc d;
	d.nodes = three_nodes();
	return d;
}

// The samples of an n x n height field, flat at 0 but for the middle ones
// (rows and columns 1 to 3) at `raised`.
inline datagen::Bytes raised_height_samples(unsigned n, int16_t raised)
{
	std::vector<datagen::CookedHeightSample> v;
	for (unsigned r = 0; r < n; ++r)
		for (unsigned c = 0; c < n; ++c) {
			const bool inside = r >= 1 && r <= 3 && c >= 1 && c <= 3;
			v.push_back({static_cast<int16_t>(inside ? raised : 0), 0, 0, false});
		}
	return datagen::height_field_samples(v);
}

// The three nodes and four wheel nodes under the arm, a four-wheel vehicle
// "car" on the actor "frame" of the arm (a convex chassis and four convex
// wheels), and the actor "hatch" on the hand. It drives: its inputs rise and
// fall at 10 a second, it steers fully at any speed, its gears are shifted
// by hand and its springs carry it.
inline datagen::UnitResourceDesc four_wheel_car_unit()
{
	using datagen::id32;
	datagen::UnitResourceDesc d = three_node_unit();
	datagen::VehicleRecord v;
	v.name = id32("car");
	v.actor_name = id32("frame");
	v.physics_model = id32("wheeled");
	v.chassis_shape_node = id32("arm");
	v.chassis_shape_node_position = {1, 0, 0};
	v.steer_vs_forward_speed = {{0, 1}};
	v.gear_ratios = {-4, 0, 4, 2, 1.5f, 1.1f, 1};
	v.auto_gears = false;
	for (float& rate : v.input_smoothing)
		rate = 10.0f;
	std::vector<datagen::ActorShapeRecord> shapes = {convex_box({1, 2, 0.5f})};
	const char* wheels[] = {"w0", "w1", "w2", "w3"};
	for (unsigned i = 0; i < 4; ++i) {
		const std::array<float, 3> at = {i % 2 ? 0.9f : -0.9f, i < 2 ? 1.2f : -1.2f, -0.5f};
		d.nodes.push_back(datagen::scene_node(at, {1 + at[0], at[1], at[2]}, datagen::LINK_INTERNAL, 1, id32(wheels[i])));
		datagen::ActorShapeRecord shape = convex_box({0.15f, 0.4f, 0.4f}, at, "vehicle_wheel");
		shape.shape_node = id32(wheels[i]);
		shapes.push_back(shape);
		datagen::VehicleWheelRecord w;
		w.shape_node = id32(wheels[i]);
		w.shape_node_position = {1 + at[0], at[1], at[2]};
		w.tire_type = id32("normal");
		w.suspension = {0.3f, 0.3f, 35000, 4500, 0};
		w.torques_steer_damping = {1500, 4000, 0.5f, 0.25f};
		v.wheels.push_back(w);
	}
	d.actors = {datagen::actor_record_on("frame", "arm", "dynamic", true, shapes),
	            datagen::actor_record_on("hatch", "hand", "dynamic")};
	d.vehicles = {v};
	return d;
}

inline Unit* spawn(World& w, const UnitResource& ur, const Matrix4x4& tm = matrix4x4_identity(),
                   bool trigger_flow = true)
{
	return w.spawn_unit(ur, IdString64(), tm, 0, nullptr, trigger_flow);
}

}  // namespace kelvaron::test

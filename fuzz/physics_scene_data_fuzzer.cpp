// Physics scene data comes inside compiled unit resources: any bytes are
// refused by the check a unit resource makes at load, or read whole by every
// accessor without one of their assertions firing (reports stay fatal here,
// so an accessor that disagrees with the check stops the run).

#include "engine/physics/physics_scene_data.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/physics_scene_data_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

// What the accessors read goes here, so that none of their reads is dropped.
volatile unsigned read_sink;

// Boxes with every table filled: free joints, velocities, and overrides.
datagen::Bytes whole_blob()
{
	using datagen::id32;
	datagen::SceneBox a;
	a.name = id32("a");
	a.node = id32("root");
	datagen::SceneBox b = a;
	b.name = id32("b");
	b.dynamic = true;
	b.free_joint = true;
	b.linear_velocity[0] = 1;
	datagen::SceneBox c = b;
	c.name = id32("a");
	c.enabled = false;
	return datagen::physics_scene_boxes({a, b, c});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	static const datagen::Bytes whole = whole_blob();
	std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, whole);
	if (physics_scene_data::check(reinterpret_cast<const char*>(bytes.data()), bytes.size()) != nullptr)
		return 0;
	Allocator& a = memory_globals::default_allocator();
	Array<char> blob(a);
	blob.resize(static_cast<unsigned>(bytes.size()));
	memcpy(blob.begin(), bytes.data(), bytes.size());
	const physics_scene_data::Header h = physics_scene_data::header(blob);
	unsigned sum = 0;
	for (unsigned i = 0; i < h.actor_count; ++i) {
		sum += physics_scene_data::is_actor_enabled(blob, i);
		sum += physics_scene_data::actor_name(blob, i).id() + physics_scene_data::actor_node_name(blob, i).id();
		sum += static_cast<unsigned>(physics_scene_data::actor_initial_linear_velocity(blob, i).x != 0.0f);
		sum += static_cast<unsigned>(physics_scene_data::actor_initial_angular_velocity(blob, i).z != 0.0f);
		sum += physics_scene_data::actor_index_to_collection_object_index(blob, i);
		sum += physics_scene_data::actor_event_data(blob, i).on_trigger_stay;
		for (unsigned j = 0, n = physics_scene_data::actor_free_joint_count(blob, i); j < n; ++j) {
			const unsigned f = physics_scene_data::actor_free_joint_index(blob, i, j);
			if (f >= h.free_joint_count)
				abort();
			sum += physics_scene_data::free_joint_index_to_collection_object_index(blob, f);
			sum += static_cast<unsigned>(physics_scene_data::free_joint_unattached_end_pose(blob, f).v[0] != 0.0f);
		}
		if (physics_scene_data::actor_index(blob, physics_scene_data::actor_name(blob, i)) > i)
			abort();
	}
	for (unsigned k = 0; k < h.shape_override_count; ++k)
		sum += physics_scene_data::shape_override(blob, k).object_index;
	for (unsigned k = 0; k < h.material_override_count; ++k)
		sum += physics_scene_data::material_override(blob, k).template_name.id();
	const char* shared = static_cast<const char*>(physics_scene_data::shared_resources_data(blob));
	if (shared < blob.begin() || shared + h.shared_resources_size >= blob.begin() + blob.size())
		abort();
	read_sink = sum;
	return 0;
}

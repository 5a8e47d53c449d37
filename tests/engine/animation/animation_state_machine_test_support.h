/*
 * Builds the world around one AnimationStateMachine for tests: clips are written to bytes, listed
 * in a loose database and loaded through a ResourceManager, and MachineRig ties them to a player,
 * a blender, a skeleton and a scene graph. A test describes its states, hands the description to
 * start, then steps with frame; trigger records gather in the rig's stream until take_triggers
 * reads and empties it. The skeleton and the scene graph come from the same bone count and naming
 * scheme, so both must change together.
 */
#pragma once
// A state machine on a blender, as a unit has it: clips in a resource
// manager, a skeleton, the unit's scene graph, and frames in the world's
// order (machine, player, blender).

#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/animation_state_machine.h"
#include "engine/animation/animation_state_machine_resource.h"
#include "engine/event/event_stream.h"
#include "engine/scene/scene_graph.h"
#include "foundation/math/local_transform.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "tests/engine/animation/animation_blender_test_support.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/animation_writer.h"
#include "tools/datagen/state_machine_writer.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvaron::test {

// A clip of `bones` bones holding still for `length` seconds, with triggers
// and beats at their times.
inline datagen::Bytes still_clip(unsigned bones, float length, const std::vector<datagen::AnimationTrigger>& triggers = {},
                                 const std::vector<datagen::AnimationBeat>& beats = {})
{
	// Default-made tracks, one for each bone; their number is what gives the clip its bone count.
	std::vector<datagen::AnimationTrack> tracks(bones);
	return datagen::animation_from_tracks(length, tracks, false, triggers, beats);
}

struct MachineClip {
	std::string name;
	datagen::Bytes bytes;
};

inline datagen::LooseDatabase clip_database(const std::vector<MachineClip>& clips)
{
	datagen::LooseDatabase db;
	for (const MachineClip& c : clips)
		db.resources.push_back({datagen::id64("animation"), datagen::id64(c.name), {{0, c.bytes, {}}}});
	return db;
}

// Nodes named after the bones ("root", "b1", "b2", ...), each the child of the
// one before, at rest.
inline std::unique_ptr<SceneGraph> bone_graph(unsigned n)
{
	auto g = std::make_unique<SceneGraph>(n);
	for (unsigned i = 0; i < n; ++i) {
		// Parents are given by index, and a parent precedes its child: node 2 points at 1, node 1
		// at 0, and node 0 has none.
		g->data()._parent[i] = i == 0 ? SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0}
		                              : SceneGraphData::Parent{SceneGraphData::Parent::INTERNAL, static_cast<uint16_t>(i - 1)};
		g->data()._names[i] = IdString32(i == 0 ? "root" : ("b" + std::to_string(i)).c_str());
		g->set_local(static_cast<int>(i), local_transform_identity());
	}
	g->transform_with_external(nullptr);
	g->clear_dirty();
	return g;
}

// Must spell the names as bone_graph does, since the skeleton built from this list has to name the
// graph's nodes; 3 gives "root", "b1", "b2".
inline std::vector<std::string> bone_names(unsigned n)
{
	std::vector<std::string> names;
	for (unsigned i = 0; i < n; ++i)
		names.push_back(i == 0 ? "root" : "b" + std::to_string(i));
	return names;
}

// Frees through the default allocator, the same one load_with allocates from. The const_cast is
// needed because the pointer is held const while destroy takes a mutable one.
struct ReleaseMachineResource {
	void operator()(const AnimationStateMachineResource* r) const
	{
		animation_state_machine_resource::destroy(nullptr, const_cast<AnimationStateMachineResource*>(r),
		                                          memory_globals::default_allocator(), nullptr);
	}
};
using MachineResource = std::unique_ptr<const AnimationStateMachineResource, ReleaseMachineResource>;

// Members are built in the order they are declared, and later ones take earlier ones by reference
// or pointer (database from db, jobs from pool, player from jobs, blender from player), so
// reordering the fields breaks construction.
struct MachineRig {
	explicit MachineRig(const std::vector<MachineClip>& clips, unsigned bones = 3)
	    : db(clip_database(clips)), database(resource_test::open_loose(resources.dir.c_str(), db)),
	      loader(resources.thread_manager(), database), rm(loader),
	      profiler(memory_globals::debug_allocator(), resources.thread_manager()),
	      pool(1, resources.thread_manager(), profiler), jobs(pool), player(jobs),
	      skeleton(load_bones(bone_names(bones))), graph(bone_graph(bones)), blender(player, *skeleton, nullptr),
	      stream(memory_globals::default_allocator())
	{
		// The type's load and destroy functions are registered before the first load request that
		// needs them; the flush after the loop comes before a test asks for a clip by name.
		rm.register_type(IdString64("animation")).load(&animation_resource::load, &animation_resource::destroy);
		for (const MachineClip& c : clips) {
			names.push_back(IdString64(c.name.c_str()));
			rm.load(IdString32(), IdString64("animation"), names.back(), nullptr);
		}
		rm.flush();
	}
	~MachineRig()
	{
		// The machine goes first because it was built on the blender, and the blender is cleared
		// before the clips are unloaded because its entries hold pointers to them.
		machine.reset();
		blender.clear();
		for (IdString64 n : names)
			rm.unload(IdString64("animation"), n, nullptr);
		memory_globals::default_allocator().make_delete(database);
	}

	AnimationStateMachine& start(const datagen::StateMachineDesc& d)
	{
		// The resource is stored in the rig before the machine is made, as the machine is built on
		// a reference to it and needs it for as long as it lives. The machine gets a null unit
		// here.
		resource = MachineResource(
		    load_with<AnimationStateMachineResource>(&animation_state_machine_resource::load,
		                                             datagen::state_machine_resource(d)));
		machine = std::make_unique<AnimationStateMachine>(rm, *resource, blender, nullptr, *graph, *skeleton);
		return *machine;
	}
	const AnimationResource* clip(const char* name)
	{
		return static_cast<const AnimationResource*>(rm.get_void_ptr(IdString64("animation"), IdString64(name)));
	}
	// One world frame: the machine, then the player's evaluation, then the blender.
	void frame(float dt)
	{
		machine->update(dt, stream);
		player.update(SizedCallback<24>());
		blender.update(dt);
	}
	// The trigger ids in the stream, in order, and the stream emptied.
	std::vector<IdString32> take_triggers()
	{
		std::vector<IdString32> ids;
		const char* p = stream.begin();
		const char* end = stream.end();
		// Each record is 4 bytes of size, 4 bytes of type, then the payload. The size leaves out
		// the 8 header bytes, so a 12-byte payload moves p on by 20. Records of other types are
		// stepped over, and memcpy avoids relying on the payload's alignment.
		while (p < end) {
			uint32_t size = 0, type = 0;
			memcpy(&size, p, 4);
			memcpy(&type, p + 4, 4);
			if (type == AnimationStateMachine::TriggerEvent::type) {
				AnimationStateMachine::TriggerEvent e;
				memcpy(static_cast<void*>(&e), p + 8, sizeof(e));
				ids.push_back(e.trigger);
			}
			p += 8 + size;
		}
		stream.clear();
		return ids;
	}
	uint32_t current_state(uint32_t layer)
	{
		// Room for eight layers, so layer must be below 8 and one the machine has.
		uint32_t states[8];
		machine->get_state(states, 8);
		return states[layer];
	}

	resource_test::ResourceWorld resources;
	datagen::LooseDatabase db;
	IExplodedDatabase* database;
	ResourceLoader loader;
	ResourceManager rm;
	// Hashed clip names, kept so that the destructor can unload exactly what the constructor
	// loaded.
	std::vector<IdString64> names;
	// On the resource world's threading: one set-up per test.
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
	AnimationPlayer player;
	Bones skeleton;
	std::unique_ptr<SceneGraph> graph;
	AnimationBlender blender;
	MachineResource resource;
	std::unique_ptr<AnimationStateMachine> machine;
	EventStream stream;
};

// A regular state playing `clip`, at speed 1.
inline datagen::StateMachineState regular(const char* name, const char* clip, bool loop = true)
{
	datagen::StateMachineState s;
	s.name = name;
	s.animations = {clip};
	s.loop = loop;
	s.constant_speed(1.0f);
	return s;
}

// Has no animations, so entering it puts nothing on the blender; a layer can rest in it.
inline datagen::StateMachineState empty_state(const char* name)
{
	datagen::StateMachineState s;
	s.name = name;
	s.type = datagen::EMPTY_STATE;
	s.constant_speed(1.0f);
	return s;
}

}  // namespace kelvaron::test

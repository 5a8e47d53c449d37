#pragma once
// A world with physics over a loose database of levels and units: the
// one-node "units/pebble", the "units/crate" whose dynamic half-metre box
// falls, and the levels a test adds before the world is made.

#include "application/level/level.h"
#include "application/world/unit.h"
#include "application/particle/particle_system_resource.h"
#include "application/world/world.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/level/level_test_support.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/particle_effect_writer.h"
#include "tools/datagen/physics_properties_writer.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvaron::test {

// The sample's templates and "body", a shape of the player group (bit 2)
// that the sample's "trigger" shapes hear.
inline datagen::Bytes physics_with_bodies()
{
	datagen::PhysicsPropertiesRecord r = datagen::sample_physics_properties();
	r.shapes.push_back({"body", 0, 1 << 2, 0x7});
	return datagen::physics_properties(r);
}

inline datagen::UnitResourceDesc crate()
{
	datagen::ActorShapeRecord box = datagen::box_shape({0.5f, 0.5f, 0.5f});
	box.shape_template = datagen::id32("body");
	datagen::UnitResourceDesc d = three_node_unit();
	d.actors = {datagen::actor_record_on("crate", "root", "dynamic", true, {box})};
	return d;
}

// An effect of one cloud that never emits.
inline datagen::Bytes quiet_particle_effect()
{
	datagen::ParticleEffectDesc e;
	e.life_time = 10.0f;
	datagen::ParticleCloudDesc c;
	c.channels = {{"position", 16}};
	c.position_channel = "position";
	e.clouds = {c};
	return datagen::particle_effect(e);
}

// The effects the level tests name: one cloud that never emits, each with an
// empty material resource of its name; loaded while it lives.
class LevelEffects {
public:
	static constexpr const char* NAMES[] = {"fx/smoke", "fx/spark", "fx/sparks"};

	explicit LevelEffects(ResourceManager& rm) : _rm(rm)
	{
		rm.register_type(IdString64("particles"))
		    .load(&particle_system_resource::load, &particle_system_resource::destroy);
		for (const char* n : NAMES) {
			rm.load(IdString32(), IdString64("particles"), IdString64(n), nullptr);
			rm.load(IdString32(), IdString64("material"), IdString64(n), nullptr);
		}
		rm.flush();
	}
	~LevelEffects()
	{
		for (const char* n : NAMES) {
			_rm.unload(IdString64("particles"), IdString64(n), nullptr);
			_rm.unload(IdString64("material"), IdString64(n), nullptr);
		}
	}
	static void add(datagen::LooseDatabase& db)
	{
		for (const char* n : NAMES) {
			db.resources.push_back({datagen::id64("particles"), datagen::id64(n), {{0, quiet_particle_effect(), {}}}});
			db.resources.push_back({datagen::id64("material"), datagen::id64(n), {{0, datagen::material_resource({}), {}}}});
		}
	}

	LevelEffects(const LevelEffects&) = delete;
	LevelEffects& operator=(const LevelEffects&) = delete;

private:
	ResourceManager& _rm;
};

// Levels by name, loaded with the units into a world with physics.
class LevelWorld {
public:
	using Units = std::vector<std::pair<std::string, datagen::UnitResourceDesc>>;

	// `units` go beside "units/pebble" and "units/crate".
	explicit LevelWorld(std::vector<std::pair<std::string, datagen::LevelRecord>> levels, const Units& units = {})
	    : db(database(levels, units)), s(1, &db), physics(physics_with_bodies()), materials(s.rm), effects(s.rm),
	      loaded(s.rm, names(levels), unit_names(units)), w(std::make_unique<TestWorld>(s))
	{
	}

	static std::vector<std::string> unit_names(const Units& units)
	{
		std::vector<std::string> out = {"units/pebble", "units/crate"};
		for (const auto& u : units)
			out.push_back(u.first);
		return out;
	}
	static datagen::LooseDatabase database(const std::vector<std::pair<std::string, datagen::LevelRecord>>& levels,
	                                       const Units& units)
	{
		datagen::LooseDatabase d;
		for (const auto& u : units)
			add_unit(d, u.first, u.second);
		datagen::UnitResourceDesc pebble;
		pebble.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
		add_unit(d, "units/pebble", pebble);
		add_unit(d, "units/crate", crate());
		EditorMaterials::add(d);
		LevelEffects::add(d);
		for (const auto& l : levels)
			add_level(d, l.first, l.second);
		return d;
	}
	static std::vector<std::string> names(const std::vector<std::pair<std::string, datagen::LevelRecord>>& levels)
	{
		std::vector<std::string> out;
		for (const auto& l : levels)
			out.push_back(l.first);
		return out;
	}

	World& world() { return **w; }
	const LevelResource* level(const char* name) const { return loaded.level(name); }
	Level* load(const char* name, const Matrix4x4& tm = matrix4x4_identity(), const char* id = "level")
	{
		return world().load_level(level(name), tm, IdString64(id));
	}
	void update(float dt = 1.0f / 30.0f) { world().update(dt, dt); }

	datagen::LooseDatabase db;
	WorldServices s;
	GlobalPhysicsProperties physics;
	EditorMaterials materials;
	LevelEffects effects;
	LoadedResources loaded;
	std::unique_ptr<TestWorld> w;
};

// A level flow whose node 0 is a level trigger node printing its slots, for
// levels whose triggers must name one.
inline void give_trigger_flow(datagen::LevelRecord& r)
{
	RecordingFlow flow("level");
	flow.source(0, flow_kinds::LEVEL_TRIGGER);
	r.flow = flow.blob();
	r.flow_image = flow.image();
}

inline void expect_near(const Vector3& want, const Vector3& got, float eps = 1e-4f)
{
	EXPECT_NEAR(want.x, got.x, eps);
	EXPECT_NEAR(want.y, got.y, eps);
	EXPECT_NEAR(want.z, got.z, eps);
}

// A unit record of "units/pebble" at `pos` with the id `id`.
inline datagen::LevelUnitRecord pebble_at(std::array<float, 3> pos, uint64_t id = 0)
{
	datagen::LevelUnitRecord u;
	u.id = id;
	u.type = datagen::id64("units/pebble");
	u.pos = pos;
	return u;
}

}  // namespace kelvaron::test

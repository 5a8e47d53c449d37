#include "application/particle/particle_world_implementation.h"
#include "application/particle/render_particle_world_implementation.h"

#include "application/particle/mesh_visualizer.h"
#include "application/particle/particle_system_resource.h"
#include "application/particle/particle_world_packages.h"
#include "application/particle/render_particle_world.h"
#include "application/world/unit_resource.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/material/material_resource.h"
#include "engine/material/render_material.h"
#include "engine/scene/mesh_object.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/application/world/world_test_support.h"
#include "tests/application/world/unit_test_support.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/particle_effect_writer.h"
#include "tools/datagen/shader_records.h"
#include "tools/datagen/unit_resource_writer.h"
#include "tools/datagen/game_data.h"
#include "tests/application/rendering/booted_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelvaron {

namespace particle_world_materials_test_file {

namespace pwp = particle_world_packages;
using GameWorld = particle_world_internal::ParticleWorldImplementation;
using RenderSide = particle_world_internal::RenderParticleWorldImplementation;

// A material of a shader with a scalar and a colour of its own.
datagen::MaterialRecord lit_material(const char* name)
{
	datagen::MaterialRecord m;
	m.name = datagen::id32(name);
	m.shader = datagen::id32("lit");
	datagen::add_variable(m, datagen::SHADER_SCALAR, datagen::id32("gloss"), {0.5f});
	datagen::add_variable(m, datagen::SHADER_VECTOR4, datagen::id32("color"), {0.1f, 0.2f, 0.3f, 0.4f});
	return m;
}

// Sorted by name id, as the data compiler writes them.
datagen::Bytes lit_materials(const std::vector<const char*>& names)
{
	std::vector<datagen::MaterialRecord> records;
	for (const char* n : names)
		records.push_back(lit_material(n));
	std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
	return datagen::material_resource(records);
}

// Three triangles drawn as three batch ranges with the slots "paint" and
// "trim": range 0 with trim, range 1 with paint, range 2 with trim again, so
// there are more ranges than names.
datagen::MeshGeometryRecord striped_geometry()
{
	datagen::MeshGeometryRecord g = datagen::one_triangle_geometry();
	g.indices = {0, 1, 2, 0, 2, 1, 1, 2, 0};
	g.batches = {{1, 0, 1, 0}, {0, 1, 1, 0}, {1, 2, 1, 0}};
	g.materials = {"paint", "trim"};
	return g;
}

// Meshes "rock" (bare: no batch ranges), "pebble" (bare) and "rock" again
// (striped): a name's last mesh is the striped one.
datagen::UnitResourceDesc rock_unit()
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(datagen::one_triangle_geometry()),
	                     datagen::mesh_geometry_record(striped_geometry())};
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("rock"), 0, 1, 0, 1),
	                  datagen::mesh_object_record(datagen::id32("pebble"), 1, 1, 0, 1),
	                  datagen::mesh_object_record(datagen::id32("rock"), 2, 2, 0, 1)};
	return d;
}

// A cloud whose mesh visualizers draw the named meshes of "units/rock" with
// the materials of "materials/rock".
datagen::ParticleEffectDesc mesh_effect(const std::vector<const char*>& names)
{
	datagen::ParticleCloudDesc c;
	c.capacity = 4;
	c.channels = {{"position", 16}};
	c.position_channel = "position";
	const std::vector<datagen::VertexChannelRecord> channels = {{datagen::VC_POSITION, datagen::CT_FLOAT3}};
	for (const char* n : names)
		c.visualizers.push_back(datagen::mesh_visualizer("units/rock", n, "materials/rock", channels));
	return test::one_cloud(c);
}

// The effect's own materials.
const std::vector<const char*> EFFECT_MATERIALS = {"glow", "ash", "dust", "ember"};

struct DataFile {
	const char* type;
	const char* name;
	datagen::Bytes data;
};

// The game's data: the effect "fx/rocks" and its own materials, "fx/lost"
// whose mesh the unit does not have, the unit and its materials, and a spare
// unit and material resource that nothing uses, whose reloading brings their
// types' versions on.
std::vector<DataFile> game_data()
{
	return {{"particles", "fx/rocks", datagen::particle_effect(mesh_effect({"rock", "pebble", "rock"}))},
	        {"material", "fx/rocks", lit_materials(EFFECT_MATERIALS)},
	        {"particles", "fx/lost", datagen::particle_effect(mesh_effect({"boulder"}))},
	        {"material", "fx/lost", lit_materials({})},
	        {"unit", "units/rock", datagen::unit_resource(rock_unit())},
	        {"material", "materials/rock", lit_materials({"paint", "trim"})},
	        {"unit", "units/spare", datagen::unit_resource(rock_unit())},
	        {"material", "materials/spare", lit_materials({"paint"})}};
}

std::vector<datagen::SourceFile> source_files()
{
	std::vector<datagen::SourceFile> files;
	for (const DataFile& r : game_data())
		files.push_back({std::string(r.name) + "." + r.type, std::string(r.data.begin(), r.data.end())});
	return files;
}

// A game-side particle world whose render interface builds render-side
// twins, and the render world that applies its packages and drives its
// render side, over a booted renderer and its resource manager.
class MaterialWorlds {
public:
	MaterialWorlds()
	    : booted("ps4_caps = {}\n", "", true, source_files()), pair(booted), rm(*booted.app->resource_manager()),
	      events(memory_globals::default_allocator())
	{
		for (const char* fx : {"fx/rocks", "fx/lost"}) {
			load("particles", fx);
			load("material", fx);
		}
		load("unit", "units/rock");
		load("material", "materials/rock");
		game = static_cast<GameWorld*>(
		    ParticleWorld::make(memory_globals::default_allocator(), rm, *booted.app->job_manager(), pair.wri));
		pair.wri.create(*game);
		frame();
	}
	~MaterialWorlds()
	{
		pair.wri.destroy(*game);
		ParticleWorld::destroy(memory_globals::default_allocator(), game);
		pair.apply();
		for (auto it = loaded.rbegin(); it != loaded.rend(); ++it)
			rm.unload(IdString64(it->first.c_str()), IdString64(it->second.c_str()), nullptr);
	}

	void load(const char* type, const char* name)
	{
		rm.load(IdString32(), IdString64(type), IdString64(name), nullptr);
		rm.flush();
		loaded.emplace_back(type, name);
	}
	// Brings a new copy of the resource online in the place of the old one,
	// as a reload of changed data does.
	void reload(const char* type, const char* name)
	{
		void* old = rm.reload(IdString32(), IdString64(type), IdString64(name));
		rm.flush();
		rm.unload(IdString64(type), old);
	}

	// One frame: the render world applies the stream and updates the render
	// side, then the game side takes back its results.
	void frame()
	{
		pair.apply();
		game->get_events(events);
	}

	RenderSide& render() { return *static_cast<RenderSide*>(pair.rw.particle_world()); }
	const UnitResource& unit(const char* name)
	{
		return *static_cast<const UnitResource*>(rm.get_void_ptr(IdString64("unit"), IdString64(name)));
	}
	// The render world's twin of a game-side object, and its slot.
	void* twin(const RenderStateObject& o) { return pair.rw.lookup_object(o.render_handle); }
	uint32_t slot(const RenderStateObject& o) { return pair.rw.lookup_id(o.render_handle); }

	// The payloads of one type the particle world queued in this frame's
	// creation stream, with their sizes.
	struct Queued {
		const char* payload;
		unsigned size;
	};
	std::vector<Queued> queued(unsigned type)
	{
		std::vector<Queued> out;
		RenderPackageStream& rps = pair.wri.srs()->create_package_stream();
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		while (rps.get_message(&h, &data)) {
			const auto* r = static_cast<const RenderStatePackageHeader*>(data);
			if (h->type == type && r->object_type == RenderParticleWorld::TYPE && r->handle == game->render_handle)
				out.push_back({static_cast<const char*>(data), h->size - h->data_offset});
		}
		return out;
	}

	test::BootedRenderer booted;
	test::RenderWorldPair pair;
	ResourceManager& rm;
	GameWorld* game = nullptr;
	EventStream events;
	std::vector<std::pair<std::string, std::string>> loaded;
};

template <class T>
T bytes_as(const char* p)
{
	T t;
	memcpy(static_cast<void*>(&t), p, sizeof(T));
	return t;
}

// The game side's entry of a mesh, or null.
const particle_world_internal::MeshDatabaseEntry* entry_of(const GameWorld& g, const char* mesh)
{
	for (unsigned i = 0; i < g.num_mesh_database_entries(); ++i)
		if (g.mesh_database_entry(i).mesh == IdString32(mesh))
			return &g.mesh_database_entry(i);
	return nullptr;
}

const RenderMeshDatabaseEntry* render_entry_of(const RenderSide& r, const char* mesh)
{
	return mesh_database_lookup(r.mesh_database(), IdString64("units/rock"), IdString32(mesh),
	                            IdString64("materials/rock"));
}

// The render-world slots of the rock's material copies.
std::vector<uint32_t> rock_copy_slots(MaterialWorlds& w)
{
	std::vector<uint32_t> slots;
	for (const Material* m : entry_of(*w.game, "rock")->materials)
		slots.push_back(w.slot(*m));
	return slots;
}

}  // namespace particle_world_materials_test_file

using namespace particle_world_materials_test_file;

TEST(ParticleWorldMeshDatabase, each_mesh_of_an_effect_gets_one_entry_with_a_copy_per_batch_range_on_both_sides)
{
	MaterialWorlds w;
	const unsigned id = w.game->create(IdString64("fx/rocks"), matrix4x4_identity());

	// The rock is named twice and shares one entry; the pebble has its own.
	ASSERT_EQ(2u, w.game->num_mesh_database_entries());
	const particle_world_internal::MeshDatabaseEntry* rock = entry_of(*w.game, "rock");
	const particle_world_internal::MeshDatabaseEntry* pebble = entry_of(*w.game, "pebble");
	ASSERT_TRUE(rock && pebble);
	const UnitResource& unit = w.unit("units/rock");
	EXPECT_EQ(unit.meshes()[2], rock->mo) << "the last mesh of the name";
	EXPECT_EQ(unit.meshes()[1], pebble->mo);
	EXPECT_EQ(IdString64("units/rock"), rock->unit);
	EXPECT_EQ(IdString64("materials/rock"), rock->material);
	EXPECT_EQ(w.rm.version(IdString64("unit")), rock->unit_version);
	EXPECT_EQ(w.rm.version(IdString64("material")), rock->material_version);

	// One copy per batch range, of the material its range names; copies of
	// one name are copies of their own.
	const MaterialManager& mm =
	    *static_cast<const MaterialManager*>(w.rm.get_void_ptr(IdString64("material"), IdString64("materials/rock")));
	const char* names[] = {"trim", "paint", "trim"};
	ASSERT_EQ(3u, rock->materials.size());
	for (unsigned i = 0; i < 3; ++i) {
		const Material& copy = *rock->materials[i];
		EXPECT_EQ(IdString32(names[i]), copy.name()) << i;
		EXPECT_EQ(IdString32("lit"), copy.shader()) << i;
		EXPECT_NE(mm.find_material(IdString32(names[i])), &copy) << i;
		EXPECT_NE(RenderStateObject::NOT_INITIALIZED, copy.render_handle) << i;
	}
	EXPECT_NE(rock->materials[0], rock->materials[2]);
	EXPECT_TRUE(pebble->materials.empty());

	// Each entry is sent once: the rock with its three handles in range
	// order, the pebble without batch ranges as the bare 44 bytes.
	const std::vector<MaterialWorlds::Queued> sent = w.queued(pwp::SET_MESH_DATABASE);
	ASSERT_EQ(2u, sent.size());
	for (const MaterialWorlds::Queued& q : sent) {
		const char* p = q.payload;
		const auto md = bytes_as<pwp::SetMeshDatabasePackage>(p);
		EXPECT_EQ(IdString64("units/rock"), md.unit);
		EXPECT_EQ(IdString64("materials/rock"), md.material);
		if (md.mesh == IdString32("rock")) {
			EXPECT_EQ(rock->mo, md.mesh_object);
			ASSERT_EQ(3u, md.num_materials);
			EXPECT_EQ(pwp::set_mesh_database_size(3), q.size);
			for (unsigned i = 0; i < 3; ++i)
				EXPECT_EQ(rock->materials[i]->render_handle, bytes_as<unsigned>(p + 44 + 4 * i)) << i;
		} else {
			EXPECT_EQ(IdString32("pebble"), md.mesh);
			EXPECT_EQ(pebble->mo, md.mesh_object);
			EXPECT_EQ(0u, md.num_materials);
			EXPECT_EQ(44u, q.size);
		}
	}

	// The render side holds the same meshes, drawn with the render world's
	// twins of the copies.
	w.frame();
	ASSERT_EQ(1u, w.render().num_playing());
	ASSERT_EQ(2u, w.render().mesh_database().size());
	const RenderMeshDatabaseEntry* rock_r = render_entry_of(w.render(), "rock");
	const RenderMeshDatabaseEntry* pebble_r = render_entry_of(w.render(), "pebble");
	ASSERT_TRUE(rock_r && pebble_r);
	EXPECT_EQ(rock->mo, rock_r->mesh_object);
	EXPECT_EQ(pebble->mo, pebble_r->mesh_object);
	ASSERT_EQ(3u, rock_r->materials.size());
	for (unsigned i = 0; i < 3; ++i) {
		EXPECT_NE(nullptr, rock_r->materials[i]) << i;
		EXPECT_EQ(w.twin(*rock->materials[i]), rock_r->materials[i]) << i;
		EXPECT_EQ(IdString32(names[i]), rock_r->materials[i]->name()) << i;
	}
	EXPECT_TRUE(pebble_r->materials.empty());

	// The entries outlive the effect that made them: they belong to the world.
	w.game->destroy(id);
	w.frame();
	w.frame();
	EXPECT_FALSE(w.game->is_playing(id));
	EXPECT_EQ(2u, w.game->num_mesh_database_entries());
	ASSERT_EQ(2u, w.render().mesh_database().size());
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_EQ(w.twin(*rock->materials[i]), render_entry_of(w.render(), "rock")->materials[i]) << i;
}

TEST(ParticleWorldMeshDatabase, an_entry_is_made_again_once_a_unit_or_material_resource_has_come_online)
{
	MaterialWorlds w;
	w.game->create(IdString64("fx/rocks"), matrix4x4_identity());
	w.frame();
	const Material* first = entry_of(*w.game, "rock")->materials[0];
	const std::vector<uint32_t> first_slots = rock_copy_slots(w);
	ASSERT_EQ(3u, first_slots.size());

	// Nothing came online: a second effect finds both entries current.
	w.game->create(IdString64("fx/rocks"), matrix4x4_identity());
	EXPECT_TRUE(w.queued(pwp::SET_MESH_DATABASE).empty());
	EXPECT_EQ(first, entry_of(*w.game, "rock")->materials[0]);
	w.frame();
	EXPECT_EQ(2u, w.render().num_playing());
	EXPECT_EQ(2u, w.render().mesh_database().size());

	struct Case {
		const char* type;
		const char* name;
	};
	const Case cases[] = {{"material", "materials/spare"}, {"unit", "units/spare"}};
	std::vector<uint32_t> old_slots = first_slots;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.type);
		const unsigned version = w.rm.version(IdString64(c.type));
		w.reload(c.type, c.name);
		ASSERT_LT(version, w.rm.version(IdString64(c.type)));
		w.game->create(IdString64("fx/rocks"), matrix4x4_identity());

		// Both entries are stale: made again, with new copies, and sent again.
		ASSERT_EQ(2u, w.game->num_mesh_database_entries());
		const particle_world_internal::MeshDatabaseEntry* rock = entry_of(*w.game, "rock");
		ASSERT_NE(nullptr, rock);
		EXPECT_EQ(w.rm.version(IdString64("unit")), rock->unit_version);
		EXPECT_EQ(w.rm.version(IdString64("material")), rock->material_version);
		EXPECT_EQ(2u, w.queued(pwp::SET_MESH_DATABASE).size());
		w.frame();

		// The render side swapped its entries for the new ones, and the old
		// copies' twins are gone from the render world.
		ASSERT_EQ(2u, w.render().mesh_database().size());
		const RenderMeshDatabaseEntry* rock_r = render_entry_of(w.render(), "rock");
		ASSERT_TRUE(rock_r && rock_r->materials.size() == 3);
		const std::vector<uint32_t> new_slots = rock_copy_slots(w);
		for (unsigned i = 0; i < 3; ++i) {
			EXPECT_EQ(w.twin(*rock->materials[i]), rock_r->materials[i]) << i;
			EXPECT_NE(nullptr, w.pair.rw.objects()[new_slots[i]]) << i;
			EXPECT_EQ(nullptr, w.pair.rw.objects()[old_slots[i]]) << i;
		}
		old_slots = new_slots;
	}
}

// A unit resource reloaded while effects draw its meshes: before its old
// data goes, the entries that drew the old meshes draw the new resource's
// meshes of their names, or nothing where it has no such mesh.
TEST(ParticleWorldMeshDatabase, a_reloaded_unit_hands_its_new_meshes_to_the_entries_before_its_old_data_goes)
{
	datagen::UnitResourceDesc without_pebble = rock_unit();
	without_pebble.mesh_objects.erase(without_pebble.mesh_objects.begin() + 1);
	struct Case {
		const char* what;
		datagen::UnitResourceDesc unit;
		bool has_pebble;
	};
	const Case cases[] = {{"the same meshes", rock_unit(), true}, {"no pebble any more", without_pebble, false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		MaterialWorlds w;
		w.game->create(IdString64("fx/rocks"), matrix4x4_identity());
		w.frame();
		ASSERT_EQ(2u, w.render().mesh_database().size());

		std::vector<datagen::SourceFile> files = source_files();
		for (datagen::SourceFile& f : files)
			if (f.path == "units/rock.unit") {
				const datagen::Bytes b = datagen::unit_resource(c.unit);
				f.content.assign(b.begin(), b.end());
			}
		std::string error;
		ASSERT_TRUE(datagen::build_game_data(test::BootedRenderer::game("ps4_caps = {}\n", "", files),
		                                     w.booted.dir / "loose", "", error))
		    << error;
		void* old = w.rm.reload(IdString32(), IdString64("unit"), IdString64("units/rock"));
		w.rm.flush();
		const UnitResource& unit = w.unit("units/rock");
		ASSERT_NE(old, static_cast<const void*>(&unit));
		w.game->reload_unit(*static_cast<const UnitResource*>(old));
		w.frame();
		w.rm.unload(IdString64("unit"), old);

		const particle_world_internal::MeshDatabaseEntry* rock = entry_of(*w.game, "rock");
		ASSERT_NE(nullptr, rock);
		EXPECT_EQ(unit.meshes().back(), rock->mo) << "the last mesh of the name, in the new resource";
		EXPECT_EQ(3u, rock->materials.size());
		const RenderMeshDatabaseEntry* rock_r = render_entry_of(w.render(), "rock");
		ASSERT_NE(nullptr, rock_r);
		EXPECT_EQ(rock->mo, rock_r->mesh_object);
		for (unsigned i = 0; i < 3 && i < rock_r->materials.size(); ++i)
			EXPECT_EQ(w.twin(*rock->materials[i]), rock_r->materials[i]) << i;

		const particle_world_internal::MeshDatabaseEntry* pebble = entry_of(*w.game, "pebble");
		const RenderMeshDatabaseEntry* pebble_r = render_entry_of(w.render(), "pebble");
		ASSERT_NE(nullptr, pebble_r);
		if (c.has_pebble) {
			ASSERT_NE(nullptr, pebble);
			EXPECT_EQ(unit.meshes()[1], pebble->mo);
			EXPECT_EQ(pebble->mo, pebble_r->mesh_object);
		} else {
			EXPECT_EQ(nullptr, pebble) << "made again, and reported, by the next effect that needs it";
			EXPECT_EQ(nullptr, pebble_r->mesh_object) << "draws nothing";
			EXPECT_TRUE(pebble_r->materials.empty());
		}
		EXPECT_EQ(2u, w.render().mesh_database().size());
		// The effect goes on drawing from the new data alone.
		w.frame();
		EXPECT_EQ(1u, w.render().num_playing());
	}
}

TEST(ParticleWorldMaterials, every_effect_gets_its_own_sorted_copies_which_its_render_side_index_resolves)
{
	MaterialWorlds w;
	const unsigned a = w.game->create(IdString64("fx/rocks"), matrix4x4_identity());
	const unsigned b = w.game->create(IdString64("fx/rocks"), matrix4x4_identity());

	// Copies in ascending name id, each effect its own.
	std::vector<unsigned> ids;
	for (const char* n : EFFECT_MATERIALS)
		ids.push_back(IdString32(n).id());
	std::sort(ids.begin(), ids.end());
	const particle_world_internal::ClonedMaterialManager* ca = w.game->cloned_materials(a);
	const particle_world_internal::ClonedMaterialManager* cb = w.game->cloned_materials(b);
	ASSERT_TRUE(ca && cb);
	ASSERT_EQ(ids.size(), ca->size());
	ASSERT_EQ(ids.size(), cb->size());
	for (unsigned i = 0; i < ids.size(); ++i) {
		const auto& ea = ca->begin()[i];
		EXPECT_EQ(ids[i], ea.first.id()) << i;
		EXPECT_EQ(ea.first, ea.second->name()) << i;
		EXPECT_EQ(IdString32("lit"), ea.second->shader()) << i;
		EXPECT_NE(cb->begin()[i].second, ea.second) << i;
		EXPECT_NE(cb->begin()[i].second->render_handle, ea.second->render_handle) << i;
	}

	// One package per effect: its id and the (name id, handle) pairs in that order.
	const std::vector<MaterialWorlds::Queued> sent = w.queued(pwp::CLONE_MATERIALS);
	ASSERT_EQ(2u, sent.size());
	for (unsigned k = 0; k < 2; ++k) {
		EXPECT_EQ(pwp::clone_materials_size(unsigned(ids.size())), sent[k].size);
		const auto cm = bytes_as<pwp::CloneMaterialsPackage>(sent[k].payload);
		const particle_world_internal::ClonedMaterialManager& copies = *(k ? cb : ca);
		EXPECT_EQ(k ? b : a, cm.id);
		ASSERT_EQ(ids.size(), cm.num_materials);
		for (unsigned i = 0; i < ids.size(); ++i) {
			const auto pair = bytes_as<pwp::ClonedMaterial>(sent[k].payload + 16 + 8 * i);
			EXPECT_EQ(ids[i], pair.name_id) << i;
			EXPECT_EQ(copies.begin()[i].second->render_handle, pair.material) << i;
		}
	}

	// The render side's index of each effect names the render world's twins.
	w.frame();
	ASSERT_EQ(2u, w.render().num_playing());
	std::vector<uint32_t> slots_of_a;
	for (unsigned k = 0; k < 2; ++k) {
		const RenderMaterialIndex* index = w.render().material_index(k ? b : a);
		const particle_world_internal::ClonedMaterialManager& copies = *(k ? cb : ca);
		ASSERT_NE(nullptr, index);
		ASSERT_EQ(ids.size(), index->size());
		for (unsigned i = 0; i < ids.size(); ++i) {
			const auto* found = index->find(ids[i]);
			ASSERT_NE(index->end(), found) << i;
			EXPECT_EQ(w.twin(*copies.begin()[i].second), found->second) << i;
			ASSERT_NE(nullptr, found->second) << i;
			EXPECT_EQ(IdString32(ids[i]), found->second->name()) << i;
			if (k == 0)
				slots_of_a.push_back(w.slot(*copies.begin()[i].second));
		}
	}

	// Once the first effect is gone, its index and its copies' twins are too;
	// the second keeps its own.
	w.game->destroy(a);
	w.frame();
	w.frame();
	EXPECT_FALSE(w.game->is_playing(a));
	EXPECT_EQ(nullptr, w.game->cloned_materials(a));
	EXPECT_EQ(nullptr, w.render().material_index(a));
	// The game side let go of the copies as it took the report; their twins
	// go with the next frame's stream.
	w.frame();
	for (uint32_t s : slots_of_a)
		EXPECT_EQ(nullptr, w.pair.rw.objects()[s]);
	ASSERT_NE(nullptr, w.render().material_index(b));
	EXPECT_EQ(ids.size(), w.render().material_index(b)->size());
	EXPECT_EQ(w.twin(*cb->begin()[0].second), w.render().material_index(b)->find(ids[0])->second);
}

// The game side alone, over a loose database of the same data and a stream
// set nothing applies: enough for what stops before a render side is involved.
class GameSide {
public:
	GameSide()
	    : db(database()), services(1, &db), srs(services.render_allocator), wri(services.render_allocator, true)
	{
		srs.set_object_allocator(&services.render_allocator);
		wri.set_srs(&srs);
		services.rm.register_type(IdString64("particles"))
		    .load(&particle_system_resource::load, &particle_system_resource::destroy);
		services.rm.register_type(IdString64("material"))
		    .load(&material_resource::load, &material_resource::destroy)
		    .resource_lookup(&material_resource::resource_lookup);
		services.rm.register_type(IdString64("unit"))
		    .load(&unit_resource::load, &unit_resource::destroy)
		    .resource_lookup(&unit_resource::resource_lookup);
		for (const DataFile& r : game_data())
			services.rm.load(IdString32(), IdString64(r.type), IdString64(r.name), nullptr);
		services.rm.flush();
		game = std::make_unique<GameWorld>(services.rm, services.jobs, wri);
		sri.srs = &srs;
		game->sri = &sri;
	}
	~GameSide()
	{
		game.reset();
		for (const DataFile& r : game_data())
			services.rm.unload(IdString64(r.type), IdString64(r.name), nullptr);
	}

	static datagen::LooseDatabase database()
	{
		datagen::LooseDatabase d;
		for (const DataFile& r : game_data())
			d.resources.push_back({datagen::id64(r.type), datagen::id64(r.name), {{0, r.data, {}}}});
		return d;
	}

	datagen::LooseDatabase db;
	test::WorldServices services;
	StateReflectionStream srs;
	WorldRenderInterface wri;
	StateReflectionInterface sri;
	std::unique_ptr<GameWorld> game;
};

TEST(ParticleWorldMeshDatabaseDeathTest, a_mesh_the_unit_does_not_have_stops_with_its_names)
{
	char text[96];
	snprintf(text, sizeof(text), "Mesh not found #ID\\[%016llx\\]:#ID\\[%08x\\]",
	         static_cast<unsigned long long>(IdString64("units/rock").id()), IdString32("boulder").id());
	EXPECT_DEATH(
	    {
		    GameSide g;
		    g.game->create(IdString64("fx/lost"), matrix4x4_identity());
	    },
	    text);
}

}  // namespace kelvaron

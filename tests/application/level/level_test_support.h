#pragma once
// Levels for tests: a blob from the level writer loaded as the "level" type
// loads it, the levels of a loose database registered and loaded on a world's
// resource manager, the materials of a level's internal units, and a unit
// resource to scatter with.

#include "application/level/level.h"
#include "application/level/level_resource.h"
#include "application/world/unit_resource.h"
#include "engine/material/material_resource.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <string>
#include <utility>
#include <vector>

namespace kelvaron::test {

// The resource `level_resource::load` makes of the bytes, named `name`; freed with the holder.
class LoadedLevel {
public:
	explicit LoadedLevel(const datagen::LevelRecord& record, const char* name = "levels/test")
	    : LoadedLevel(datagen::level_blob(record), name)
	{
	}
	LoadedLevel(datagen::Bytes data, const char* name) : bytes(std::move(data))
	{
		Allocator& a = memory_globals::default_allocator();
		SharedPtr<InputBuffer> buffer(
		    a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
		InputArchive archive(buffer);
		resource = static_cast<LevelResource*>(level_resource::load(nullptr, IdString64(name), archive, a, nullptr));
	}
	~LoadedLevel() { level_resource::destroy(nullptr, resource, memory_globals::default_allocator(), nullptr); }
	const LevelResource& operator*() const { return *resource; }
	const LevelResource* operator->() const { return resource; }

	LoadedLevel(const LoadedLevel&) = delete;
	LoadedLevel& operator=(const LoadedLevel&) = delete;

	datagen::Bytes bytes;
	LevelResource* resource;
};

inline void add_level(datagen::LooseDatabase& db, const std::string& name, const datagen::LevelRecord& record)
{
	db.resources.push_back({datagen::id64("level"), datagen::id64(name), {{0, datagen::level_blob(record), {}}}});
}

inline void add_unit(datagen::LooseDatabase& db, const std::string& name, const datagen::UnitResourceDesc& desc)
{
	db.resources.push_back({datagen::id64("unit"), datagen::id64(name), {{0, datagen::unit_resource(desc), {}}}});
}

// Registers the "level" and "unit" types and loads the named resources of
// each; unloads them with itself.
class LoadedResources {
public:
	LoadedResources(ResourceManager& rm, std::vector<std::string> levels, std::vector<std::string> units = {})
	    : _rm(rm), _levels(std::move(levels)), _units(std::move(units))
	{
		rm.register_type(IdString64("level")).load(&level_resource::load, &level_resource::destroy);
		rm.register_type(IdString64("unit"))
		    .load(&unit_resource::load, &unit_resource::destroy)
		    .resource_lookup(&unit_resource::resource_lookup);
		for (const std::string& u : _units)
			rm.load(IdString32(), IdString64("unit"), IdString64(u.c_str()), nullptr);
		for (const std::string& l : _levels)
			rm.load(IdString32(), IdString64("level"), IdString64(l.c_str()), nullptr);
		rm.flush();
	}
	~LoadedResources()
	{
		for (const std::string& l : _levels)
			_rm.unload(IdString64("level"), IdString64(l.c_str()), nullptr);
		for (const std::string& u : _units)
			_rm.unload(IdString64("unit"), IdString64(u.c_str()), nullptr);
	}
	const LevelResource* level(const char* name) const
	{
		return static_cast<const LevelResource*>(_rm.get_void_ptr(IdString64("level"), IdString64(name)));
	}

	LoadedResources(const LoadedResources&) = delete;
	LoadedResources& operator=(const LoadedResources&) = delete;

private:
	ResourceManager& _rm;
	std::vector<std::string> _levels;
	std::vector<std::string> _units;
};

// The materials a level gives its internal units, loaded while it lives from
// a database they were added to; it registers the "material" type.
class EditorMaterials {
public:
	static constexpr const char* NAMES[] = {"core/editor_slave/prototype", "core/editor_slave/volume"};

	explicit EditorMaterials(ResourceManager& rm) : _rm(rm)
	{
		rm.register_type(IdString64("material"))
		    .load(&material_resource::load, &material_resource::destroy)
		    .resource_lookup(&material_resource::resource_lookup);
		for (const char* n : NAMES)
			rm.load(IdString32(), IdString64("material"), IdString64(n), nullptr);
		rm.flush();
	}
	~EditorMaterials()
	{
		for (const char* n : NAMES)
			_rm.unload(IdString64("material"), IdString64(n), nullptr);
	}
	static void add(datagen::LooseDatabase& db)
	{
		for (const char* n : NAMES)
			db.resources.push_back(
			    {datagen::id64("material"), datagen::id64(n), {{0, datagen::material_resource({}), {}}}});
	}

	EditorMaterials(const EditorMaterials&) = delete;
	EditorMaterials& operator=(const EditorMaterials&) = delete;

private:
	ResourceManager& _rm;
};

inline datagen::LooseDatabase editor_material_database()
{
	datagen::LooseDatabase db;
	EditorMaterials::add(db);
	return db;
}

// A level that holds only a flow graph.
inline datagen::LevelRecord level_with_flow(datagen::Bytes flow)
{
	datagen::LevelRecord r;
	r.flow = std::move(flow);
	return r;
}

}  // namespace kelvaron::test

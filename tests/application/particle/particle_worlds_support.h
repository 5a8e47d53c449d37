#pragma once
// A game-side particle world and its render-side twin over loaded effects,
// with the frame loop between them that a world and its render world run:
// the game side's packages applied in stream order, the render-side update,
// then the game side's collection of results.

#include "application/particle/particle_system.h"
#include "application/particle/particle_system_resource.h"
#include "application/particle/particle_world_implementation.h"
#include "application/particle/render_particle_world_implementation.h"
#include "application/world/world_render_interface.h"
#include "engine/material/material_resource.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "foundation/resource/resource_manager.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/particle_effect_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvaron::test {

// Effects by name, each with an empty "material" resource of its name.
inline datagen::LooseDatabase effect_database(const std::map<std::string, datagen::ParticleEffectDesc>& effects)
{
	datagen::LooseDatabase db;
	for (const auto& [name, desc] : effects) {
		db.resources.push_back(
		    {datagen::id64("particles"), datagen::id64(name), {{0, datagen::particle_effect(desc), {}}}});
		db.resources.push_back(
		    {datagen::id64("material"), datagen::id64(name), {{0, datagen::material_resource({}), {}}}});
	}
	return db;
}

class ParticleWorlds {
public:
	using Game = particle_world_internal::ParticleWorldImplementation;
	using Render = particle_world_internal::RenderParticleWorldImplementation;

	// `rendering` false: the game side alone, as in a world that never renders.
	// Packages are written only while the world renders.
	ParticleWorlds(const std::map<std::string, datagen::ParticleEffectDesc>& effects, bool rendering = true,
	               unsigned workers = 3)
	    : _db(effect_database(effects)), services(workers, &_db), srs(services.render_allocator),
	      wri(services.render_allocator, rendering), events(memory_globals::default_allocator())
	{
		srs.set_object_allocator(&services.render_allocator);
		wri.set_srs(&srs);
		services.rm.register_type(IdString64("particles"))
		    .load(&particle_system_resource::load, &particle_system_resource::destroy);
		services.rm.register_type(IdString64("material"))
		    .load(&material_resource::load, &material_resource::destroy)
		    .resource_lookup(&material_resource::resource_lookup);
		for (const auto& entry : effects) {
			names.push_back(entry.first);
			services.rm.load(IdString32(), IdString64("particles"), IdString64(entry.first.c_str()), nullptr);
			services.rm.load(IdString32(), IdString64("material"), IdString64(entry.first.c_str()), nullptr);
		}
		services.rm.flush();
		game = std::make_unique<Game>(services.rm, services.jobs, wri);
		_sri.srs = &srs;
		game->sri = &_sri;
		game->render_handle = 3;
		if (rendering)
			render.reset(static_cast<Render*>(RenderParticleWorld::make(memory_globals::default_allocator(), *game)));
	}
	~ParticleWorlds()
	{
		game.reset();
		if (render) {
			render->dealloc_resources(nullptr);
			RenderParticleWorld::destroy(memory_globals::default_allocator(), render.release());
		}
		for (const std::string& n : names) {
			services.rm.unload(IdString64("particles"), IdString64(n.c_str()), nullptr);
			services.rm.unload(IdString64("material"), IdString64(n.c_str()), nullptr);
		}
	}

	const ParticleSystemResource* resource(const char* name)
	{
		return static_cast<const ParticleSystemResource*>(
		    services.rm.get_void_ptr(IdString64("particles"), IdString64(name)));
	}

	// The packages of the frame, in the order the render world applies them.
	void apply()
	{
		apply(srs.create_package_stream());
		apply(srs.render_package_stream(0));
		apply(srs.destroy_package_stream());
		srs.reset();
	}
	// One frame: packages, the render-side update, the game side's collection.
	void frame(float dt = 1.0f / 30.0f)
	{
		apply();
		if (render)
			render->update(dt, nullptr);
		game->get_events(events);
	}

	// The render-side graph that LINK packages naming `handle` are given.
	std::map<unsigned, RenderSceneGraph*> graphs;
	std::vector<std::string> names;

private:
	void apply(RenderPackageStream& rps)
	{
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		while (rps.get_message(&h, &data)) {
			auto* p = static_cast<RenderStatePackageHeader*>(data);
			EXPECT_EQ(RenderParticleWorld::TYPE, p->object_type);
			EXPECT_EQ(3u, p->handle);
			if (!render)
				continue;
			if (RenderSceneGraph::Handle* sh = render->get_package_scene_handle(h->type, p))
				sh->set_scene_graph(graphs.count(sh->scene_graph_handle()) ? graphs[sh->scene_graph_handle()] : nullptr);
			render->update(h->type, p, nullptr);
		}
	}

	datagen::LooseDatabase _db;

public:
	WorldServices services;
	StateReflectionStream srs;
	WorldRenderInterface wri;
	std::unique_ptr<Game> game;
	std::unique_ptr<Render> render;
	EventStream events;

private:
	StateReflectionInterface _sri;
};

}  // namespace kelvaron::test

// A world's GUI world: private material copies for every GUI, registration
// with the world's render interface, destruction that queues every render
// side it made and leaves its allocator empty.

#include "application/gui/gui.h"
#include "application/gui/gui_world.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/application/gui/gui_test_support.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/engine/material/material_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kelvaron;

namespace gui_world_test {

// A material manager holding materials of the given names on the shader
// "gui", made (as an initialised manager's are) or not.
struct ManagerOf {
	// With initialized false no Material is made for any entry; the death test at the end relies
	// on that state. Otherwise each name gets its own Material, allocated from the manager's
	// allocator.
	ManagerOf(const std::vector<const char*>& names, bool initialized = true)
	    : manager(memory_globals::default_allocator())
	{
		Allocator& a = manager.allocator();
		MaterialManager::Materials entries(a);
		for (const char* n : names) {
			MaterialManager::MaterialData d(a);
			if (initialized) {
				d.material = a.make_new<Material>(a);
				d.material->set_shader(IdString32("gui"));
			}
			entries.insert(IdString32(n), d);
		}
		// Entries went in as the caller listed the names, so they are put in key order once,
		// before the manager receives them.
		entries.sort();
		manager.set_materials(entries);
	}
	MaterialManager manager;
};

struct Scene {
	Scene() : pair(booted), managers(pair.allocator) {}
	// Callers declare the result after their Scene, so it is destroyed first, while the render
	// interface and managers it was built on still exist.
	std::unique_ptr<GuiWorld> gui_world()
	{
		return std::make_unique<GuiWorld>(pair.wri, *booted.app->resource_manager(), *booted.app->job_manager());
	}

	// The order of these members matters: pair is built from booted and managers uses pair's
	// allocator, and destruction runs the other way round.
	test::BootedRenderer booted;
	test::RenderWorldPair pair;
	Vector<MaterialManager*> managers;
};

// Counts what is queued in the destroy stream at this moment. Compare it with an earlier reading
// rather than with a fixed number.
size_t destroy_records(test::RenderWorldPair& pair)
{
	return test::packages_of(pair.wri.srs()->destroy_package_stream()).size();
}

}  // namespace gui_world_test

using namespace gui_world_test;

TEST(GuiWorld, every_gui_owns_its_own_reflected_copies_of_the_managers_materials)
{
	Scene s;
	// "icons" is in both managers, so each GUI should get 2 + 1 = 3 copies.
	ManagerOf hud({"text", "icons"}), more({"icons"});
	s.managers.push_back(&hud.manager);
	s.managers.push_back(&more.manager);
	auto gw = s.gui_world();
	// One record per GUI, because create_gui writes the new material map back into the record it
	// is given.
	Gui::Init a_init, b_init;
	Gui* a = gw->create_gui(a_init, s.managers);
	Gui* b = gw->create_gui(b_init, s.managers);
	ASSERT_NE(nullptr, a_init.cloned_materials) << "the caller's record receives the map";
	EXPECT_EQ(a_init.cloned_materials, a->init().cloned_materials);
	const Gui::Materials& am = *a->init().cloned_materials;
	const Gui::Materials& bm = *b->init().cloned_materials;
	EXPECT_EQ(3u, am.size()) << "a name in two managers is copied once for each";
	// Both maps come from the same managers and are sorted, so index i stands for the same name in
	// each.
	for (unsigned i = 0; i < am.size(); ++i) {
		const Material* copy = (am.begin() + i)->second;
		EXPECT_NE(copy, (bm.begin() + i)->second) << "the GUIs share no copy";
		EXPECT_NE(copy, hud.manager.find_material((am.begin() + i)->first)) << "nor the manager's own";
		EXPECT_TRUE(copy->reflected());
		EXPECT_EQ(&gw->allocator(), &am.allocator());
		// Only a key smaller than its predecessor fails: the two "icons" entries are equal
		// neighbours and pass.
		if (i > 0)
			EXPECT_FALSE((am.begin() + i)->first < (am.begin() + i - 1)->first) << "sorted";
	}
	// The handle is assigned at creation, but the render object can be looked up only after the
	// packages are applied below.
	EXPECT_NE(RenderStateObject::NOT_INITIALIZED, a->render_handle);
	EXPECT_EQ(Gui::MARKER, a->_marker);
	s.pair.apply();
	EXPECT_NE(nullptr, s.pair.rw.lookup_object(a->render_handle));
	for (const auto& e : am)
		EXPECT_NE(nullptr, s.pair.rw.lookup_object(e.second->render_handle));
}

TEST(GuiWorld, destroy_gui_queues_the_guis_render_side_and_its_materials_and_frees_all_it_made)
{
	Scene s;
	ManagerOf hud({"text", "icons"});
	s.managers.push_back(&hud.manager);
	auto gw = s.gui_world();
	std::vector<Gui*> guis;
	for (int i = 0; i < 3; ++i) {
		Gui::Init init;
		guis.push_back(gw->create_gui(init, s.managers));
	}
	s.pair.apply();
	// Proves the allocator is in use, so that the zeros at the end mean something.
	EXPECT_GT(gw->allocator().allocations(), 0u);
	const size_t before = destroy_records(s.pair);
	// guis[0] dangles from here on; only the other two pointers are used again.
	gw->destroy_gui(*guis[0]);
	// One record for the GUI plus two for "text" and "icons" makes 3.
	EXPECT_EQ(before + 3, destroy_records(s.pair)) << "the GUI, then both material copies";
	ASSERT_EQ(2u, gw->guis().size());
	EXPECT_EQ(guis[1], gw->guis()[0]) << "the others keep their order";
	EXPECT_EQ(guis[2], gw->guis()[1]);
	const unsigned updates = gw->updates();
	gw->update(0.1f, 0.2f);
	EXPECT_EQ(updates + 1, gw->updates());
	s.pair.apply();
	gw->destroy_gui(*guis[1]);
	gw->destroy_gui(*guis[2]);
	EXPECT_EQ(0u, gw->allocator().allocations());
	EXPECT_EQ(0u, gw->allocator().total_allocated()) << "nothing of the GUIs is left";
	// Carries out the last queued destructions while the render world still exists.
	s.pair.apply();
}

TEST(GuiWorld, shutting_down_with_live_guis_leaves_its_allocator_empty)
{
	Scene s;
	ManagerOf hud({"text"});
	s.managers.push_back(&hud.manager);
	{
		// The inner scope ends the GUI world with two GUIs still alive, one of them holding a
		// rectangle.
		auto gw = s.gui_world();
		Gui::Init a, b;
		gw->create_gui(a, s.managers)->rect(GuiRect());
		gw->create_gui(b, s.managers);
		// The allocator's end reports any block left, fatally.
	}
	// The queued packages are applied after the GUI world is gone, so they must not depend on it.
	s.pair.apply();
	SUCCEED();
}

TEST(GuiWorld, without_managers_a_gui_has_no_materials_and_draws_plain_primitives)
{
	Scene s;
	auto gw = s.gui_world();
	Gui::Init init;
	Gui* g = gw->create_gui(init, s.managers);
	EXPECT_EQ(nullptr, g->init().cloned_materials);
	// Ids count up from 0 across kinds of primitive: the rectangle takes 0 and the triangle 1.
	EXPECT_EQ(0u, g->rect(GuiRect()));
	EXPECT_EQ(1u, g->triangle(GuiTriangle()));
	gw->destroy_gui(*g);
	s.pair.apply();
}

TEST(GuiWorldDeathTest, a_manager_whose_materials_are_not_made_is_fatal)
{
	// The pool below starts threads, so the child process runs the test afresh instead of
	// continuing from a fork of a threaded process.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The check comes before anything is registered: no renderer is needed.
	test::FontResources fonts({});
	// Each object here is built on the one before, and they are torn down in reverse.
	Profiler profiler(memory_globals::default_allocator(), fonts.thread_manager());
	ThreadPool pool(1, fonts.thread_manager(), profiler);
	JobManager jobs(pool);
	WorldRenderInterface wri(memory_globals::default_allocator(), false);
	GuiWorld gw(wri, fonts.rm, jobs);
	ManagerOf raw({"text"}, false);
	Vector<MaterialManager*> managers(memory_globals::default_allocator());
	managers.push_back(&raw.manager);
	Gui::Init init;
	// The call runs only in the child process, whose error output must contain the failed
	// condition; the parent's GUI world stays empty.
	EXPECT_DEATH(gw.create_gui(init, managers), "Assertion failed: it->second.material");
}

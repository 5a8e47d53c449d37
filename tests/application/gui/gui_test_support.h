#pragma once
// What the GUI tests need around a Gui: a resource manager holding fonts
// (loaded from a loose database through the "font" type's functions), a
// state-reflection stream the GUI writes into as if its world had registered
// it, and the packages it wrote read back as objects with their vertices.

#include "application/gui/font.h"
#include "application/gui/gui.h"
#include "application/gui/gui_packages.h"
#include "application/gui/render_gui.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "tests/engine/material/material_test_support.h"
#include "tests/engine/renderer/render_object_type.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/font_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvaron::test {

// The render object type GUIs carry in these tests.
inline constexpr unsigned RENDER_GUI_TYPE = 8;
// The render handle the GUIs of these tests are registered with.
inline constexpr unsigned GUI_HANDLE = 3;

// A font of size 16 on a 256 x 64 texture (base line 12): the space first,
// then 'A' and 'V' (8 x 10, 2 below the row's top, 'A' 1 right of the pen,
// advances 9 and 8), then every lower-case letter (5 x 8 from 4 below the
// row's top, advance 6), each picture in a column of its own.
inline datagen::FontRecord test_font(bool with_av_pair = false)
{
	datagen::FontRecord f;
	f.size = 16;
	f.line_height = 18;
	f.base_line = 12;
	f.width = 256;
	f.height = 64;
	f.glyphs = {{' ', 0, 0, 0, 0, 0, 0, 4}, {'A', 0, 0, 8, 10, 1, 2, 9}, {'V', 8, 0, 8, 10, 0, 2, 8}};
	for (uint32_t c = 'a'; c <= 'z'; ++c)
		f.glyphs.push_back({c, 16.0f + 6.0f * float(c - 'a'), 0, 5, 8, 0, 4, 6});
	if (with_av_pair)
		f.kerning_pairs = {{'A', 'V', -2}};
	return f;
}

// Fonts by name in a loose database, loaded through the resource type.
class FontResources {
public:
	explicit FontResources(const std::vector<std::pair<std::string, datagen::Bytes>>& fonts)
	    : _db(database(fonts)), _database(resource_test::open_loose(_world.dir.c_str(), _db)),
	      loader(_world.thread_manager(), _database.get()), rm(loader)
	{
		rm.register_type(FONT).load(&font_resource::load, &font_resource::destroy);
		for (const auto& f : fonts) {
			rm.load(IdString32(), FONT, IdString64(f.first.c_str()), nullptr);
			_names.push_back(IdString64(f.first.c_str()));
		}
		rm.flush();
	}
	~FontResources()
	{
		for (IdString64 n : _names)
			rm.unload(FONT, n, nullptr);
	}
	const FontResource& font(const char* name) { return rm.get<FontResource>(FONT, IdString64(name)); }
	// The threads the loader runs on, for a test that needs a pool of its own.
	ThreadManager& thread_manager() { return _world.thread_manager(); }

	FontResources(const FontResources&) = delete;
	FontResources& operator=(const FontResources&) = delete;

	static inline const IdString64 FONT{"font"};

private:
	static datagen::LooseDatabase database(const std::vector<std::pair<std::string, datagen::Bytes>>& fonts)
	{
		datagen::LooseDatabase db;
		for (const auto& f : fonts)
			db.resources.push_back({datagen::id64("font"), datagen::id64(f.first), {{0, f.second, {}}}});
		return db;
	}

	struct DeleteDatabase {
		void operator()(IExplodedDatabase* d) const { memory_globals::default_allocator().make_delete(d); }
	};

	resource_test::ResourceWorld _world;
	datagen::LooseDatabase _db;
	std::unique_ptr<IExplodedDatabase, DeleteDatabase> _database;

public:
	ResourceLoader loader;
	ResourceManager rm;

private:
	std::vector<IdString64> _names;
};

// A text as a death test's regular expression matches it literally (ids
// print as "#ID[...]").
inline std::string literally(const std::string& text)
{
	std::string out;
	for (char c : text) {
		if (strchr("[](){}.*+?^$|\\", c))
			out += '\\';
		out += c;
	}
	return out;
}

// One UPDATE_GUI_OBJECT package as the render side reads it.
struct GuiObjectPackage {
	gui_packages::UpdateGuiObjectPackage head;
	std::vector<GuiVertex> vertices;
};

// A GUI registered with handle GUI_HANDLE on a stream of its own, with
// the fonts "test" (test_font) and "kerned" (with the A-V pair) at hand, or
// the fonts given.
class GuiFixture {
public:
	GuiFixture()
	    : GuiFixture({{"test", datagen::font_resource(test_font())}, {"kerned", datagen::font_resource(test_font(true))}})
	{
	}
	explicit GuiFixture(const std::vector<std::pair<std::string, datagen::Bytes>>& font_blobs)
	    : fonts(font_blobs), srs(memory_globals::default_allocator()), sri{&srs}, type(RENDER_GUI_TYPE)
	{
	}

	std::unique_ptr<Gui> make(const Gui::Init& init = Gui::Init())
	{
		auto g = std::make_unique<Gui>(memory_globals::default_allocator(), fonts.rm, init);
		g->render_handle = GUI_HANDLE;
		g->sri = &sri;
		return g;
	}
	// A GUI with one material copy per name (reflected with handles from 40 on,
	// never drawn): the map and the materials belong to the GUI.
	std::unique_ptr<Gui> make_with_materials(const std::vector<const char*>& names, Gui::Init init = Gui::Init())
	{
		Allocator& a = memory_globals::default_allocator();
		init.cloned_materials = a.make_new<Gui::Materials>(a);
		unsigned handle = 40;
		for (const char* n : names) {
			Material* m = a.make_new<Material>(a);
			m->render_handle = handle++;
			m->sri = &sri;
			init.cloned_materials->insert(IdString32(n), m);
		}
		init.cloned_materials->sort();
		return make(init);
	}

	std::vector<StreamPackage> packages() { return packages_of(srs.render_package_stream(0)); }
	// The GUI's object packages, in order; packages of other types, or of
	// other objects (its materials'), are skipped.
	std::vector<GuiObjectPackage> objects()
	{
		std::vector<GuiObjectPackage> out;
		for (const StreamPackage& p : packages()) {
			if (p.type != gui_packages::UPDATE_GUI_OBJECT || p.as<RenderStatePackageHeader>().object_type != RENDER_GUI_TYPE)
				continue;
			GuiObjectPackage o;
			memcpy(&o.head, p.payload.data(), sizeof(o.head));
			o.vertices.resize(o.head.n_vertices);
			if (o.head.n_vertices)
				memcpy(static_cast<void*>(o.vertices.data()), p.payload.data() + o.head.vertices_offset,
				       sizeof(GuiVertex) * o.head.n_vertices);
			out.push_back(o);
		}
		return out;
	}
	void clear() { srs.reset(); }

	FontResources fonts;
	StateReflectionStream srs;
	StateReflectionInterface sri;
	ScopedRenderObjectType<RenderGui> type;
};

// Two streams that start with the same bytes, none of them zero: writers
// compared on them must agree on every word, one they leave alone too.
inline void prime_streams(StateReflectionStream& a, StateReflectionStream& b)
{
	for (StateReflectionStream* x : {&a, &b})
		memset(x->render_package_stream(0).reserve(64 * 1024), 0xA5, 64 * 1024);
}

inline void expect_same_packages(StateReflectionStream& a, StateReflectionStream& b)
{
	const RenderPackageStream& x = a.render_package_stream(0);
	const RenderPackageStream& y = b.render_package_stream(0);
	ASSERT_EQ(x.write_head(), y.write_head());
	EXPECT_EQ(0, memcmp(x.data(), y.data(), x.write_head()));
}

}  // namespace kelvaron::test

#pragma once
// An application booted over a small game whose render configuration and
// settings a test chooses; its render interface runs the real render thread
// over the console device and the GPU stand-in's null executor.

#include "application/application.h"
#include "application/application_options.h"
#include "application/game.h"
#include "application/rendering/render_interface.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::test {

class BootedRenderer {
public:
	// Small GPU heaps, for settings that bring no platform section of their own.
	static constexpr const char* SMALL_HEAPS = "gnm_memory = { garlic_size = 64 onion_size = 32 }";

	// Files of the game; `settings` is added to the settings file, `resources`
	// to the files and to the package of the render configuration.
	static std::vector<datagen::SourceFile> game(const std::string& render_config, const std::string& settings,
	                                             const std::vector<datagen::SourceFile>& resources = {})
	{
		const bool own_platform_section = settings.find("ps4 =") != std::string::npos;
		const std::string platform = own_platform_section ? "" : std::string("ps4 = { renderer = { ") + SMALL_HEAPS + " } }\n";
		std::string package = "render_config default\n";
		for (const datagen::SourceFile& f : resources) {
			const size_t dot = f.path.rfind('.');
			package += f.path.substr(dot + 1) + " " + f.path.substr(0, dot) + "\n";
		}
		std::vector<datagen::SourceFile> files = {
		    {"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n" +
		                         platform + settings},
		    {"boot.package", "lua boot\nphysics_properties global\n"},
		    {"default.package", package},
		    {"default.render_config", render_config},
		    {"global.physics_properties", ""},
		    {"boot.lua", "function update(dt) end\n"},
		};
		files.insert(files.end(), resources.begin(), resources.end());
		return files;
	}

	// Builds the data; `boot` inits the application (a failed build leaves it null).
	explicit BootedRenderer(const std::string& render_config = "ps4_caps = {}\n", const std::string& settings = "",
	                        bool boot = true, const std::vector<datagen::SourceFile>& resources = {})
	{
		std::string error;
		built = datagen::build_game_data(game(render_config, settings, resources), dir / "loose", dir / "bundle", error);
		EXPECT_TRUE(built) << error;
		args.push_back("program");
		for (std::string a : {std::string("-port"), std::string("0"), std::string("-data-dir"), dir / "loose",
		                      std::string("-bundle-dir"), std::string("")})
			args.push_back(a.c_str());
		options = memory_globals::default_allocator().make_new<ApplicationOptions>(args);
		if (boot && built)
			init();
	}
	~BootedRenderer()
	{
		memory_globals::default_allocator().make_delete(app);
		memory_globals::default_allocator().make_delete(options);
	}
	void init()
	{
		app = memory_globals::default_allocator().make_new<Application>(*options, &make_idle_game);
		app->init();
		ri = app->render_interface();
	}

	BootedRenderer(const BootedRenderer&) = delete;
	BootedRenderer& operator=(const BootedRenderer&) = delete;

	io_test::TempDirectory dir;
	ScopedErrorContextStack error_contexts;
	Vector<DynamicString> args{memory_globals::default_allocator()};
	bool built = false;
	ApplicationOptions* options = nullptr;
	Application* app = nullptr;
	RenderInterface* ri = nullptr;

private:
	static Game& make_idle_game(Allocator& a, Application&) { return *a.make_new<Game>(); }
};

}  // namespace kelvaron::test

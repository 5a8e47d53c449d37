#pragma once
// A headless application booted from written data that holds the
// performance HUD's material and settings, with the HUD's GUI pointed at a
// stream of the test's own: what the HUD draws is read back as objects, and
// the text objects as the characters of the GUI font they show.

#include "application/application.h"
#include "application/application_options.h"
#include "application/gui/gui.h"
#include "application/gui/gui_packages.h"
#include "application/performance/performance_hud_implementation.h"
#include "application/rendering/render_interface.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/sample_game.h"
#include "tests/engine/material/material_test_support.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/const_config_writer.h"
#include "tools/datagen/gui_data.h"
#include "tools/datagen/performance_hud_data.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvaron::test {

class QuietHudGame : public Game {};

inline Game& make_quiet_hud_game(Allocator& a, Application&) { return *a.make_new<QuietHudGame>(); }

// One object the HUD drew: its layer, colour, corners and, for text, what it says.
struct HudObject {
	int layer = 0;
	Color8 color = 0;
	float x = 0.0f;  // the first vertex's GUI point
	float y = 0.0f;
	unsigned n_vertices = 0;
	std::vector<GuiVertex> vertices;
	std::string text;
	bool is_text = false;
};

struct HudOptions {
	bool with_material = true;
	// Replaces the settings resource's text when not empty.
	std::string settings_text;
	// More source files (and "<type> <name>" lines for the boot package).
	std::vector<datagen::SourceFile> files;
	std::string boot_lines;
};

class HudApplication {
public:
	explicit HudApplication(const HudOptions& o = HudOptions()) : srs(memory_globals::default_allocator()), sri{&srs}
	{
		std::vector<datagen::SourceFile> files =
		    sample_game(settings_tagged("hud") + "performance_hud = \"" + datagen::PERFORMANCE_HUD_SETTINGS +
		                "\"\nps4 = { renderer = { screen_resolution = [1280, 720] } }\n");
		std::string boot = "lua boot\nphysics_properties global\nfont gui_font\ntexture gui_font\n"
		                   "config core/performance_hud/settings\n" +
		                   o.boot_lines;
		if (o.with_material)
			boot += "material core/performance_hud/gui\n";
		// The sample scene's render configuration draws GUIs (its shader
		// libraries hold the GUI shaders), and its package holds the GUI font.
		std::vector<datagen::SourceFile> kept;
		for (datagen::SourceFile& f : files) {
			if (f.path == "boot.package")
				f.content = boot;
			if (f.path != "default.package" && f.path != "default.render_config")
				kept.push_back(f);
		}
		files = kept;
		files.push_back({"default.sample_scene", ""});
		for (datagen::SourceFile f : datagen::performance_hud_files()) {
			if (!o.settings_text.empty() && f.path.find(".config") != std::string::npos)
				f.content = o.settings_text;
			files.push_back(f);
		}
		for (const datagen::SourceFile& f : o.files)
			files.push_back(f);
		std::string error;
		built = datagen::build_game_data(files, dir / "loose", "", error);
		build_error = error;
		if (!built)
			return;
		Vector<DynamicString> args(memory_globals::default_allocator());
		for (const char* a : {"program", "-port", "0", "-data-dir", "", "-bundle-dir", ""})
			args.push_back(a);
		args[4] = (dir / "loose").c_str();
		options = std::make_unique<ApplicationOptions>(args);
		app = std::make_unique<Application>(*options, make_quiet_hud_game);
		app->init();
		if (Gui* gui = hud().gui())
			gui->sri = &sri;
	}
	~HudApplication()
	{
		// The render side never saw the GUI's packages: nothing more goes to the test's stream.
		if (app && hud().gui())
			hud().gui()->sri = nullptr;
	}

	PerformanceHudImplementation& hud() { return *static_cast<PerformanceHudImplementation*>(app->performance_hud()); }
	void update() { hud().update(IdString64(datagen::PERFORMANCE_HUD_SETTINGS), app->delta_time()); }

	// What the HUD drew since the last clear, in order.
	std::vector<HudObject> objects()
	{
		std::vector<HudObject> out;
		for (const StreamPackage& p : packages_of(srs.render_package_stream(0))) {
			if (p.type != gui_packages::UPDATE_GUI_OBJECT)
				continue;
			gui_packages::UpdateGuiObjectPackage head;
			memcpy(&head, p.payload.data(), sizeof(head));
			HudObject o;
			o.layer = head.layer;
			o.n_vertices = head.n_vertices;
			o.vertices.resize(head.n_vertices);
			if (head.n_vertices)
				memcpy(static_cast<void*>(o.vertices.data()), p.payload.data() + head.vertices_offset,
				       sizeof(GuiVertex) * head.n_vertices);
			if (!o.vertices.empty()) {
				o.x = o.vertices[0].p.x;
				o.y = o.vertices[0].p.z;
				o.color = o.vertices[0].c;
			}
			decode_text(o);
			out.push_back(std::move(o));
		}
		return out;
	}
	void clear() { srs.reset(); }

	// The texts drawn, in order.
	std::vector<std::string> texts()
	{
		std::vector<std::string> out;
		for (const HudObject& o : objects())
			if (o.is_text)
				out.push_back(o.text);
		return out;
	}
	// The first text object saying exactly `s`; null when none.
	const HudObject* find_text(const std::vector<HudObject>& objects, const std::string& s)
	{
		for (const HudObject& o : objects)
			if (o.is_text && o.text == s)
				return &o;
		return nullptr;
	}

	io_test::TempDirectory dir;
	ScopedErrorContextStack error_contexts;
	bool built = false;
	std::string build_error;
	std::unique_ptr<ApplicationOptions> options;
	std::unique_ptr<Application> app;
	StateReflectionStream srs;
	StateReflectionInterface sri;

private:
	// Text objects are six vertices a character whose second vertex holds the
	// picture's top-left texture coordinate in the GUI font; a rectangle's
	// coordinates are all zero. Spaces have an empty picture, which every
	// space shares.
	void decode_text(HudObject& o)
	{
		if (o.vertices.empty() || o.vertices.size() % 6 != 0)
			return;
		static const std::map<std::pair<int, int>, char> by_picture = pictures();
		bool any_uv = false;
		std::string s;
		for (size_t q = 0; q < o.vertices.size(); q += 6) {
			const Vector2 uv = o.vertices[q + 1].uv;
			const int px = static_cast<int>(std::lround(uv.x * datagen::GUI_FONT_TEXTURE_WIDTH));
			const int py = static_cast<int>(std::lround(uv.y * datagen::GUI_FONT_TEXTURE_HEIGHT));
			any_uv = any_uv || uv.x != 0.0f || uv.y != 0.0f || o.vertices[q + 2].uv.x != 0.0f;
			auto it = by_picture.find({px, py});
			s += it == by_picture.end() ? '?' : it->second;
		}
		o.is_text = any_uv;
		o.text = s;
	}
	static std::map<std::pair<int, int>, char> pictures()
	{
		std::map<std::pair<int, int>, char> m;
		for (const datagen::GlyphRecord& g : datagen::gui_font().glyphs)
			m[{static_cast<int>(g.x), static_cast<int>(g.y)}] = static_cast<char>(g.code);
		return m;
	}
};

// A settings section frozen as the HUD's config resource is.
class HudSection {
public:
	explicit HudSection(const std::string& text)
	{
		std::string error;
		datagen::Bytes blob;
		frozen = datagen::freeze_config_text(text, blob, error);
		this->error = error;
		words.resize((blob.size() + 3) / 4);
		memcpy(words.data(), blob.data(), blob.size());
	}
	ConstConfigItem item() const
	{
		return frozen ? ConstConfigItem(*reinterpret_cast<const ConstConfigRoot*>(words.data())) : ConstConfigItem();
	}

	bool frozen = false;
	std::string error;

private:
	std::vector<uint32_t> words;
};

// The text drawn right after the label: the value of its row.
inline std::string hud_value_of(const std::vector<HudObject>& o, const std::string& label)
{
	for (size_t i = 0; i + 1 < o.size(); ++i)
		if (o[i].is_text && o[i].text == label)
			return o[i + 1].text;
	return "<no row " + label + ">";
}

// The settings every page draws with.
inline const char* const HUD_FONT_KEYS = "font = \"gui_font\" font_material = \"font\"";

}  // namespace kelvaron::test

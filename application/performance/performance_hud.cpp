/*
 * Runs the performance HUD as a table of pages, each tying a bit of _active_huds to a command
 * word, a settings section and a draw function. command flips the bits, and update walks the table
 * once a frame and calls the active pages in order, handing the same x_offset from one to the
 * next. The constructor makes the GUI and the graphs the pages draw with; until it has run to its
 * end, _initialized is false and both update and command return without acting.
 */
#include "application/performance/performance_hud_implementation.h"

#include "application/application.h"
#include "application/gui/gui.h"
#include "application/gui/gui_world.h"
#include "application/performance/peer_graphs.h"
#include "application/performance/qos_graphs.h"
#include "application/performance/rozu_graphs.h"
#include "application/rendering/render_interface.h"
#include "application/world/world.h"
#include "engine/material/material_manager.h"
#include "foundation/collection/string_functions.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/resource_manager.h"


namespace kelvaron {

namespace performance_hud_internal {

using Hud = PerformanceHudImplementation;

// What update hands a page: its section, the frame time and the shared
// offset; each page takes what its own signature asks for.
using PageFunction = void (*)(Hud& hud, ConstConfigItem settings, float dt, int& x_offset);

// Adapts a page method without a frame time to PageFunction. The method is a template argument, so
// each instance is a plain function whose address can stand in the table.
template <void (Hud::*F)(ConstConfigItem, int&)>
void untimed(Hud& hud, ConstConfigItem settings, float, int& x_offset)
{
	(hud.*F)(settings, x_offset);
}

template <void (Hud::*F)(ConstConfigItem, float, int&)>
void timed(Hud& hud, ConstConfigItem settings, float dt, int& x_offset)
{
	(hud.*F)(settings, dt, x_offset);
}

// Written out rather than made from a template because this page also takes the unit that the
// network_peers command chooses.
void peers(Hud& hud, ConstConfigItem settings, float dt, int& x_offset)
{
	hud.update_network_peers_hud(settings, dt, hud.network_peers_kbps(), x_offset);
}

// A row of PAGES. A new page needs a row with a flag bit of its own; update and command then find
// it without further code.
struct Page {
	uint32_t flag;
	const char* word;
	// Pages may share a section, as the five network pages do.
	const char* section;
	// Taken when the resource has nothing under `section`; null for none.
	const char* fallback;
	PageFunction draw;
};

// In drawing order.
const Page PAGES[] = {
    {Hud::ARTIST_HUD, "artist", "artist_hud", nullptr, &untimed<&Hud::update_artist_hud>},
    {Hud::NETWORK_HUD, "network", "network_hud", nullptr, &timed<&Hud::update_network_hud>},
    {Hud::NETWORK_MESSAGES_HUD, "network_messages", "network_hud", nullptr, &timed<&Hud::update_network_messages_hud>},
    {Hud::NETWORK_PEERS_HUD, "network_peers", "network_hud", nullptr, &peers},
    {Hud::NETWORK_PING_HUD, "network_ping", "network_hud", nullptr, &untimed<&Hud::update_network_ping_hud>},
    {Hud::NETWORK_QOS_HUD, "network_qos", "network_hud", nullptr, &timed<&Hud::update_network_qos_hud>},
    {Hud::LUA_HUD, "lua", "lua_hud", nullptr, &untimed<&Hud::update_lua_hud>},
    {Hud::RENDER_CULLING_HUD, "culling", "artist_hud", nullptr, &untimed<&Hud::update_render_culling_hud>},
    {Hud::AUDIO_HUD, "audio", "audio_hud", "artist_hud", &untimed<&Hud::update_audio_hud>},
    {Hud::MEMORY_HUD, "memory", "memory_hud", "artist_hud", &untimed<&Hud::update_memory_hud>},
    {Hud::ROZU_HUD, "rozu", "rozu_hud", nullptr, &timed<&Hud::update_rozu_hud>},
    {Hud::FPS_HUD, "fps", "fps_hud", "artist_hud", &untimed<&Hud::update_fps_hud>},
};

const IdString64 MATERIAL_TYPE("material");
const IdString64 HUD_MATERIAL("core/performance_hud/gui");
const IdString64 CONFIG_TYPE("config");

// The page's settings: fps, for one, reads fps_hud and turns to artist_hud when that is missing. A
// page without a fallback gets its own item even when there is nothing in it, so its draw function
// has to cope with that.
ConstConfigItem section(ConstConfigItem root, const Page& page)
{
	ConstConfigItem own = root[page.section];
	return page.fallback ? own || root[page.fallback] : own;
}

}  // namespace performance_hud_internal

using namespace performance_hud_internal;

PerformanceHud* make_performance_hud(Allocator& a, Application& app, World& world)
{
	return a.make_new<PerformanceHudImplementation>(a, app, world);
}

// The allocator has to be the one make_performance_hud was given, as the HUD was made in it.
void delete_performance_hud(Allocator& a, PerformanceHud& hud) { a.make_delete(&hud); }

PerformanceHudImplementation::PerformanceHudImplementation(Allocator& a, Application& app, World& world)
    : _allocator("PerformanceHud", a, true), _application(app), _world(world), _gui(nullptr), _peer_graphs(nullptr),
      _qos_graphs(nullptr), _rozu_graph(nullptr), _fps_graph(nullptr), _initialized(false), _active_huds(0),
      _network_peers_kbps(true), _peer_index(0), _peer_id(0), _peer_graph(nullptr), _culling_order(_allocator)
{
	Gui::Init init;
	init.screen = true;
	uint32_t w = 0, h = 0;
	_application.render_interface()->back_buffer_size(0, w, h);
	init.screen_width = static_cast<float>(w);
	init.screen_height = static_cast<float>(h);
	init.immediate = true;

	ResourceManager& rm = _world.resource_manager();
	// Without the material there is nothing to draw with: the early return leaves _gui and the
	// graphs null and _initialized false, a state the destructor and the public calls allow for.
	if (!rm.can_get(MATERIAL_TYPE, HUD_MATERIAL)) {
		logging::error("PerformanceHUD", "Failed loading material - initializing performance HUD failed");
		return;
	}
	{
		// The list of materials lives on the stack and only as long as this block, which makes the
		// GUI.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Vector<MaterialManager*> managers(ta);
		managers.push_back(&rm.get<MaterialManager>(MATERIAL_TYPE, HUD_MATERIAL));
		_gui = _world.gui_world()->create_gui(init, managers);
	}
	_peer_graphs = _allocator.make_new<hud::PeerGraphs>(_allocator);
	_qos_graphs = _allocator.make_new<hud::QoSGraphs>(_allocator);
	_rozu_graph = _allocator.make_new<hud::RozuGraphs>(_allocator);
	_fps_graph = _allocator.make_new<hud::FpsGraph>(_allocator);
	// Set last, so that it stands for a GUI and all four graphs being there.
	_initialized = true;
}

// Also runs on a HUD whose constructor returned early, hence the null checks. The GUI goes back to
// the world's GUI world and the graphs to _allocator, so the world has to outlive the HUD.
PerformanceHudImplementation::~PerformanceHudImplementation()
{
	free_peer_graph();
	if (_gui)
		_world.gui_world()->destroy_gui(*_gui);
	if (_peer_graphs)
		_allocator.make_delete(_peer_graphs);
	if (_qos_graphs)
		_allocator.make_delete(_qos_graphs);
	if (_rozu_graph)
		_allocator.make_delete(_rozu_graph);
	if (_fps_graph)
		_allocator.make_delete(_fps_graph);
}

// Changes only the bits of flag, so pages switch on and off independently: with 0101 active, flag
// 0100 leaves 0001 and a second call brings 0101 back.
void PerformanceHudImplementation::toggle_active(uint32_t flag)
{
	if (is_active(flag))
		_active_huds &= ~flag;
	else
		_active_huds |= flag;
}

void PerformanceHudImplementation::update(IdString64 config, float dt)
{
	if (!_initialized)
		return;
	ResourceManager& rm = *_application.resource_manager();
	if (!rm.can_get(CONFIG_TYPE, config)) {
		KV_ASSERT_TEXT(false, "settings resource loaded",
		               "Performance hud settings resource %s not loaded. Make sure that the performance hud settings "
		               "resource in settings.ini is loaded in a boot package or similar.",
		               config.to_id_hex());
		// Where the assertion does not stop the program, the frame goes without a HUD.
		return;
	}
	Profile p("performance_hud");
	// Done once a frame before the first page, and also when no page is active.
	update_peer_index();
	// Starts at 0 each frame and goes to the pages by reference, so what a page receives depends
	// on the active pages before it in PAGES. An inactive page leaves it as it is.
	int x_offset = 0;
	const ConstConfigItem root(rm.get<ConstConfigRoot>(CONFIG_TYPE, config));
	for (const Page& page : PAGES) {
		if (is_active(page.flag) && page.draw)
			page.draw(*this, section(root, page), dt, x_offset);
	}
}

// True means the command is taken. A HUD that failed to initialize takes each command and does
// nothing.
bool PerformanceHudImplementation::command(ConstString cmd, ConstString arg1)
{
	if (!_initialized)
		return true;
	// Comes before the table because this word has an argument: kbps or bytes sets the unit
	// without showing or hiding the page, no argument toggles it, and other arguments change
	// nothing but still count as taken.
	if (cmd == "network_peers") {
		if (arg1.empty())
			toggle_active(NETWORK_PEERS_HUD);
		else if (arg1 == "kbps")
			_network_peers_kbps = true;
		else if (arg1 == "bytes")
			_network_peers_kbps = false;
		return true;
	}
	// Whole words are compared, so network_peer does not match the network_peers row and goes on
	// to the test after the loop. An argument to one of these words is ignored.
	for (const Page& page : PAGES) {
		if (cmd == page.word) {
			toggle_active(page.flag);
			return true;
		}
	}
	if (cmd == "network_peer") {
		// Index and id are cleared together; 0 in both stands for no single peer being selected.
		if (arg1.empty()) {
			_peer_index = 0;
			_peer_id = 0;
			logging::command("All peers selected.");
		} else {
			select_peer(arg1);
		}
		return true;
	}
	return false;
}

}  // namespace kelvaron

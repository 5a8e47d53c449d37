#pragma once
// The performance HUD's state and pages. Pages draw side by side from the
// left edge in the order of the page table, each advancing the shared
// horizontal offset by its width.

#include "application/performance/counter_order.h"
#include "application/performance/hud_drawing_tools.h"
#include "application/performance/performance_hud.h"
#include "foundation/config/const_config.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class Gui;
struct GNMFrameStatistics;

namespace hud {
class PeerGraph;
class PeerGraphs;
class QoSGraphs;
class RozuGraphs;
}  // namespace hud

using PeerId = uint64_t;

class PerformanceHudImplementation : public PerformanceHud {
public:
	enum : uint32_t {
		ARTIST_HUD = 1,
		NETWORK_HUD = 2,
		NETWORK_MESSAGES_HUD = 4,
		NETWORK_PEERS_HUD = 8,
		NETWORK_PING_HUD = 16,
		NETWORK_QOS_HUD = 32,
		LUA_HUD = 64,
		RENDER_CULLING_HUD = 128,
		AUDIO_HUD = 256,
		MEMORY_HUD = 512,
		ROZU_HUD = 1024,
		FPS_HUD = 2048,
	};

	PerformanceHudImplementation(Allocator& a, Application& app, World& world);
	~PerformanceHudImplementation() override;

	void update(IdString64 config, float dt) override;
	bool command(ConstString cmd, ConstString arg1) override;

	bool is_active(uint32_t flags) const { return (_active_huds & flags) != 0; }
	void toggle_active(uint32_t flag);

	bool initialized() const { return _initialized; }
	uint32_t active_huds() const { return _active_huds; }
	bool network_peers_kbps() const { return _network_peers_kbps; }
	uint32_t peer_index() const { return _peer_index; }
	PeerId peer_id() const { return _peer_id; }
	// The HUD's screen GUI; null when construction failed.
	Gui* gui() const { return _gui; }
	const hud::FpsGraph* fps_graph() const { return _fps_graph; }
	const hud::PeerGraphs* peer_graphs() const { return _peer_graphs; }
	const hud::RozuGraphs* rozu_graph() const { return _rozu_graph; }
	const hud::QoSGraphs* qos_graphs() const { return _qos_graphs; }
	// The selected peer's graph; null until the single-peer page draws it.
	const hud::PeerGraph* peer_graph() const { return _peer_graph; }

	// The pages (performance_hud_pages.cpp, performance_hud_audio_memory.cpp).
	void update_artist_hud(ConstConfigItem settings, int& x_offset);
	void update_lua_hud(ConstConfigItem settings, int& x_offset);
	void update_render_culling_hud(ConstConfigItem settings, int& x_offset);
	void update_fps_hud(ConstConfigItem settings, int& x_offset);
	void update_audio_hud(ConstConfigItem settings, int& x_offset);
	void update_memory_hud(ConstConfigItem settings, int& x_offset);
	// The network text pages (performance_hud_network.cpp).
	void update_network_hud(ConstConfigItem settings, float dt, int& x_offset);
	void update_network_messages_hud(ConstConfigItem settings, float dt, int& x_offset);
	void update_network_ping_hud(ConstConfigItem settings, int& x_offset);
	// The peers pages (performance_hud_peers.cpp): the panel grid, or the
	// selected peer's page when one is selected.
	void update_network_peers_hud(ConstConfigItem settings, float dt, bool kbps, int& x_offset);
	void update_network_peer_hud(ConstConfigItem settings, float dt, int& x_offset);
	// The quality-of-service page (performance_hud_qos.cpp).
	void update_network_qos_hud(ConstConfigItem settings, float dt, int& x_offset);
	// The navigation page (performance_hud_rozu.cpp).
	void update_rozu_hud(ConstConfigItem settings, float dt, int& x_offset);
	void draw_rozu_frame(ConstConfigItem settings, float dt);
	// The artist page's GPU frame breakdown chart (frame_breakdown.cpp).
	void draw_frame_breakdown(Allocator& a, ConstConfigItem frame_breakdown, GNMFrameStatistics& frame_statistics,
	                          Application& app, Gui* gui, uint32_t screen_border_margin, hud::ResourceID font,
	                          IdString32 font_material, uint32_t font_size);

	PerformanceHudImplementation(const PerformanceHudImplementation&) = delete;
	PerformanceHudImplementation& operator=(const PerformanceHudImplementation&) = delete;

private:
	// Keeps the peer selection on the peer it names while the connection's
	// endpoint list changes, and hands it to the game session's statistics.
	void update_peer_index();
	void adjust_peer_index();
	void select_peer(ConstString arg1);
	// The selected peer's graph lives on the network's allocator.
	void free_peer_graph();

	TraceAllocator _allocator;
	Application& _application;
	World& _world;
	Gui* _gui;
	hud::PeerGraphs* _peer_graphs;
	hud::QoSGraphs* _qos_graphs;
	hud::RozuGraphs* _rozu_graph;
	hud::FpsGraph* _fps_graph;
	bool _initialized;
	uint32_t _active_huds;
	bool _network_peers_kbps;
	uint32_t _peer_index;
	PeerId _peer_id;
	hud::PeerGraph* _peer_graph;
	hud::CounterOrder _culling_order;
};

}  // namespace kelvaron

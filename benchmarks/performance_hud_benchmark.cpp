// One frame of the performance HUD with every page on that draws without a
// network (artist with its frame breakdown, Lua, culling with 200 rows, fps,
// audio, memory), and one with the network overview and peers pages for 63
// endpoints whose graphs hold full histories, each against Dear ImGui
// building the same rectangles and texts (each text formatted again) into a
// draw list, and beside them the floor of each frame (its package bytes
// stored by memset); and the grapher drawing 10 graphs of 4 plots of
// 1,000 samples into a line object.

#include "application/graphs/grapher.h"
#include "application/network/i_connection.h"
#include "application/network/lan/lan_client.h"
#include "application/network/network.h"
#include "application/network/network_config.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/imgui_frame.h"
#include "engine/scene/line_object.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "tests/application/performance/hud_application.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace performance_hud_benchmark {

constexpr unsigned CULLING_ROWS = 200;
constexpr unsigned GRAPHS = 10;
constexpr unsigned PLOTS = 4;
constexpr unsigned SAMPLES = 1000;
constexpr unsigned ENDPOINTS = 63;
// A panel's graph is 170 pixels wide: a sample a pixel.
constexpr unsigned PANEL_SAMPLES = 170;

// Names the culling rows are shown under, one text each.
std::vector<std::string>& culling_names()
{
	static std::vector<std::string> names;
	if (names.empty())
		for (unsigned i = 0; i < CULLING_ROWS; ++i)
			names.push_back("culling counter " + std::to_string(i));
	return names;
}

// The application, made once for the run and ended before the memory
// system, with its HUD showing the pages.
std::unique_ptr<test::HudApplication> h;

// The application's network on a local-network client with ENDPOINTS
// endpoints; made on first use, ended before the application.
struct Endpoints {
	explicit Endpoints(Network& n) : network(n), config(memory_globals::default_allocator())
	{
		config.reliable_send_buffer_size = 64 * 1024;
		config.reliable_receive_buffer_size = 64 * 1024;
		network.set_explicit_connections();
		network.create(&client, *h->app->job_manager(), config, h->app->settings(), true);
		for (PeerId p = 2; p < 2 + ENDPOINTS; ++p) {
			client.lan_transport().add_slot(p, client.lan_transport().address());
			network.connection()->create_endpoint(p);
		}
	}
	~Endpoints() { network.shutdown(); }
	Network& network;
	NetworkConfig config;
	LanClient client{0, 1};
};
std::unique_ptr<Endpoints> endpoints;

void show(std::initializer_list<const char*> pages);

// What the application's frame would do after the HUD's update: the
// stream's packages go, and so do the profiler's records of the frame (the
// HUD's scope), which the profiler's update would take. Without frames they
// would pile up in the fixed debug heap, in an array that moves and touches
// new pages as it grows, until the heap runs out.
void end_frame(test::HudApplication& a)
{
	a.clear();
	a.app->profiler()->clear_events();
}

test::HudApplication& hud_application()
{
	if (!h) {
		h = std::make_unique<test::HudApplication>();
		if (!h->built) {
			fprintf(stderr, "%s\n", h->build_error.c_str());
			exit(1);
		}
		// One frame presents the culling counters and gives the frame a time.
		RenderInterface& ri = *h->app->render_interface();
		for (const std::string& n : culling_names())
			ri.culling_stats().add_counter(n.c_str(), 7);
		h->app->update();
		ri.wait_until_idle();
		show({"artist", "lua", "culling", "fps", "audio", "memory"});
	}
	return *h;
}

// Only the named pages are on.
void show(std::initializer_list<const char*> pages)
{
	PerformanceHudImplementation& hud = h->hud();
	hud.toggle_active(hud.active_huds());
	for (const char* page : pages)
		hud.command(page, "");
	h->clear();
}

// The network pages on, over the endpoints, with every panel's history full.
test::HudApplication& network_application()
{
	test::HudApplication& a = hud_application();
	if (!endpoints) {
		endpoints = std::make_unique<Endpoints>(*a.app->network());
		a.hud().command("network_peers", "bytes");
	}
	show({"network", "network_peers"});
	for (unsigned i = 0; i < PANEL_SAMPLES; ++i) {
		a.update();
		end_frame(a);
	}
	return a;
}

size_t glyphs_of(const std::vector<test::HudObject>& objects)
{
	size_t n = 0;
	for (const test::HudObject& o : objects)
		n += o.is_text ? o.text.size() : 0;
	return n;
}

// HUD frames of the pages shown, with the glyphs a frame draws as items.
void time_frames(benchmark::State& state, test::HudApplication& h)
{
	h.update();
	const size_t glyphs = glyphs_of(h.objects());
	h.clear();
	for (auto _ : state) {
		h.update();
		end_frame(h);
	}
	state.SetItemsProcessed(int64_t(state.iterations() * glyphs));
}

void hud_frame(benchmark::State& state) { time_frames(state, hud_application()); }
BENCHMARK(hud_frame)->Unit(benchmark::kMicrosecond);

void hud_network_frame(benchmark::State& state)
{
	time_frames(state, network_application());
	show({"artist", "lua", "culling", "fps", "audio", "memory"});
}
BENCHMARK(hud_network_frame)->Unit(benchmark::kMicrosecond);

// The least a frame of the pages shown costs whatever writes it: its
// packages' bytes stored by one memset into the same stream, emptied each
// frame as the HUD's frames empty it.
void time_floor(benchmark::State& state, test::HudApplication& h)
{
	h.update();
	const uint64_t bytes = h.srs.written_bytes();
	h.clear();
	RenderPackageStream& stream = h.srs.render_package_stream(0);
	for (auto _ : state) {
		memset(stream.reserve(bytes), 0, bytes);
		stream.advance_write_head(unsigned(bytes));
		benchmark::ClobberMemory();
		h.clear();
	}
	state.counters["bytes"] = double(bytes);
}

void hud_floor(benchmark::State& state) { time_floor(state, hud_application()); }
BENCHMARK(hud_floor)->Unit(benchmark::kMicrosecond);

// Most of the network pages' bytes are the peer graphs' bars.
void hud_network_floor(benchmark::State& state)
{
	time_floor(state, network_application());
	show({"artist", "lua", "culling", "fps", "audio", "memory"});
}
BENCHMARK(hud_network_floor)->Unit(benchmark::kMicrosecond);

// What the HUD drew in one frame: ImGui adds the same rectangles and texts.
struct ImGuiPeer {
	explicit ImGuiPeer(bool network = false)
	{
		test::HudApplication& app = network ? network_application() : hud_application();
		app.update();
		objects = app.objects();
		app.clear();
		for (const test::HudObject& o : objects)
			if (o.is_text)
				texts.push_back(o.text);
		if (network)
			show({"artist", "lua", "culling", "fps", "audio", "memory"});
	}
	bench::ImGuiFrame frame;
	std::vector<test::HudObject> objects;
	std::vector<std::string> texts;
};

// One ImGui frame of what the HUD drew.
void draw_imgui_frame(ImDrawList& dl, const ImGuiPeer& peer)
{
	ImFont* font = ImGui::GetFont();
	char buffer[256];
	dl._ResetForNewFrame();
	dl.PushClipRectFullScreen();
	size_t t = 0;
	for (const test::HudObject& o : peer.objects) {
		if (o.is_text) {
			// The values are formatted each frame, as the HUD's are.
			snprintf(buffer, sizeof(buffer), "%s", peer.texts[t++].c_str());
			dl.AddText(font, 14.0f, ImVec2(o.x, 720.0f - o.y), o.color, buffer);
		} else if (o.n_vertices == 6) {
			const float w = o.vertices[1].p.x - o.vertices[0].p.x, h = o.vertices[2].p.z - o.vertices[0].p.z;
			dl.AddRectFilled(ImVec2(o.x, 720.0f - o.y - h), ImVec2(o.x + w, 720.0f - o.y), o.color);
		} else if (o.n_vertices == 3) {
			dl.AddTriangleFilled(ImVec2(o.vertices[0].p.x, o.vertices[0].p.z),
			                     ImVec2(o.vertices[1].p.x, o.vertices[1].p.z),
			                     ImVec2(o.vertices[2].p.x, o.vertices[2].p.z), o.color);
		}
	}
	dl.PopClipRect();
	benchmark::DoNotOptimize(dl.VtxBuffer.Size);
}

void imgui_frame(benchmark::State& state, bool network)
{
	ImGuiPeer peer(network);
	ImDrawList dl(ImGui::GetDrawListSharedData());
	for (auto _ : state)
		draw_imgui_frame(dl, peer);
	state.SetItemsProcessed(int64_t(state.iterations() * glyphs_of(peer.objects)));
}
void imgui_draw_list(benchmark::State& state) { imgui_frame(state, false); }
BENCHMARK(imgui_draw_list)->Unit(benchmark::kMicrosecond);
void imgui_network_draw_list(benchmark::State& state) { imgui_frame(state, true); }
BENCHMARK(imgui_network_draw_list)->Unit(benchmark::kMicrosecond);

// A HUD frame and ImGui's frame of the same rectangles and texts by turns in
// each iteration, each timed on its own and the one first in turn: the
// machines these run on are shared and their speed drifts over seconds, so
// rows timed one after the other can put a slow moment on one side of their
// ratio only. Here it falls on both; the row's counter "ratio" is the median
// of the iterations' ratios.
void frames_by_turns(benchmark::State& state, bool network)
{
	ImGuiPeer peer(network);
	test::HudApplication& h = network ? network_application() : hud_application();
	ImDrawList dl(ImGui::GetDrawListSharedData());
	std::vector<double> ratios;
	using Clock = std::chrono::steady_clock;
	for (auto _ : state) {
		const bool hud_first = ratios.size() % 2 == 0;
		Clock::duration hud{}, imgui{};
		for (int turn = 0; turn < 2; ++turn) {
			const Clock::time_point start = Clock::now();
			if ((turn == 0) == hud_first) {
				h.update();
				end_frame(h);
				hud = Clock::now() - start;
			} else {
				draw_imgui_frame(dl, peer);
				imgui = Clock::now() - start;
			}
		}
		ratios.push_back(std::chrono::duration<double>(hud) / std::chrono::duration<double>(imgui));
	}
	if (network)
		show({"artist", "lua", "culling", "fps", "audio", "memory"});
	if (ratios.empty())
		return;
	std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
	state.counters["ratio"] = ratios[ratios.size() / 2];
}
void hud_frame_by_turns(benchmark::State& state) { frames_by_turns(state, false); }
BENCHMARK(hud_frame_by_turns)->Unit(benchmark::kMicrosecond);
void hud_network_frame_by_turns(benchmark::State& state) { frames_by_turns(state, true); }
BENCHMARK(hud_network_frame_by_turns)->Unit(benchmark::kMicrosecond);

// GRAPHS graphs of PLOTS fields, each field holding SAMPLES values.
void make_graphs(Grapher& g, Statistics& s)
{
	static bool made = false;
	if (made)
		return;
	made = true;
	char name[64];
	for (unsigned i = 0; i < GRAPHS; ++i) {
		snprintf(name, sizeof(name), "graph_%u", i);
		g.command("make", name, "", "");
		for (unsigned p = 0; p < PLOTS; ++p) {
			char field[64];
			snprintf(field, sizeof(field), "bench.%u.%u", i, p);
			const char* kept = s.intern(field);
			record_statistics(kept, 0.0f);
			submit_statistics();
			g.command("add", name, field, "");
		}
		g.command("history", name, std::to_string(SAMPLES).c_str(), "");
	}
	for (unsigned k = 0; k < SAMPLES; ++k) {
		for (unsigned i = 0; i < GRAPHS; ++i)
			for (unsigned p = 0; p < PLOTS; ++p) {
				snprintf(name, sizeof(name), "bench.%u.%u", i, p);
				record_statistics(s.intern(name), float((k * (p + 1) + i) % 97));
			}
		submit_statistics();
	}
}

void grapher_frame(benchmark::State& state)
{
	test::HudApplication& h = hud_application();
	Grapher& g = *h.app->grapher();
	make_graphs(g, *h.app->statistics());
	LineObject lo(memory_globals::default_allocator(), 1);
	for (auto _ : state) {
		lo.reset();
		g.draw(lo);
		benchmark::DoNotOptimize(lo.line_segments().size());
	}
	state.counters["segments"] = double(lo.line_segments().size());
}
BENCHMARK(grapher_frame)->Unit(benchmark::kMicrosecond);

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nour time over the peer's (below 1: faster):\n");
	printf("  a HUD frame against ImGui adding the same rectangles and texts: %.2f (goal <= 1)\n",
	       r.ratio("hud_frame", "imgui_draw_list"));
	printf("  the same, the two frames by turns (the median of the frames' ratios): %.2f (goal <= 1)\n",
	       r.counter("hud_frame_by_turns", "ratio"));
	printf("  a HUD frame: %.1f us\n", r.time("hud_frame"));
	printf("  the floor of that frame, its package bytes stored by memset: %.1f us\n", r.time("hud_floor"));
	printf("  a HUD frame of the network and peers pages, %u endpoints, against ImGui: %.2f (goal <= 1)\n", ENDPOINTS,
	       r.ratio("hud_network_frame", "imgui_network_draw_list"));
	printf("  the same, the two frames by turns (the median of the frames' ratios): %.2f (goal <= 1)\n",
	       r.counter("hud_network_frame_by_turns", "ratio"));
	printf("  a HUD frame of the network and peers pages: %.1f us (goal < 500)\n", r.time("hud_network_frame"));
	printf("  the floor of that frame, its package bytes stored by memset: %.1f us\n", r.time("hud_network_floor"));
	printf("  the grapher, %u graphs x %u plots x %u samples: %.1f us\n", GRAPHS, PLOTS, SAMPLES,
	       r.time("grapher_frame"));
}

}  // namespace performance_hud_benchmark

int main(int argc, char** argv)
{
	memory_globals::init();
	const int rc = bench::run_with_ratios(argc, argv, performance_hud_benchmark::print_ratios);
	performance_hud_benchmark::endpoints.reset();
	performance_hud_benchmark::h.reset();
	memory_globals::shutdown();
	return rc;
}

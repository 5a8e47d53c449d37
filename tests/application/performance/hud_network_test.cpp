// The performance HUD's network text pages and its peer selection, on the
// application's own network service: without a connection, and hosting a
// game session whose members run in the test over loopback.

#include "tests/application/performance/hud_application.h"
#include "tests/application/performance/hud_network_peers.h"

#include "application/network/lan/lan_transport.h"
#include "application/network/message_stats.h"
#include "application/performance/hud_graph_parts.h"
#include "application/performance/peer_graphs.h"
#include "application/performance/qos_graphs.h"
#include "application/performance/row_format.h"
#include "foundation/collection/deque.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace kelvaron;
using test::HudApplication;
using test::HudNetworkPeers;
using test::HudObject;

namespace hud_network_test {

using Hud = PerformanceHudImplementation;
using test::hud_value_of;

constexpr PeerId PB = 0xB, PC = 0xC;

// What a frame of the HUD drew, with the named pages on.
std::vector<HudObject> draw(HudApplication& h, std::initializer_list<const char*> pages)
{
	for (const char* p : pages)
		h.hud().command(p, "");
	h.clear();
	h.update();
	std::vector<HudObject> o = h.objects();
	for (const char* p : pages)
		h.hud().command(p, "");
	return o;
}

bool has_text(const std::vector<HudObject>& objects, const std::string& s)
{
	for (const HudObject& o : objects)
		if (o.is_text && o.text == s)
			return true;
	return false;
}

// The labels of the rows under `header`, up to the next header (a row
// without a value).
std::vector<std::string> labels_after(const std::vector<HudObject>& o, const std::string& header)
{
	std::vector<std::string> out;
	size_t i = 0;
	while (i < o.size() && !(o[i].is_text && o[i].text == header))
		++i;
	if (i == o.size())
		return out;
	const float x = o[i].x;
	for (i += 1; i < o.size(); ++i) {
		if (!o[i].is_text || std::fabs(o[i].x - x) > 3.0f)
			continue;
		const bool valued = i + 1 < o.size() && o[i + 1].is_text && o[i + 1].x > x + 50.0f &&
		                    std::fabs(o[i + 1].y - o[i].y) < 1.0f;
		if (!valued)
			break;
		out.push_back(o[i].text);
	}
	return out;
}

}  // namespace hud_network_test

using namespace hud_network_test;

TEST(HudNetwork, without_a_connection_the_pages_show_zeros_and_the_commands_answer)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	const std::vector<HudObject> o = draw(h, {"network", "network_messages", "network_ping"});
	EXPECT_EQ("n/a", hud_value_of(o, "Address"));
	EXPECT_EQ("0 (0 bad)", hud_value_of(o, "Endpoints"));
	EXPECT_EQ("0 B", hud_value_of(o, "Max receive buffer"));
	EXPECT_EQ("0", hud_value_of(o, "Players"));
	EXPECT_EQ("0/0", hud_value_of(o, "Objects (owned/total)"));
	EXPECT_EQ("0.0 kbit/s", hud_value_of(o, "Downstream"));
	EXPECT_FALSE(has_text(o, "Most expensive game objects")) << "no session, no list";
	EXPECT_FALSE(has_text(o, "Peer")) << "the messages page needs a session";
	// The overview at the left edge, the ping page beside it with its header alone.
	const HudObject* overview = h.find_text(o, "Network Overview");
	const HudObject* ping = h.find_text(o, "Ping time per peer");
	ASSERT_NE(nullptr, overview);
	ASSERT_NE(nullptr, ping);
	EXPECT_EQ(overview->x + 266.0f, ping->x);
	EXPECT_EQ("<no row Upload message type>", hud_value_of(o, "Upload message type"));
	for (const char* w : {"network", "network_messages", "network_ping", "network_peer"})
		EXPECT_TRUE(h.hud().command(w, "1")) << w;
}

TEST(HudNetwork, two_peers_are_selected_by_index_and_the_session_counts_only_the_one_selected)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	HudNetworkPeers net(h, {PB, PC});
	ASSERT_TRUE(net.joined);
	IConnection::Stats stats;
	net.connection().stats(stats);
	ASSERT_EQ(2u, stats.num_endpoints);
	Hud& hud = h.hud();

	testing::internal::CaptureStdout();
	EXPECT_TRUE(hud.command("network_peer", "3"));
	EXPECT_EQ(2u, hud.peer_index());
	EXPECT_EQ(0u, hud.peer_id()) << "the selection stays on all peers";
	EXPECT_TRUE(hud.command("network_peer", "0"));
	EXPECT_EQ(2u, hud.peer_index());
	EXPECT_TRUE(hud.command("network_peer", "1"));
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("Index too large.")) << out;
	EXPECT_NE(std::string::npos, out.find("Index must be larger than zero.")) << out;
	const PeerId first = stats.endpoints[0].peer_id;
	const PeerId second = stats.endpoints[1].peer_id;
	EXPECT_EQ(0u, hud.peer_index());
	EXPECT_EQ(first, hud.peer_id());
	char selected[64];
	snprintf(selected, sizeof(selected), "Selected peer %llx.", static_cast<unsigned long long>(first));
	EXPECT_NE(std::string::npos, out.find(selected)) << out;

	// The frame hands the selection to the session: a message to each peer
	// counts once.
	net.session->set_stats_update_interval(1000.0f);
	h.update();
	const unsigned before = net.session->upload_rpc_stats()->running_total("m1");
	const unsigned one = net.send(first, "m1", "to the first");
	net.send(second, "m1", "to the first");
	net.frame();
	EXPECT_EQ(before + one, net.session->upload_rpc_stats()->running_total("m1"));

	// The messages page names the peer.
	std::vector<HudObject> o = draw(h, {"network_messages"});
	char id[24];
	snprintf(id, sizeof(id), "%llx", static_cast<unsigned long long>(first));
	EXPECT_EQ(id, hud_value_of(o, "ID"));
	EXPECT_TRUE(has_text(o, "Upload RPC calls"));
	EXPECT_TRUE(has_text(o, "Download object type"));

	// All peers again: both count.
	testing::internal::CaptureStdout();
	EXPECT_TRUE(hud.command("network_peer", ""));
	out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("All peers selected.")) << out;
	h.update();
	const unsigned all_before = net.session->upload_rpc_stats()->running_total("m1");
	net.send(first, "m1", "to both");
	const unsigned both = net.send(second, "m1", "to both");
	net.frame();
	EXPECT_EQ(all_before + 2 * both, net.session->upload_rpc_stats()->running_total("m1"));
	o = draw(h, {"network_messages"});
	EXPECT_EQ("ALL", hud_value_of(o, "ID"));

	// A selected peer that leaves falls back to all peers on the next frame.
	EXPECT_TRUE(hud.command("network_peer", "2"));
	EXPECT_EQ(second, hud.peer_id());
	net.session->remove_peer(second, net._action);
	ASSERT_TRUE(net.run_until([&] { return !net.connection().has_endpoint(second); }));
	h.update();
	EXPECT_EQ(0u, hud.peer_id());
}

TEST(HudNetwork, the_overview_counts_endpoints_and_lists_the_three_most_expensive_calls_per_second)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	HudNetworkPeers net(h, {PB, PC});
	ASSERT_TRUE(net.joined);
	// Publish what came before, then one interval of 2 s holding only these calls.
	net.session->set_stats_update_interval(2.0f);
	net.clock.advance(2.5);
	net.frame();
	// 70, 40, 40, 10 and 5 bytes.
	EXPECT_EQ(70u, net.send(PB, "m1", std::string(66, 'a')));
	EXPECT_EQ(40u, net.send(PB, "m2", std::string(36, 'b')));
	EXPECT_EQ(40u, net.send(PB, "m3", std::string(36, 'c')));
	EXPECT_EQ(10u, net.send(PB, "m4", std::string(6, 'd')));
	EXPECT_EQ(5u, net.send(PB, "m5", std::string(1, 'e')));
	net.frame(2.05f);
	net.frame();

	std::vector<HudObject> o = draw(h, {"network", "network_ping"});
	const std::vector<std::string> calls = labels_after(o, "Most expensive RPC calls");
	ASSERT_EQ(3u, calls.size());
	EXPECT_EQ("m1", calls[0]);
	EXPECT_EQ("35 B/s", hud_value_of(o, "m1"));
	EXPECT_EQ("20 B/s", hud_value_of(o, calls[1]));
	EXPECT_EQ("20 B/s", hud_value_of(o, calls[2]));
	EXPECT_EQ("2 (0 bad)", hud_value_of(o, "Endpoints"));
	EXPECT_EQ("3", hud_value_of(o, "Players"));
	EXPECT_EQ("127.0.0.1", hud_value_of(o, "Address").substr(0, 9));
	EXPECT_TRUE(std::regex_match(hud_value_of(o, "Downstream"), std::regex("[0-9]+\\.[0-9] kbit/s")));
	EXPECT_TRUE(has_text(o, "Most expensive game objects"));
	// A row a peer, in the connection's order, in milliseconds.
	const std::vector<std::string> pings = labels_after(o, "Ping time per peer");
	EXPECT_EQ((std::vector<std::string>{"b", "c"}), pings);
	EXPECT_TRUE(std::regex_match(hud_value_of(o, "b"), std::regex("[0-9]+\\.[0-9] ms"))) << hud_value_of(o, "b");

	// A broken endpoint is counted as such.
	net.connection().set_broken(PC);
	o = draw(h, {"network"});
	EXPECT_EQ("2 (1 bad)", hud_value_of(o, "Endpoints"));
}

TEST(HudPeerGraph, scales_are_a_power_of_ten_or_its_half_and_a_change_of_mode_empties_the_histories)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	Gui& gui = *h.hud().gui();
	const hud::ResourceID font("gui_font");
	const IdString32 material("font");
	struct Case {
		unsigned send_bytes;
		float want;
	};
	// Bytes mode: every update is a sample.
	for (const Case& c : {Case{37, 50.0f}, Case{50, 100.0f}, Case{100, 100.0f}, Case{1, 1.0f}, Case{0, 0.0f}}) {
		hud::PeerGraph g(memory_globals::default_allocator());
		EXPECT_EQ(0.0f, g.max()) << "no samples";
		IConnection::EndpointStats e;
		e.send_bytes = c.send_bytes;
		g.update(0.1f, e);
		EXPECT_EQ(c.want, g.max()) << c.send_bytes;
	}
	// kbit/s mode after a draw in it: one sample a second, 75 bytes in 2 s is 0.3 kbit/s.
	hud::PeerGraph g(memory_globals::default_allocator());
	IConnection::EndpointStats e;
	g.update(0.1f, e);
	g.draw(font, material, gui, 16, 600, 170, 200, 1.0f, true, nullptr);
	EXPECT_EQ(0u, g.send_history().size()) << "the switch to kbit/s emptied the bytes sample";
	e.send_bytes = 75;
	g.update(2.0f, e);
	ASSERT_EQ(1u, g.send_history().size());
	EXPECT_FLOAT_EQ(0.5f, g.max());
	// A scale of 0 draws the frames and empty bars.
	h.clear();
	hud::PeerGraph zero(memory_globals::default_allocator());
	e.send_bytes = 0;
	for (int i = 0; i < 3; ++i)
		zero.update(0.1f, e);
	zero.draw(font, material, gui, 16, 600, 170, 200, zero.max(), false, nullptr);
	EXPECT_EQ(3u, zero.send_history().size());
	for (const HudObject& o : h.objects())
		for (const GuiVertex& v : o.vertices)
			EXPECT_TRUE(std::isfinite(v.p.x) && std::isfinite(v.p.z));
}

TEST(HudPeerGraph, its_bars_follow_a_wrapped_history_a_column_a_sample_each_on_the_next_layer)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	Gui& gui = *h.hud().gui();
	using namespace hud::graph_parts;
	hud::PeerGraph g(memory_globals::default_allocator());
	IConnection::EndpointStats e;
	g.draw(hud::ResourceID("gui_font"), IdString32("font"), gui, 16, 600, 170, 200, 1.0f, true, nullptr);
	// One sample a second; more than the graph's width, so that the oldest
	// go and the histories wrap in memory. Upload limits inside the graph,
	// above it and at 0 (no line).
	for (unsigned i = 0; i < 171 || g.send_history().runs().second_size < 40; ++i) {
		ASSERT_LT(i, 5000u);
		e.send_bytes = (i * 37) % 500;
		e.resend_bytes = (i * 11) % 90;
		e.receive_bytes = (i * 53) % 700;
		e.qos_enabled = i % 3 != 0;
		e.qos_upload_limit = float((i * 7) % 6);
		g.update(1.0f, e);
		// Each draw drops what the width leaves out, so that later samples
		// go round the history's memory.
		if (i >= 170)
			g.draw(hud::ResourceID("gui_font"), IdString32("font"), gui, 16, 600, 170, 200, 1.0f, true, nullptr);
		h.clear();
	}
	const Deque<float>::Runs runs = g.send_history().runs();
	EXPECT_GT(runs.second_size, 0u) << "the history wraps";
	const float max = g.max();
	g.draw(hud::ResourceID("gui_font"), IdString32("font"), gui, 16, 600, 170, 200, max, true, nullptr);
	const std::vector<HudObject> o = h.objects();
	const Deque<float>& send = g.send_history();
	const Deque<float>& receive = g.receive_history();
	ASSERT_EQ(170u, send.size());
	// The bars come last; the first is the first sample's send bar, green.
	size_t first = o.size();
	for (size_t i = 0; i < o.size(); ++i)
		if (!o[i].is_text && o[i].color == GREEN && o[i].n_vertices == 6 && o[i].layer > 0) {
			first = i;
			break;
		}
	ASSERT_LT(first, o.size());
	const float x0 = o[first].x;
	// The graphs' frames are white, and the bars' scale is the frame's height over the largest sample.
	float frame_height = 0.0f;
	for (size_t i = 0; i < first; ++i)
		if (!o[i].is_text && o[i].color == WHITE)
			frame_height = o[i].vertices[2].p.z - o[i].vertices[0].p.z;
	const float per_unit = frame_height / max;
	size_t at = first;
	int layer = o[first].layer;
	unsigned limits = 0;
	for (unsigned i = 0; i < send.size(); ++i) {
		ASSERT_LT(at + 2, o.size());
		EXPECT_EQ(GREEN, o[at].color) << i;
		EXPECT_EQ(x0 + float(i), o[at].x) << i;
		EXPECT_NEAR(send[i] * per_unit, o[at].vertices[2].p.z - o[at].vertices[0].p.z, 1e-3f) << i;
		EXPECT_EQ(RED, o[at + 1].color) << i;
		size_t next = at + 2;
		if (o[next].color == ORANGE) {
			++limits;
			EXPECT_EQ(x0 + float(i), o[next].x) << i;
			++next;
		}
		EXPECT_EQ(BLUE, o[next].color) << i;
		EXPECT_NEAR(receive[i] * per_unit, o[next].vertices[2].p.z - o[next].vertices[0].p.z, 1e-3f) << i;
		for (size_t k = at; k <= next; ++k)
			EXPECT_EQ(layer++, o[k].layer) << "every bar on the layer after the one before";
		at = next + 1;
	}
	EXPECT_EQ(o.size(), at) << "nothing after the bars";
	EXPECT_GT(limits, 20u) << "upload limit lines drawn";
	EXPECT_LT(limits, 170u) << "and limits of 0 left out";
}

TEST(HudPeerGraph, its_frames_and_scale_labels_are_what_the_painter_queues_one_rect_and_text_after_another)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	Gui& gui = *h.hud().gui();
	using namespace hud::graph_parts;
	const hud::ResourceID font("gui_font");
	const IdString32 material("font");
	hud::PeerGraph g(memory_globals::default_allocator());
	IConnection::EndpointStats e;
	e.send_bytes = 120;
	e.receive_bytes = 40;
	for (int i = 0; i < 3; ++i)
		g.update(0.1f, e);
	const float max = g.max();
	h.clear();
	g.draw(font, material, gui, 16, 600, 170, 200, max, false, nullptr);
	const std::vector<HudObject> drawn = h.objects();
	// Three rows of a bar and two texts, then the frames and their labels.
	constexpr size_t ROWS = 9, FRAMES = 14;
	ASSERT_GE(drawn.size(), ROWS + FRAMES);
	h.clear();
	// The same primitives queued one by one: three rows of 15 and 8 pixels
	// leave two graphs of 61 pixels 8 apart, the first's top at 547.
	GraphPainter p;
	p.begin(gui, font, material, 14);
	char label[64];
	hud::format_row_value(label, sizeof(label), "%.f bytes", static_cast<double>(max));
	const float tops[2] = {547.0f, 478.0f};
	for (float top : tops) {
		const float bottom = top - 61.0f;
		p.rect(16.0f, bottom, 170.0f, 61.0f, WHITE);
		for (int i = 0; i < 5; ++i)
			p.rect(16.0f, bottom + static_cast<float>(i) * 0.2f * 61.0f, 170.0f, 1.0f, GRID);
		p.print(label, 16, static_cast<uint32_t>(top - 14.0f + 2.0f), BLACK);
	}
	const std::vector<HudObject> want = h.objects();
	ASSERT_EQ(FRAMES, want.size());
	for (size_t k = 0; k < FRAMES; ++k) {
		const HudObject& a = drawn[ROWS + k];
		const HudObject& b = want[k];
		EXPECT_EQ(b.layer, a.layer) << k;
		EXPECT_EQ(b.text, a.text) << k;
		ASSERT_EQ(b.vertices.size(), a.vertices.size()) << k;
		EXPECT_EQ(0, memcmp(b.vertices.data(), a.vertices.data(), b.vertices.size() * sizeof(GuiVertex))) << k;
	}
	EXPECT_EQ(std::to_string(int(max)) + " bytes", want[6].text);
}

TEST(HudPeerGraph, the_largest_sample_of_a_wrapped_history_is_the_one_a_plain_scan_finds)
{
	std::mt19937 rng(7);
	for (unsigned dropped = 0; dropped < 20; dropped += 3)
		for (unsigned n = 0; n < 40; ++n) {
			Deque<float> d(memory_globals::default_allocator());
			for (unsigned i = 0; i < dropped; ++i)
				d.push_back(0.0f);
			for (unsigned i = 0; i < dropped; ++i)
				d.pop_front();
			float want = 0.0f;
			for (unsigned i = 0; i < n; ++i) {
				// Negative samples too, and now and then one that is not a number.
				const float s = i % 11 == 5 ? NAN : float(int(rng() % 1000) - 300);
				d.push_back(s);
				want = s > want ? s : want;
			}
			EXPECT_EQ(want, hud::graph_parts::largest_sample(d, 0.0f)) << dropped << " " << n;
		}
}

TEST(HudNetwork, the_peers_page_has_a_panel_an_endpoint_six_to_a_row_and_follows_the_endpoints)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	std::vector<PeerId> members;
	for (PeerId p = 0xB; p <= 0x11; ++p)
		members.push_back(p);
	HudNetworkPeers net(h, members);
	ASSERT_TRUE(net.joined);
	Hud& hud = h.hud();
	ASSERT_TRUE(hud.command("network_peers", "bytes"));
	ASSERT_TRUE(hud.command("network_peers", ""));
	h.clear();
	h.update();
	std::vector<HudObject> o = h.objects();
	EXPECT_EQ("a", hud_value_of(o, "Player id"));
	std::vector<const HudObject*> panels;
	for (const HudObject& x : o)
		if (x.is_text && x.text == "Peer:")
			panels.push_back(&x);
	ASSERT_EQ(7u, panels.size());
	const float xs[] = {16, 202, 388, 574, 760, 946, 16};
	for (int i = 0; i < 7; ++i)
		EXPECT_NEAR(xs[i], panels[i]->x, 2.0f) << i;
	for (int i = 1; i < 6; ++i)
		EXPECT_EQ(panels[0]->y, panels[i]->y);
	EXPECT_EQ(panels[0]->y - 216.0f, panels[6]->y) << "the seventh starts the next row";
	IConnection::Stats stats;
	net.connection().stats(stats);
	ASSERT_EQ(7u, hud.peer_graphs()->graphs().size());
	for (unsigned i = 0; i < 7; ++i)
		EXPECT_EQ(stats.endpoints[i].peer_id, hud.peer_graphs()->graphs()[i].id) << "in endpoint order";

	// Bytes mode: a sample a frame, until the switch to kbit/s empties them.
	h.update();
	EXPECT_EQ(2u, hud.peer_graphs()->graphs()[0].graph.send_history().size());
	ASSERT_TRUE(hud.command("network_peers", "kbps"));
	h.update();
	for (const auto& g : hud.peer_graphs()->graphs())
		EXPECT_EQ(0u, g.graph.send_history().size());
	ASSERT_TRUE(hud.command("network_peers", "bytes"));
	h.update();

	// A peer that leaves loses its panel; the others keep theirs, in order.
	const PeerId gone = stats.endpoints[2].peer_id;
	net.session->remove_peer(gone, net._action);
	ASSERT_TRUE(net.run_until([&] { return !net.connection().has_endpoint(gone); }));
	h.update();
	ASSERT_EQ(6u, hud.peer_graphs()->graphs().size());
	for (const auto& g : hud.peer_graphs()->graphs())
		EXPECT_NE(gone, g.id);
	EXPECT_EQ(stats.endpoints[3].peer_id, hud.peer_graphs()->graphs()[2].id);
	EXPECT_EQ(1u, hud.peer_graphs()->graphs()[0].graph.send_history().size()) << "emptied by the switch to bytes";
}

TEST(HudNetwork, a_selected_peer_gets_its_own_page_and_graph_until_the_selection_changes)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	HudNetworkPeers net(h, {PB, PC});
	ASSERT_TRUE(net.joined);
	Hud& hud = h.hud();
	ASSERT_TRUE(hud.command("network_peer", "2"));
	const PeerId selected = hud.peer_id();
	ASSERT_NE(0u, selected);
	std::vector<HudObject> o = draw(h, {"network_peers", "network_ping"});
	char id[24];
	snprintf(id, sizeof(id), "%llx", static_cast<unsigned long long>(selected));
	EXPECT_EQ(id, hud_value_of(o, "ID"));
	EXPECT_TRUE(std::regex_match(hud_value_of(o, "Ping"), std::regex("[0-9]+\\.[0-9] ms")));
	EXPECT_TRUE(std::regex_match(hud_value_of(o, "Receive buffer"), std::regex("[0-9]+ B")));
	EXPECT_FALSE(has_text(o, "Quality of Service")) << "no quality of service on this connection";
	EXPECT_FALSE(has_text(o, "Player id")) << "no panel grid";
	ASSERT_NE(nullptr, hud.peer_graph());
	// The ping page comes after the single-peer page's 276 pixels.
	const HudObject* peer = h.find_text(o, "Peer");
	const HudObject* ping = h.find_text(o, "Ping time per peer");
	ASSERT_NE(nullptr, peer);
	ASSERT_NE(nullptr, ping);
	EXPECT_NEAR(peer->x + 276.0f, ping->x, 1.0f);
	// Another selection drops the graph; all peers bring the grid back.
	ASSERT_TRUE(hud.command("network_peer", "1"));
	EXPECT_EQ(nullptr, hud.peer_graph());
	ASSERT_TRUE(hud.command("network_peer", ""));
	o = draw(h, {"network_peers"});
	EXPECT_TRUE(has_text(o, "Player id"));
}

TEST(HudNetwork, quality_of_service_panels_wrap_after_four_and_sample_four_times_a_second_at_any_frame_rate)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	HudNetworkPeers net(h, {0xB, 0xC, 0xD, 0xE, 0xF});
	ASSERT_TRUE(net.joined);
	net.connection().enable_qos(10.0f, 100.0f, 1000.0f);
	net.connection().disable_qos_peer(0xC);
	// A member that stops answering leaves its pings unconfirmed: its loss is
	// no longer a measure.
	net.nodes.back()->stop();
	ASSERT_TRUE(net.run_until([&] {
		IConnection::Stats s;
		net.connection().stats(s);
		for (unsigned i = 0; i < s.num_endpoints; ++i)
			if (s.endpoints[i].peer_id == 0xF)
				return s.endpoints[i].qos_packet_loss < 0.0f;
		return false;
	}));
	Hud& hud = h.hud();
	auto frame = [&](float dt) {
		h.clear();
		hud.update(IdString64(datagen::PERFORMANCE_HUD_SETTINGS), dt);
		return h.objects();
	};
	ASSERT_TRUE(hud.command("network_qos", ""));
	std::vector<HudObject> o = frame(0.0f);
	IConnection::Stats stats;
	net.connection().stats(stats);
	ASSERT_EQ(5u, stats.num_endpoints);
	std::vector<const HudObject*> headers;
	std::vector<std::string> headers_text;
	for (unsigned i = 0; i < 5; ++i) {
		char id[24];
		snprintf(id, sizeof(id), "%llx", static_cast<unsigned long long>(stats.endpoints[i].peer_id));
		headers_text.push_back(id);
		headers.push_back(h.find_text(o, id));
		ASSERT_NE(nullptr, headers.back()) << id;
	}
	const float xs[] = {10, 286, 562, 838, 10};
	for (int i = 0; i < 5; ++i)
		EXPECT_NEAR(xs[i], headers[i]->x, 2.0f) << i;
	EXPECT_LT(headers[4]->y, headers[0]->y) << "the fifth panel starts a row lower";
	// The silent member's loss reads "inaccurate"; the peer without quality of
	// service shows only its ping.
	std::vector<std::string> losses;
	for (size_t i = 0; i + 1 < o.size(); ++i)
		if (o[i].is_text && o[i].text == "Packet loss")
			losses.push_back(o[i + 1].text);
	EXPECT_EQ((std::vector<std::string>{"0%", "0%", "0%", "inaccurate"}), losses);
	EXPECT_TRUE(std::regex_match(hud_value_of(o, "Ping"), std::regex("[0-9]+\\.[0-9][0-9]")));

	// A second of game time gives four samples, in 8 frames or in 16.
	auto samples = [&](PeerId p) {
		for (const auto& g : hud.qos_graphs()->graphs())
			if (g.id == p)
				return static_cast<int>(g.graph.send_history().size());
		return -1;
	};
	for (int i = 0; i < 8; ++i)
		frame(0.125f);
	EXPECT_EQ(4, samples(0xB));
	for (int i = 0; i < 16; ++i)
		frame(0.0625f);
	EXPECT_EQ(8, samples(0xB));
	EXPECT_EQ(0, samples(0xC)) << "listed, but no samples without quality of service";
	// The panels start where the pages before left off: after the ping page's 266 pixels.
	ASSERT_TRUE(hud.command("network_ping", ""));
	o = frame(0.0f);
	const HudObject* ping = h.find_text(o, "Ping time per peer");
	ASSERT_NE(nullptr, ping);
	float first_panel = -1.0f;
	for (const HudObject& x : o)
		if (x.is_text && x.text == headers_text[0] && x.x > ping->x + 1.0f)
			first_panel = x.x;
	EXPECT_NEAR(ping->x + 266.0f, first_panel, 1.0f);
}

namespace hud_network_test {

// A local-network transport whose peers have the names the test gives them,
// as a matchmaking service's transport names its members.
class NamedTransport : public LanTransport {
public:
	NamedTransport() : LanTransport(0) {}
	void peer_name(PeerId peer, DynamicString& out) override
	{
		if (peer == 1)
			out = "a-very-long-gamer-tag-that-goes-on";
		else if (peer == 2)
			out = "fifteen-letters\xC3\xA9";  // the 16th and 17th bytes are one character
	}
};

}  // namespace hud_network_test

TEST(HudNetwork, peer_names_are_cut_to_the_value_column_on_a_character_boundary)
{
	LanClient client(0, 9);  // brings up the sockets
	NamedTransport t;
	char name[hud::PEER_NAME_CHARACTERS + 1];
	hud::peer_name(&t, 1, name);
	EXPECT_STREQ("a-very-long-game", name);
	hud::peer_name(&t, 2, name);
	EXPECT_STREQ("fifteen-letters", name);
	hud::peer_name(&t, 3, name);
	EXPECT_STREQ("", name) << "a peer without a name";
	hud::peer_name(nullptr, 1, name);
	EXPECT_STREQ("", name) << "no transport";
}

namespace hud_network_test {

// What a screen of 1280 x 720 can show of the objects a stream holds: the
// objects with a vertex at or above the bottom edge and one at or below the
// top edge, hashed in order (FNV-1a over each package's bytes, ids and
// layers included), with the bytes of every object.
struct Seen {
	uint64_t hash = 0xcbf29ce484222325ull;
	unsigned objects = 0;
	uint64_t all_bytes = 0;
	// Written objects that lie wholly below the bottom edge, by kind.
	unsigned below_texts = 0;
	unsigned below_row_bars = 0;
	unsigned below_others = 0;
	unsigned above = 0;
};

Seen seen_of(StateReflectionStream& srs)
{
	Seen s;
	for (const test::StreamPackage& p : test::packages_of(srs.render_package_stream(0))) {
		if (p.type != gui_packages::UPDATE_GUI_OBJECT)
			continue;
		s.all_bytes += p.payload.size();
		const auto head = p.as<gui_packages::UpdateGuiObjectPackage>();
		float low = INFINITY, high = -INFINITY;
		bool uv = false;
		Color8 c = 0;
		for (unsigned v = 0; v < head.n_vertices; ++v) {
			GuiVertex x;
			memcpy(&x, p.payload.data() + head.vertices_offset + v * sizeof(GuiVertex), sizeof(x));
			low = std::min(low, x.p.z);
			high = std::max(high, x.p.z);
			uv = uv || x.uv.x != 0.0f || x.uv.y != 0.0f;
			c = x.c;
		}
		if (high < 0.0f) {
			++(uv ? s.below_texts : c == hud::graph_parts::ROW_BG ? s.below_row_bars : s.below_others);
			continue;
		}
		if (low > 720.0f) {
			++s.above;
			continue;
		}
		++s.objects;
		for (char b : p.payload)
			s.hash = (s.hash ^ static_cast<unsigned char>(b)) * 0x100000001b3ull;
	}
	return s;
}

}  // namespace hud_network_test

// Sixty-three panels on a 720-pixel screen: the first rows on it, those
// past its bottom edge in the last row's place below it. What the screen can
// show of them is what the drawing that wrote every panel whole showed, to
// the byte and the id, from the same samples; what it cannot show is
// mostly not written.
TEST(HudPeerGraphs, a_grid_past_the_screen_shows_what_it_showed_before_with_the_same_ids)
{
	HudApplication h;
	ASSERT_TRUE(h.built) << h.build_error;
	Gui& gui = *h.hud().gui();
	const hud::ResourceID font("gui_font");
	const IdString32 material("font");
	struct Case {
		bool kbps;
		// As the drawing that wrote every object gave them.
		uint64_t hash;
		unsigned objects;
		unsigned ids;
		uint64_t all_bytes;
		// The GUI moved up by this: its bottom is no longer the screen's.
		float gui_y = 0.0f;
	};
	const Case cases[] = {
	    {false, 0x9eaf23f9ccaa5fecull, 9822, 33771, 9493788},
	    {true, 0x8bddcc1d0053a813ull, 11862, 40911, 11263164},
	    // Its hash differs from the first's in the ids alone, which go on
	    // from the second's.
	    {false, 0x7281e199aa117a13ull, 9822, 33771, 9493788, 100.0f},
	};
	for (const Case& c : cases) {
		gui.move(matrix4x4_identity(), 0.0f, c.gui_y);
		hud::PeerGraphs g(memory_globals::default_allocator());
		IConnection::EndpointStats e;
		const auto frame = [&](unsigned f) {
			for (unsigned p = 0; p < 63; ++p) {
				e.peer_id = 0x100 + p;
				e.send_bytes = (f * 37 + p * 101) % 1500;
				e.resend_bytes = (f + p) % 5 == 0 ? 0 : (f * 11 + p * 7) % 90;
				e.receive_bytes = (f * 53 + p * 13) % 2000;
				e.qos_enabled = (f + p) % 3 != 0;
				e.qos_upload_limit = float((f * 7 + p) % 9) * 2.5f;
				// A sample each update in either mode.
				g.update(1.0f, e);
			}
		};
		// A draw in kbit/s mode first empties the bytes samples of the
		// graphs the first frame made.
		frame(0);
		g.draw(font, material, gui, 1280, 720, test::HUD_HOST, c.kbps, nullptr);
		h.clear();
		// Past the graphs' width, so that the histories wrap in memory.
		for (unsigned f = 1; f < 176; ++f) {
			frame(f);
			if (f >= 170)
				g.draw(font, material, gui, 1280, 720, test::HUD_HOST, c.kbps, nullptr);
			h.clear();
		}
		const unsigned first = gui.rect(GuiRect()) + 1;
		h.clear();
		g.draw(font, material, gui, 1280, 720, test::HUD_HOST, c.kbps, nullptr);
		const Seen s = seen_of(h.srs);
		h.clear();
		const unsigned ids = gui.rect(GuiRect()) - first;
		EXPECT_EQ(c.hash, s.hash) << c.kbps;
		EXPECT_EQ(c.objects, s.objects) << c.kbps;
		EXPECT_EQ(c.ids, ids) << c.kbps << ": the ids of what is not drawn are taken all the same";
		gui.move(matrix4x4_identity(), 0.0f, 0.0f);
		h.clear();
		if (c.gui_y != 0.0f) {
			EXPECT_EQ(c.all_bytes, s.all_bytes) << "a moved GUI's panels are written whole";
			continue;
		}
		// Of what cannot be seen only the rows of the tables that leave the
		// screen at its bottom are written: the rest of those panels, and
		// the tables of the panels whose box starts at that edge, are not.
		EXPECT_EQ(0u, s.below_others) << c.kbps;
		EXPECT_EQ(0u, s.above) << c.kbps;
		EXPECT_EQ(24u, s.below_texts) << c.kbps;
		EXPECT_EQ(12u, s.below_row_bars) << c.kbps;
		EXPECT_LT(s.all_bytes, c.all_bytes / 3) << c.kbps;
	}
}

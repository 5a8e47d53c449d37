// A peer graph's bars, queued by each writer the machine has, against the
// same bars queued by Gui::rect one after another.

#include "tests/application/gui/gui_test_support.h"

#include "application/gui/glyph_writer.h"
#include "application/gui/gui_rect_run.h"
#include "application/performance/hud_graph_parts.h"
#include "application/performance/peer_bars.h"
#include "foundation/collection/deque.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace peer_bars_test {

using namespace hud::graph_parts;
using test::GuiFixture;

constexpr unsigned PRIMED = 1024 * 1024;

// A history of `n` samples from `sample`, stored round its memory's end
// when `dropped` samples went before them.
struct History {
	History(unsigned dropped, unsigned n, float (*sample)(unsigned)) : d(memory_globals::default_allocator())
	{
		for (unsigned i = 0; i < dropped; ++i)
			d.push_back(0.0f);
		for (unsigned i = 0; i < dropped; ++i)
			d.pop_front();
		for (unsigned i = 0; i < n; ++i)
			d.push_back(sample(i));
	}
	Deque<float> d;
};

// The bars as the peer graph drew them before it had writers of its own,
// one rect after another, but for those wholly below the screen's bottom
// edge when those are left out, which take their ids and are not queued.
int32_t rect_by_rect(Gui& gui, const hud::PeerBars& b)
{
	int32_t layer = b.layer;
	const auto bar = [&](float x, float y, float h, Color8 c) {
		GuiRect r;
		r.x = x;
		r.y = y;
		r.width = 1.0f;
		r.height = h;
		r.color = c;
		r.layer = layer;
		layer += b.step;
		if (b.leave_out_below && r.y < 0.0f && r.y + r.height < 0.0f)
			gui.leave_out(1);
		else
			gui.rect(r);
	};
	for (unsigned i = 0; i < b.send.size; ++i) {
		const float column = b.x + static_cast<float>(i);
		bar(column, b.bottom1, b.send[i] * b.per_unit, GREEN);
		if (i < b.resend.size)
			bar(column, b.bottom1, b.resend[i] * b.per_unit, RED);
		if (b.with_limit && i < b.limit.size) {
			const float u = b.limit[i] * b.per_unit;
			if (u > 0.0f && u < b.height)
				bar(column, b.bottom1 + u, 1.0f, ORANGE);
		}
		if (i < b.receive.size)
			bar(column, b.bottom2, b.receive[i] * b.per_unit, BLUE);
	}
	return layer;
}

void prime(StateReflectionStream& s) { memset(s.render_package_stream(0).reserve(PRIMED), 0xA5, PRIMED); }

TEST(HudPeerBars, every_writer_queues_the_bytes_and_ids_that_one_rect_after_another_queues)
{
	const auto send = [](unsigned i) { return float((i * 37) % 500); };
	// Negative samples, one that is not a number, and one past every scale.
	const auto resend = [](unsigned i) { return i % 13 == 4 ? NAN : i % 7 == 2 ? -float(i) : float((i * 11) % 90); };
	const auto receive = [](unsigned i) { return i == 9 ? 3e38f : float((i * 53) % 700) * 0.37f; };
	// Limits at 0, inside the graph and above it.
	const auto limit = [](unsigned i) { return float((i * 7) % 6) * 40.0f; };
	struct Case {
		unsigned dropped, n_send, n_resend, n_receive, n_limit;
		bool with_limit;
		float x, per_unit;
		int32_t layer, step;
		float bottom1 = 408.0f, bottom2 = 212.5f;
		// Of the bars, those queued: none (0), some (1), all (2), or whichever (-1).
		int queued = -1;
		bool leave_out_below = true;
	};
	const Case cases[] = {
	    {0, 170, 170, 170, 0, false, 16.0f, 0.25f, 13, 1},   // the bytes mode of the peers page
	    {150, 170, 170, 170, 170, true, 202.0f, 0.3f, 13, 1}, // kbit/s, wrapped round the histories' memory
	    {7, 40, 25, 31, 12, true, -3.5f, 1.7f, 0, 0},      // shorter histories, every bar on one layer
	    // 651 bars from layer 340: four a column would pass layer 1000, so the
	    // wide writer leaves them to rect.
	    {0, 170, 170, 170, 170, true, 1e6f, 0.3f, 340, 1},
	    {0, 170, 170, 170, 170, true, 1e6f, 0.0f, 3, 1},   // a scale of 0
	    {3, 0, 5, 5, 5, true, 0.0f, 1.0f, 1, 1},            // no columns
	    {0, 1, 0, 0, 0, false, 1.0f, 2.0f, 2, 1},           // one column of one bar
	    // Graphs below the screen's bottom edge: every bar below it, wrapped
	    // or not, with and without upload limits and with a scale of 0.
	    {0, 170, 0, 170, 170, true, 16.0f, 1e-37f, 13, 1, -88.0f, -200.0f, 0},
	    {150, 170, 0, 170, 170, true, 16.0f, 1e-37f, 13, 1, -88.0f, -200.0f, 0},
	    {0, 170, 0, 170, 0, false, 16.0f, 0.0f, 13, 1, -88.0f, -200.0f, 0},
	    // Some bars reaching it: the one sample past every scale, the tall
	    // ones, those that are not numbers (resend's, at any scale), the limit
	    // lines at its edge; the lower graph alone below it.
	    {0, 170, 0, 170, 170, true, 16.0f, 0.1f, 13, 1, -88.0f, -200.0f, 1},
	    {150, 170, 170, 170, 170, true, 16.0f, 0.3f, 13, 1, -88.0f, -200.0f, 1},
	    {0, 170, 170, 170, 0, false, 16.0f, 0.0f, 13, 1, -88.0f, -200.0f, 1},
	    {0, 170, 0, 170, 170, true, 16.0f, 0.1f, 13, 1, -20.5f, -200.0f, 1},
	    {0, 170, 0, 170, 170, true, 16.0f, 0.25f, 13, 1, 408.0f, -60.0f, 1},
	    // On a GUI whose bottom is not the screen's, every bar is queued.
	    {150, 170, 170, 170, 170, true, 16.0f, 1e-37f, 13, 1, -88.0f, -200.0f, 2, false},
	};
	for (const Case& c : cases) {
		const History s(c.dropped, c.n_send, send), rs(c.dropped, c.n_resend, resend), rc(c.dropped, c.n_receive, receive),
		    l(c.dropped, c.n_limit, limit);
		const hud::PeerBars bars{Samples(s.d), Samples(rs.d), Samples(rc.d), Samples(l.d), c.with_limit, c.x,
		                         c.bottom1, c.bottom2, c.per_unit, 88.0f, c.layer, c.step, c.leave_out_below};
		for (GlyphWriter::Kind kind : {GlyphWriter::SSE41, GlyphWriter::AVX2}) {
			if (!GlyphWriter::available(kind))
				continue;
			const std::string where = std::string(kind == GlyphWriter::AVX2 ? "wide " : "narrow ") +
			                          std::to_string(c.dropped) + " " + std::to_string(c.n_send) + " " +
			                          std::to_string(c.bottom1) + " " + std::to_string(c.per_unit);
			// Two GUIs with the same handle on streams whose bytes start the
			// same and not zero, so that a word either writer leaves alone
			// must match too; a rectangle before and after the bars.
			GuiFixture f;
			StateReflectionStream other(memory_globals::default_allocator());
			StateReflectionInterface other_sri{&other};
			auto one = f.make();
			auto run = f.make();
			run->sri = &other_sri;
			prime(f.srs);
			prime(other);
			GuiRect before;
			before.layer = 5;
			one->rect(before);
			run->rect(before);
			const int32_t want = rect_by_rect(*one, bars);
			int32_t got;
			{
				Gui::RectRun r(*run, 4 * bars.send.size);
				got = hud::queue_peer_bars(r, bars, kind);
			}
			EXPECT_EQ(want, got) << where;
			const unsigned after = one->rect(before);
			EXPECT_EQ(after, run->rect(before)) << where << ": ids go on after the bars";
			test::expect_same_packages(f.srs, other);
			// The bars' packages, between the rectangles before and after them.
			const size_t queued = test::packages_of(other.render_package_stream(0)).size() - 2;
			if (c.queued == 0)
				EXPECT_EQ(0u, queued) << where;
			if (c.queued == 1) {
				EXPECT_GT(queued, 0u) << where;
				EXPECT_LT(queued, size_t(got - c.layer)) << where << ": fewer than the bars";
			}
			if (c.queued == 2)
				EXPECT_EQ(size_t(got - c.layer), queued) << where;
			EXPECT_LT(f.srs.render_package_stream(0).write_head(), PRIMED);
		}
	}
}

TEST(HudPeerBars, without_a_stream_the_bars_take_their_ids_and_layers_all_the_same)
{
	const History s(0, 30, [](unsigned i) { return float(i); });
	const History none(0, 0, [](unsigned) { return 0.0f; });
	const hud::PeerBars bars{Samples(s.d), Samples(s.d), Samples(s.d), Samples(none.d), false, 0.0f, 10.0f, 5.0f,
	                         1.0f, 50.0f, 4, 1};
	for (GlyphWriter::Kind kind : {GlyphWriter::SSE41, GlyphWriter::AVX2}) {
		GuiFixture f;
		auto gui = f.make();
		gui->sri = nullptr;
		int32_t layer;
		{
			Gui::RectRun r(*gui, 4 * bars.send.size);
			layer = hud::queue_peer_bars(r, bars, kind);
		}
		EXPECT_EQ(4 + 90, layer);
		EXPECT_EQ(90u, gui->rect(GuiRect())) << "three bars a column took ids";
	}
}

}  // namespace peer_bars_test

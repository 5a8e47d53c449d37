// GUI text layout against Dear ImGui's on the same font metrics (1,000 lines
// of words of mixed widths, measured, wrapped and drawn), and the retained GUI's
// render-side removal in a batch of 10,000 objects against a plain memcpy of
// the batch and against moving the bytes behind each object at its removal.

#include "application/gui/font.h"
#include "application/gui/gui.h"
#include "application/gui/render_gui.h"
#include "engine/material/material.h"
#include "engine/renderer/state_reflection_stream.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/imgui_frame.h"
#include "tests/application/gui/gui_test_support.h"
#include "tests/application/gui/moving_batches.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;

namespace gui_benchmark {

constexpr float FONT_SIZE = 16.0f;
constexpr float WRAP_WIDTH = 240.0f;
constexpr unsigned LINES = 1000;

// Printable ASCII with advances from 3 to 11 pixels, pictures one narrower.
datagen::FontRecord mixed_font()
{
	datagen::FontRecord f;
	f.size = FONT_SIZE;
	f.line_height = 18;
	f.base_line = 13;
	f.width = 1024;
	f.height = 16;
	float x = 0;
	for (uint32_t c = 32; c <= 126; ++c) {
		const float advance = float(3 + (c * 7) % 9);
		f.glyphs.push_back({c, x, 0, advance - 1, 12, 0, 1, advance});
		x += advance;
	}
	return f;
}

std::vector<std::string> mixed_lines()
{
	std::mt19937 rng(84);
	std::uniform_int_distribution<int> letter('!', '~'), word_length(1, 10), words(4, 14);
	std::vector<std::string> lines;
	for (unsigned i = 0; i < LINES; ++i) {
		std::string line;
		const int n = words(rng);
		for (int w = 0; w < n; ++w) {
			if (w)
				line += ' ';
			const int len = word_length(rng);
			for (int k = 0; k < len; ++k)
				line += char(letter(rng));
		}
		lines.push_back(line);
	}
	return lines;
}

size_t glyphs_of(const std::vector<std::string>& lines)
{
	size_t n = 0;
	for (const std::string& l : lines)
		n += l.size();
	return n;
}

// The same metrics in an ImGui font, without an atlas texture: layout reads
// only the glyph table.
struct ImGuiFont {
	ImGuiFont()
	{
		font.ContainerAtlas = &atlas;
		font.FontSize = FONT_SIZE;
		for (const datagen::GlyphRecord& g : mixed_font().glyphs)
			font.AddGlyph(nullptr, ImWchar(g.code), g.xoffset, g.yoffset, g.xoffset + g.width, g.yoffset + g.height, 0,
			              0, 0, 0, g.xadvance);
		font.BuildLookupTable();
	}
	ImFontAtlas atlas;
	ImFont font;
};

struct OurFont {
	OurFont() : fonts({{"mixed", datagen::font_resource(mixed_font())}}), gui(memory_globals::default_allocator(), fonts.rm, Gui::Init()) {}
	GuiText text(const char* s)
	{
		GuiText t;
		t.text = s;
		t.font = IdString64("mixed");
		t.font_size = FONT_SIZE;
		return t;
	}
	test::FontResources fonts;
	Gui gui;
};

void gui_text_metrics(benchmark::State& state)
{
	OurFont f;
	const std::vector<std::string> lines = mixed_lines();
	float sum = 0;
	for (auto _ : state) {
		for (const std::string& l : lines)
			sum += f.gui.text_metrics(f.text(l.c_str())).caret.x;
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(int64_t(state.iterations() * glyphs_of(lines)));
}
BENCHMARK(gui_text_metrics);

void imgui_calc_text_size(benchmark::State& state)
{
	ImGuiFont f;
	const std::vector<std::string> lines = mixed_lines();
	float sum = 0;
	for (auto _ : state) {
		for (const std::string& l : lines)
			sum += f.font.CalcTextSizeA(FONT_SIZE, FLT_MAX, 0.0f, l.data(), l.data() + l.size()).x;
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(int64_t(state.iterations() * glyphs_of(lines)));
}
BENCHMARK(imgui_calc_text_size);

// The same work as ours: CalcTextSizeA adds advances only, where a text's
// metrics are the extent of its glyphs' pictures and its caret. Here each
// character's glyph is found as ImGui's text renderer finds it, its quad
// placed as there, and the extent of the quads kept.
void imgui_glyph_extent(benchmark::State& state)
{
	ImGuiFont f;
	const std::vector<std::string> lines = mixed_lines();
	float sum = 0;
	for (auto _ : state) {
		for (const std::string& l : lines) {
			const float scale = FONT_SIZE / f.font.FontSize;
			float x = 0.0f;
			ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
			const char* s = l.data();
			const char* end = s + l.size();
			while (s < end) {
				unsigned c = static_cast<unsigned char>(*s);
				if (c < 0x80)
					++s;
				else
					s += ImTextCharFromUtf8(&c, s, end);
				const ImFontGlyph* g = f.font.FindGlyph(ImWchar(c));
				const float x0 = x + g->X0 * scale, x1 = x + g->X1 * scale;
				const float y0 = g->Y0 * scale, y1 = g->Y1 * scale;
				lo = ImVec2(x0 < lo.x ? x0 : lo.x, y0 < lo.y ? y0 : lo.y);
				hi = ImVec2(x1 > hi.x ? x1 : hi.x, y1 > hi.y ? y1 : hi.y);
				x += g->AdvanceX * scale;
			}
			sum += x + lo.x + hi.y;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(int64_t(state.iterations() * glyphs_of(lines)));
}
BENCHMARK(imgui_glyph_extent);

void gui_word_wrap(benchmark::State& state)
{
	OurFont f;
	const std::vector<std::string> lines = mixed_lines();
	Vector<DynamicString> rows(memory_globals::default_allocator());
	size_t n = 0;
	for (auto _ : state) {
		for (const std::string& l : lines) {
			f.gui.word_wrap(rows, f.text(l.c_str()), WRAP_WIDTH, "-", " ", "\n");
			n += rows.size();
			rows.clear();
		}
		benchmark::DoNotOptimize(n);
	}
	state.SetItemsProcessed(int64_t(state.iterations() * glyphs_of(lines)));
}
BENCHMARK(gui_word_wrap);

// Hands each row of the line to `row` as ImGui's own text renderer finds
// them: a wrap position, then the blanks after it skipped.
template <class Row>
void imgui_rows(ImGuiFont& f, const std::string& line, Row&& row)
{
	const char* s = line.data();
	const char* end = s + line.size();
	while (s < end) {
		const char* e = f.font.CalcWordWrapPositionA(1.0f, s, end, WRAP_WIDTH);
		if (e == s)
			++e;
		row(s, e);
		s = e;
		while (s < end && (*s == ' ' || *s == '\t'))
			++s;
	}
}

void imgui_word_wrap(benchmark::State& state)
{
	ImGuiFont f;
	const std::vector<std::string> lines = mixed_lines();
	size_t n = 0;
	for (auto _ : state) {
		for (const std::string& l : lines)
			imgui_rows(f, l, [&](const char*, const char*) { ++n; });
		benchmark::DoNotOptimize(n);
	}
	state.SetItemsProcessed(int64_t(state.iterations() * glyphs_of(lines)));
}
BENCHMARK(imgui_word_wrap);

// The same work as ours: the rows found as above, each kept as a string of
// its own, as word_wrap hands them back.
void imgui_word_wrap_rows(benchmark::State& state)
{
	ImGuiFont f;
	const std::vector<std::string> lines = mixed_lines();
	std::vector<std::string> rows;
	size_t n = 0;
	for (auto _ : state) {
		for (const std::string& l : lines) {
			imgui_rows(f, l, [&](const char* from, const char* to) { rows.emplace_back(from, to); });
			n += rows.size();
			rows.clear();
		}
		benchmark::DoNotOptimize(n);
	}
	state.SetItemsProcessed(int64_t(state.iterations() * glyphs_of(lines)));
}
BENCHMARK(imgui_word_wrap_rows);

// The lines drawn as text objects into the packages of a GUI registered on
// a stream, the stream emptied after each pass as a frame's end does.
struct DrawnText {
	DrawnText()
	    : fonts({{"mixed", datagen::font_resource(mixed_font())}}), srs(memory_globals::default_allocator()), sri{&srs},
	      type(test::RENDER_GUI_TYPE)
	{
		Allocator& a = memory_globals::default_allocator();
		Gui::Init init;
		init.cloned_materials = a.make_new<Gui::Materials>(a);
		Material* m = a.make_new<Material>(a);
		m->render_handle = 40;
		m->sri = &sri;
		init.cloned_materials->insert(IdString32("font"), m);
		init.cloned_materials->sort();
		gui = std::make_unique<Gui>(memory_globals::default_allocator(), fonts.rm, init);
		gui->render_handle = test::GUI_HANDLE;
		gui->sri = &sri;
	}
	test::FontResources fonts;
	StateReflectionStream srs;
	StateReflectionInterface sri;
	test::ScopedRenderObjectType<RenderGui> type;
	std::unique_ptr<Gui> gui;
};

// Six 36-byte vertices a character, each text its own object.
void gui_draw_text(benchmark::State& state)
{
	DrawnText d;
	const std::vector<std::string> lines = mixed_lines();
	GuiText t;
	t.font = IdString64("mixed");
	t.font_size = FONT_SIZE;
	t.material = IdString32("font");
	for (auto _ : state) {
		for (size_t i = 0; i < lines.size(); ++i) {
			t.text = lines[i].c_str();
			t.y = float(i % 40) * 18.0f;
			d.gui->text(t);
		}
		benchmark::DoNotOptimize(d.srs.render_package_stream(0).write_head());
		d.srs.reset();
	}
	state.SetItemsProcessed(int64_t(state.iterations() * glyphs_of(lines)));
}
BENCHMARK(gui_draw_text);

// Four 20-byte vertices and six 16-bit indices a character, into one draw
// list, with ImGui's default font.
void imgui_add_text(benchmark::State& state)
{
	const bench::ImGuiFrame frame;
	ImDrawList dl(ImGui::GetDrawListSharedData());
	ImFont* font = ImGui::GetFont();
	const std::vector<std::string> lines = mixed_lines();
	for (auto _ : state) {
		dl._ResetForNewFrame();
		dl.PushClipRectFullScreen();
		for (size_t i = 0; i < lines.size(); ++i)
			dl.AddText(font, FONT_SIZE, ImVec2(0.0f, float(i % 40) * 18.0f), 0xFFFFFFFFu, lines[i].c_str());
		dl.PopClipRect();
		benchmark::DoNotOptimize(dl.VtxBuffer.Size);
	}
	state.SetItemsProcessed(int64_t(state.iterations() * glyphs_of(lines)));
}
BENCHMARK(imgui_add_text);

// --- retained churn ---------------------------------------------------------

constexpr unsigned OBJECTS = 10000;
constexpr unsigned REMOVALS = 100;

// A GUI's render side holding OBJECTS rectangles of one layer, made again
// outside the timing after each frame of removals: refilling the same one
// would append the removed objects at the batch's end, and every frame after
// the first would remove only from there.
struct Churn {
	Churn() : gui(memory_globals::default_allocator(), fonts.rm, Gui::Init())
	{
		for (GuiVertex& v : quad) {
			v = GuiVertex{};
			v.c = 0xFFFFFFFFu;
		}
		// REMOVALS distinct objects in a random order.
		for (unsigned id = 0; id < OBJECTS; ++id)
			order.push_back(id);
		std::shuffle(order.begin(), order.end(), std::mt19937(84));
		order.resize(REMOVALS);
		fill();
	}
	void fill()
	{
		render_gui.reset();
		render_gui = std::make_unique<RenderGui>(memory_globals::default_allocator(), gui, nullptr);
		for (unsigned id = 0; id < OBJECTS; ++id)
			render_gui->update_gui_object(id, 3, 6, quad, nullptr);
	}
	test::FontResources fonts{{}};
	Gui gui;
	std::unique_ptr<RenderGui> render_gui;
	GuiVertex quad[6];
	std::vector<unsigned> order;
};

void render_gui_random_removals(benchmark::State& state)
{
	Churn c;
	for (auto _ : state) {
		for (unsigned id : c.order)
			c.render_gui->update_gui_object(id, 3, 0, nullptr, nullptr);
		// The frame's one pass over the batch.
		c.render_gui->compact();
		state.PauseTiming();
		c.fill();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(int64_t(state.iterations() * c.order.size()));
}
BENCHMARK(render_gui_random_removals);

// The same frame of removals with the bytes behind each removed object moved
// down at once and the batch's later offsets moved with them, which leaves
// the batch as the compaction does.
void render_gui_random_removals_moved_at_each(benchmark::State& state)
{
	Churn c;
	c.render_gui.reset();
	std::unique_ptr<test::MovingBatches> plain;
	const auto fill = [&] {
		plain.reset();
		plain = std::make_unique<test::MovingBatches>(memory_globals::default_allocator());
		for (unsigned id = 0; id < OBJECTS; ++id)
			plain->update(id, 3, 6, c.quad, nullptr);
	};
	fill();
	for (auto _ : state) {
		for (unsigned id : c.order)
			plain->update(id, 3, 0, nullptr, nullptr);
		state.PauseTiming();
		fill();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(int64_t(state.iterations() * c.order.size()));
}
BENCHMARK(render_gui_random_removals_moved_at_each);

// The floor of a frame's removals that keep the batch packed: one move of
// the whole batch.
void memcpy_of_the_batch(benchmark::State& state)
{
	std::vector<char> from(size_t(OBJECTS) * 6 * sizeof(GuiVertex), 1), to(from.size());
	for (auto _ : state) {
		memcpy(to.data(), from.data(), from.size());
		// The buffer escapes, or the copy into it is dropped as never read.
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(memcpy_of_the_batch);

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nour time over the peer's (below 1: faster):\n");
	printf("  text metrics against ImGui's glyph quads' extent:   %.2f (goal <= 1)\n",
	       r.ratio("gui_text_metrics", "imgui_glyph_extent"));
	printf("  text metrics against CalcTextSizeA (advances only): %.2f\n",
	       r.ratio("gui_text_metrics", "imgui_calc_text_size"));
	printf("  word wrap against CalcWordWrapPositionA rows kept as strings: %.2f (goal <= 1)\n",
	       r.ratio("gui_word_wrap", "imgui_word_wrap_rows"));
	printf("  word wrap against CalcWordWrapPositionA rows (positions only): %.2f\n",
	       r.ratio("gui_word_wrap", "imgui_word_wrap"));
	printf("  drawing the texts against AddText into a draw list: %.2f\n", r.ratio("gui_draw_text", "imgui_add_text"));
	printf("  a frame's %u removals from %u objects against one memcpy of the batch: %.2f (goal <= 2)\n", REMOVALS, OBJECTS,
	       r.ratio("render_gui_random_removals", "memcpy_of_the_batch"));
	printf("  a frame's %u removals from %u objects against moving the bytes at each removal: %.2f (goal < 1)\n",
	       REMOVALS, OBJECTS, r.ratio("render_gui_random_removals", "render_gui_random_removals_moved_at_each"));
	printf("  a frame's %u removals from %u objects: %.3f ms\n", REMOVALS, OBJECTS,
	       r.time("render_gui_random_removals") * 1e-6);
}

}  // namespace gui_benchmark

int main(int argc, char** argv)
{
	memory_globals::init();
	const int rc = bench::run_with_ratios(argc, argv, gui_benchmark::print_ratios);
	memory_globals::shutdown();
	return rc;
}

#pragma once
// A run of rectangles on one GUI, queued as Gui::rect queues each of them,
// with the same packages and the same ids, into stream room taken once for
// the run: for graphs that draw thousands of one-pixel bars a frame. While a
// run is open nothing else may be queued on the GUI's stream, and a run adds
// at most the rectangles it was opened for. The package writers are shared
// with the text run (gui_text_run.h).

#include "application/gui/gui.h"
#include "application/gui/gui_packages.h"
#include "application/gui/render_gui.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/error/error.h"

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvaron {

namespace gui_runs {

constexpr uint32_t HEADER = sizeof(RenderPackageStream::MessageHeader);
constexpr uint32_t OBJECT_HEAD = HEADER + sizeof(gui_packages::UpdateGuiObjectPackage);
constexpr uint32_t RECT_PACKAGE = OBJECT_HEAD + 6 * sizeof(GuiVertex);
static_assert(RECT_PACKAGE % 4 == 0, "every package of a run starts where the stream would put it");

// The package frame and head of an object of n vertices as alloc_message and
// prepare_update write them at a head that is a multiple of 4, which needs
// no gap; the header's unused word is left as it is, as alloc_message leaves
// it. Returns where the vertices go.
inline GuiVertex* put_object_head(char* at, uint32_t handle, unsigned id, int32_t layer, unsigned n_vertices,
                                  uint32_t material)
{
	const uint32_t header[3] = {gui_packages::UPDATE_GUI_OBJECT, OBJECT_HEAD + n_vertices * uint32_t(sizeof(GuiVertex)),
	                            HEADER};
	memcpy(at, header, sizeof(header));
	gui_packages::UpdateGuiObjectPackage p;
	p.object_type = RenderGui::TYPE;
	p.handle = handle;
	p.id = id;
	KV_ASSERT_TEXT(layer <= gui_packages::MAX_LAYER, "layer <= 1000", "GUI: Number of layers may not exceed 1000");
	p.layer = layer;
	p.n_vertices = n_vertices;
	p.vertices_offset = sizeof(p);
	p.material = material;
	memcpy(at + HEADER, &p, sizeof(p));
	return reinterpret_cast<GuiVertex*>(at + OBJECT_HEAD);
}

// A rectangle's package as Gui::rect queues it, RECT_PACKAGE bytes. After
// the frame's first three words, the head and the six vertices are 61 words
// that are written as fifteen stores of four and one of one: a graph's bars
// are thousands of packages a frame, and their count of stores, not of
// bytes, is what bounds writing them. Each lane holds the value the
// one-by-one writers store, bit for bit.
inline void put_rect(char* at, uint32_t handle, unsigned id, const GuiRect& r)
{
	const uint32_t header[3] = {gui_packages::UPDATE_GUI_OBJECT, RECT_PACKAGE, HEADER};
	memcpy(at, header, sizeof(header));
	KV_ASSERT_TEXT(r.layer <= gui_packages::MAX_LAYER, "layer <= 1000", "GUI: Number of layers may not exceed 1000");
	static_assert(sizeof(gui_packages::UpdateGuiObjectPackage) == 28 && sizeof(GuiVertex) == 36 &&
	              offsetof(GuiVertex, n) == 12 && offsetof(GuiVertex, c) == 24 && offsetof(GuiVertex, uv) == 28);
	int layer, colour;
	memcpy(&layer, &r.layer, sizeof(layer));
	memcpy(&colour, &r.color, sizeof(colour));
	const __m128 head =
	    _mm_castsi128_ps(_mm_setr_epi32(int(RenderGui::TYPE), int(handle), int(id), layer));
	// n_vertices, vertices_offset, material, then the first vertex's x.
	const __m128 counts = _mm_castsi128_ps(_mm_setr_epi32(6, 28, int(RenderStateObject::NOT_INITIALIZED), 0));
	const float xr = r.x + r.width, yt = r.y + r.height;
	const __m128 xl4 = _mm_set1_ps(r.x), xr4 = _mm_set1_ps(xr), yb4 = _mm_set1_ps(r.y), yt4 = _mm_set1_ps(yt);
	const __m128 z4 = _mm_set1_ps(r.z), c4 = _mm_castsi128_ps(_mm_set1_epi32(colour));
	const __m128 zero = _mm_setzero_ps(), minus_one = _mm_set1_ps(-1.0f);
	// A vertex's words: x, z, y, then the normal (0, -1, 0), the colour and
	// the texture coordinates (0, 0). The stores start at words 4, 8, ... of
	// the package, the vertices at word 11, nine words apart.
	const __m128 w8 = _mm_blend_ps(counts, xl4, 0x8);                                       // 6 28 m x0
	const __m128 w12 = _mm_blend_ps(_mm_blend_ps(z4, yb4, 0x2), _mm_blend_ps(zero, minus_one, 0x8), 0xC);  // z y0 0 -1
	const __m128 w16 = _mm_blend_ps(zero, c4, 0x2);                                          // 0 c 0 0
	const __m128 w20 = _mm_blend_ps(_mm_blend_ps(xr4, z4, 0x2), _mm_blend_ps(yb4, zero, 0x8), 0xC);  // x1 z y1 0
	const __m128 w24 = _mm_blend_ps(_mm_blend_ps(minus_one, zero, 0xA), c4, 0x4);             // -1 0 c 0
	const __m128 w28 = _mm_blend_ps(_mm_blend_ps(zero, xl4, 0x2), _mm_blend_ps(z4, yt4, 0x8), 0xC);  // 0 x2 z y2
	const __m128 w32 = _mm_blend_ps(_mm_blend_ps(zero, minus_one, 0x2), c4, 0x8);             // 0 -1 0 c
	const __m128 w36 = _mm_blend_ps(_mm_blend_ps(zero, xl4, 0x4), z4, 0x8);                   // 0 0 x3 z
	const __m128 w40 = _mm_blend_ps(_mm_blend_ps(zero, minus_one, 0x4), yt4, 0x1);            // y3 0 -1 0
	const __m128 w44 = _mm_blend_ps(_mm_blend_ps(zero, c4, 0x1), xr4, 0x8);                   // c 0 0 x4
	const __m128 w56 = _mm_blend_ps(_mm_blend_ps(xr4, z4, 0x2), _mm_blend_ps(yt4, zero, 0x8), 0xC);  // x5 z y5 0
	float* const w = reinterpret_cast<float*>(at);
	_mm_storeu_ps(w + 4, head);
	_mm_storeu_ps(w + 8, w8);
	_mm_storeu_ps(w + 12, w12);
	_mm_storeu_ps(w + 16, w16);
	_mm_storeu_ps(w + 20, w20);
	_mm_storeu_ps(w + 24, w24);
	_mm_storeu_ps(w + 28, w28);
	_mm_storeu_ps(w + 32, w32);
	_mm_storeu_ps(w + 36, w36);
	_mm_storeu_ps(w + 40, w40);
	_mm_storeu_ps(w + 44, w44);
	_mm_storeu_ps(w + 48, w12);  // z y4 0 -1: the fifth vertex lies as the first
	_mm_storeu_ps(w + 52, w16);  // 0 c 0 0
	_mm_storeu_ps(w + 56, w56);
	_mm_storeu_ps(w + 60, w24);  // -1 0 c 0
	memset(w + 64, 0, sizeof(float));
}

}  // namespace gui_runs

class Gui::RectRun {
public:
	RectRun(Gui& gui, unsigned most) : _gui(gui), _id(gui._id)
	{
		if (gui.sri && gui.sri->srs) {
			_stream = &gui.sri->srs->render_package_stream(0);
			_at = _start = _stream->reserve(uint64_t(most) * PACKAGE);
			_end = _start + uint64_t(most) * PACKAGE;
		}
	}
	~RectRun()
	{
		_gui._id = _id;
		if (_stream)
			_stream->advance_write_head(unsigned(_at - _start));
	}

	// The id the next rectangle would take, taken without queuing it
	// (Gui::leave_out), and the same for the next n.
	unsigned leave_out() { return _id++; }
	void leave_out(unsigned n) { _id += n; }

	// The rectangle's id, as rect returns it.
	unsigned rect(const GuiRect& r)
	{
		const unsigned id = _id++;
		if (!_stream)
			return id;
		KV_ASSERT(_at + PACKAGE <= _end, "more rectangles than the run was opened for");
		gui_runs::put_rect(_at, _gui.render_handle, id, r);
		_at += PACKAGE;
		return id;
	}

	// For a writer that lays out whole rectangle packages itself, byte for
	// byte as rect would (a graph's bars, written with the widest stores the
	// processor has): where the next package goes, null without a stream
	// (then only rect queues), the id it takes, the GUI's handle and the
	// packages there is room for; `wrote(n, ids)` takes the n packages
	// written there and `ids` ids, those of the packages and of the
	// rectangles it left out among them.
	char* next_package() const { return _stream ? _at : nullptr; }
	unsigned next_id() const { return _id; }
	uint32_t handle() const { return _gui.render_handle; }
	uint64_t room() const { return uint64_t(_end - _at) / PACKAGE; }
	void wrote(unsigned n, unsigned ids)
	{
		KV_ASSERT(_stream && n <= room() && n <= ids, "more rectangles than the run was opened for");
		_at += uint64_t(n) * PACKAGE;
		_id += ids;
	}

	RectRun(const RectRun&) = delete;
	RectRun& operator=(const RectRun&) = delete;

private:
	static constexpr uint32_t PACKAGE = gui_runs::RECT_PACKAGE;

	Gui& _gui;
	// The GUI's next id, kept here until the run ends: the package stores
	// could otherwise be taken to change it, and it would be read again
	// after each.
	unsigned _id;
	RenderPackageStream* _stream = nullptr;
	char* _start = nullptr;
	char* _at = nullptr;
	char* _end = nullptr;
};

}  // namespace kelvaron

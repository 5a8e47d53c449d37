#include "application/performance/peer_bars.h"

#include "application/gui/gui_packages.h"

#include <immintrin.h>

#include <cstring>

namespace kelvaron::hud {

namespace peer_bars_internal {

using namespace graph_parts;

// The bars as rect queues them, one after another. The samples, the mode and
// the layers are read into locals, which the package stores cannot be taken
// to change.
int32_t queue_one_by_one(Gui::RectRun& run, const PeerBars& plan)
{
	const PeerBars b = plan;
	int32_t layer = b.layer;
	const auto bar = [&](float bar_x, float bar_y, float bar_h, Color8 c) {
		if (b.leave_out_below && below_screen(bar_y, bar_h)) {
			run.leave_out();
			layer += b.step;
			return;
		}
		GuiRect r;
		r.x = bar_x;
		r.y = bar_y;
		r.width = 1.0f;
		r.height = bar_h;
		r.color = c;
		r.layer = layer;
		layer += b.step;
		run.rect(r);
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

// The first n samples of s, in the one or two runs of memory they lie in.
template <class F>
void over_runs(const Samples& s, unsigned n, F&& f)
{
	const unsigned a = n < s.runs.first_size ? n : s.runs.first_size;
	f(s.runs.first, a);
	f(s.runs.second, n - a);
}

// Whether each bar of the first n samples, from `bottom` (below the screen)
// up by the sample times per_unit, lies below the screen as well. For such a
// bottom the rounded sum that is a bar's top lies below 0 just when the
// exact one does, that is just when its height is less than -bottom: so the
// heights are compared, four at a time, and no sum is made. A height that
// is not a number fails the comparison, as its bar is kept.
bool bars_below(const Samples& s, unsigned n, float bottom, float per_unit)
{
	const __m128 pu = _mm_set1_ps(per_unit), room = _mm_set1_ps(-bottom);
	__m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
	bool rest = true;
	over_runs(s, n, [&](const float* p, unsigned k) {
		unsigned i = 0;
		for (; i + 4 <= k; i += 4)
			all = _mm_and_ps(all, _mm_cmplt_ps(_mm_mul_ps(_mm_loadu_ps(p + i), pu), room));
		for (; i < k; ++i)
			rest = rest && p[i] * per_unit < -bottom;
	});
	return rest && _mm_movemask_ps(all) == 0xF;
}

// The upload limit's lines of the first n samples, each drawn where the
// writers draw one; -1 when one of them does not lie below the screen.
int64_t lines_below(const PeerBars& b, unsigned n)
{
	const __m128 pu = _mm_set1_ps(b.per_unit), height = _mm_set1_ps(b.height), zero = _mm_setzero_ps();
	const __m128 bottom = _mm_set1_ps(b.bottom1), one = _mm_set1_ps(1.0f);
	__m128 seen = zero;
	int64_t lines = 0;
	bool rest_seen = false;
	over_runs(b.limit, n, [&](const float* p, unsigned k) {
		unsigned i = 0;
		for (; i + 4 <= k; i += 4) {
			const __m128 u = _mm_mul_ps(_mm_loadu_ps(p + i), pu);
			const __m128 drawn = _mm_and_ps(_mm_cmpgt_ps(u, zero), _mm_cmplt_ps(u, height));
			const __m128 y = _mm_add_ps(bottom, u);
			const __m128 below = _mm_and_ps(_mm_cmplt_ps(y, zero), _mm_cmplt_ps(_mm_add_ps(y, one), zero));
			seen = _mm_or_ps(seen, _mm_andnot_ps(below, drawn));
			lines += __builtin_popcount(unsigned(_mm_movemask_ps(drawn)));
		}
		for (; i < k; ++i) {
			const float u = p[i] * b.per_unit;
			if (u > 0.0f && u < b.height) {
				rest_seen = rest_seen || !below_screen(b.bottom1 + u, 1.0f);
				++lines;
			}
		}
	});
	return rest_seen || _mm_movemask_ps(seen) != 0 ? -1 : lines;
}

// How many bars the columns have when both graphs' bottoms lie below the
// screen and no bar reaches it, all of which the writers would leave out;
// -1 otherwise. A panel past the screen's bottom edge has hundreds of them,
// which this counts without a package's work each.
int64_t all_below(const PeerBars& b)
{
	if (!(b.leave_out_below && b.bottom1 < 0.0f && b.bottom2 < 0.0f))
		return -1;
	const unsigned n = b.send.size;
	const unsigned n_resend = b.resend.size < n ? b.resend.size : n;
	const unsigned n_receive = b.receive.size < n ? b.receive.size : n;
	if (!bars_below(b.send, n, b.bottom1, b.per_unit) || !bars_below(b.resend, n_resend, b.bottom1, b.per_unit) ||
	    !bars_below(b.receive, n_receive, b.bottom2, b.per_unit))
		return -1;
	const int64_t lines = b.with_limit ? lines_below(b, b.limit.size < n ? b.limit.size : n) : 0;
	return lines < 0 ? -1 : int64_t(n) + n_resend + n_receive + lines;
}

// The most bars the columns can have.
uint64_t most_bars(const PeerBars& b) { return uint64_t(b.send.size) * (b.with_limit ? 4 : 3); }

// Whether the wide writer may take the bars: a stream with room for them
// all, and no layer that rect would refuse (rect then stops at the bar that
// has it).
bool fits_wide(const Gui::RectRun& run, const PeerBars& b)
{
	const int64_t last = int64_t(b.layer) + int64_t(most_bars(b)) * b.step;
	return run.next_package() && most_bars(b) <= run.room() && b.step >= 0 && last <= gui_packages::MAX_LAYER;
}

namespace avx2 {

// A bar's package is 65 words: the frame's first three (the fourth is left
// as alloc_message leaves it), then words 4 to 63 in seven stores of eight
// and one of four, and word 64. Of a bar's words only its id, its layer, its
// x at the left and right and its top differ from one bar of a colour to
// the next; they go in a register of their own, whose lanes each store
// picks by one permutation and blends over the colour's words.
enum : int { ID, LAYER, LEFT, RIGHT, TOP };
struct Store {
	int lane[8];
	int mask;
};
// Stores at words 4, 12, ... 52: the head (type, handle, id, layer, 6, 28,
// material) and the first vertex's x; the rest of the first vertex; then
// the others, each x, depth, y, the normal (0, -1, 0), colour, 0, 0.
constexpr Store STORES[7] = {
    {{0, 0, ID, LAYER, 0, 0, 0, LEFT}, 0x8C},  // T h id layer 6 28 m xl
    {{0, 0, 0, 0, 0, 0, 0, 0}, 0x00},          // z yb 0 -1 0 c 0 0
    {{RIGHT, 0, 0, 0, 0, 0, 0, 0}, 0x01},      // xr z yb 0 -1 0 c 0
    {{0, LEFT, 0, TOP, 0, 0, 0, 0}, 0x0A},     // 0 xl z yt 0 -1 0 c
    {{0, 0, LEFT, 0, TOP, 0, 0, 0}, 0x14},     // 0 0 xl z yt 0 -1 0
    {{0, 0, 0, RIGHT, 0, 0, 0, 0}, 0x08},      // c 0 0 xr z yb 0 -1
    {{0, 0, 0, 0, RIGHT, 0, TOP, 0}, 0x50},    // 0 c 0 0 xr z yt 0
};

// The words of a colour's bars at one bottom edge, as put_rect writes them
// for such a bar (its own words are blended over).
struct Colour {
	alignas(32) float words[8][8];
	uint32_t frame[3];
	uint32_t last;
};

void prepare(Colour& c, uint32_t handle, float bottom, Color8 colour)
{
	alignas(32) char package[gui_runs::RECT_PACKAGE + 28] = {};
	GuiRect r;
	r.x = 0.0f;
	r.y = bottom;
	r.width = 0.0f;
	r.height = 0.0f;
	r.color = colour;
	r.layer = 0;
	gui_runs::put_rect(package, handle, 0, r);
	memcpy(c.frame, package, sizeof(c.frame));
	memcpy(c.words, package + 16, 60 * sizeof(float));
	memcpy(&c.last, package + 64 * sizeof(float), sizeof(c.last));
}

struct Lanes {
	__m256i lane[7];
};

// One bar at `at`, which moves past it: `ids` holds its id and layer in its
// first lanes, and moves on by `next`; `columns` holds its left and right x
// in its last two. Its top is its bottom and height summed as rect sums them.
// A bar below the screen, when bars there are left out, takes its id and
// layer and leaves `at` where it is.
template <bool leave_out_below>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void put(char*& at, const Colour& c, const Lanes& l,
                                                                     __m128i& ids, __m128i next, __m128 columns,
                                                                     float bottom, float height)
{
	const float top = bottom + height;
	if (leave_out_below && below_screen(bottom, height)) {
		ids = _mm_add_epi32(ids, next);
		return;
	}
	memcpy(at, c.frame, sizeof(c.frame));
	const __m128 low = _mm_blend_ps(_mm_castsi128_ps(ids), columns, 0xC);
	const __m256 own = _mm256_insertf128_ps(_mm256_castps128_ps256(low), _mm_set_ss(top), 1);
	float* const w = reinterpret_cast<float*>(at);
#define KV_BAR_STORE(i)                                                                                     \
	_mm256_storeu_ps(w + 4 + 8 * i, _mm256_blend_ps(_mm256_load_ps(c.words[i]),                             \
	                                                _mm256_permutevar8x32_ps(own, l.lane[i]), STORES[i].mask))
	KV_BAR_STORE(0);
	_mm256_storeu_ps(w + 12, _mm256_load_ps(c.words[1]));
	KV_BAR_STORE(2);
	KV_BAR_STORE(3);
	KV_BAR_STORE(4);
	KV_BAR_STORE(5);
	KV_BAR_STORE(6);
#undef KV_BAR_STORE
	_mm_storeu_ps(w + 60, _mm_load_ps(c.words[7]));
	memcpy(w + 64, &c.last, sizeof(c.last));
	ids = _mm_add_epi32(ids, next);
	at += gui_runs::RECT_PACKAGE;
}

// Bars fits_wide took; returns the layer after the last. One loop for each
// kind of GUI, so that the bars of one whose bottom is not the screen's
// take no test each.
template <bool leave_out_below>
__attribute__((target("avx2"))) int32_t queue(Gui::RectRun& run, const PeerBars& plan)
{
	const PeerBars b = plan;
	const uint32_t handle = run.handle();
	Colour send, resend, receive;
	prepare(send, handle, b.bottom1, GREEN);
	prepare(resend, handle, b.bottom1, RED);
	prepare(receive, handle, b.bottom2, BLUE);
	Lanes l;
	for (unsigned i = 0; i < 7; ++i) {
		l.lane[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(STORES[i].lane));
		// Hidden from the compiler, which would otherwise take the
		// permutation apart into narrower shuffles.
		__asm__("" : "+x"(l.lane[i]));
	}
	char* const start = run.next_package();
	char* at = start;
	const unsigned first = run.next_id();
	__m128i ids = _mm_setr_epi32(int(first), b.layer, 0, 0);
	const __m128i next = _mm_setr_epi32(1, b.step, 0, 0);
	for (unsigned i = 0; i < b.send.size; ++i) {
		const float column = b.x + static_cast<float>(i);
		// A bar is 1 wide: its right edge is x + 1, as rect finds it.
		const __m128 columns = _mm_setr_ps(0.0f, 0.0f, column, column + 1.0f);
		put<leave_out_below>(at, send, l, ids, next, columns, b.bottom1, b.send[i] * b.per_unit);
		if (i < b.resend.size)
			put<leave_out_below>(at, resend, l, ids, next, columns, b.bottom1, b.resend[i] * b.per_unit);
		if (b.with_limit && i < b.limit.size) {
			const float u = b.limit[i] * b.per_unit;
			// A line's bottom is its own: it goes as rect queues it.
			if (u > 0.0f && u < b.height) {
				GuiRect r;
				r.x = column;
				r.y = b.bottom1 + u;
				r.width = 1.0f;
				r.height = 1.0f;
				r.color = ORANGE;
				r.layer = _mm_extract_epi32(ids, 1);
				if (!(leave_out_below && below_screen(r.y, r.height))) {
					gui_runs::put_rect(at, handle, unsigned(_mm_cvtsi128_si32(ids)), r);
					at += gui_runs::RECT_PACKAGE;
				}
				ids = _mm_add_epi32(ids, next);
			}
		}
		if (i < b.receive.size)
			put<leave_out_below>(at, receive, l, ids, next, columns, b.bottom2, b.receive[i] * b.per_unit);
	}
	run.wrote(unsigned((at - start) / gui_runs::RECT_PACKAGE), unsigned(_mm_cvtsi128_si32(ids)) - first);
	return _mm_extract_epi32(ids, 1);
}

}  // namespace avx2

}  // namespace peer_bars_internal

using namespace peer_bars_internal;

int32_t queue_peer_bars(Gui::RectRun& run, const PeerBars& bars, GlyphWriter::Kind kind)
{
	const int64_t below = all_below(bars);
	if (below >= 0) {
		run.leave_out(unsigned(below));
		return bars.layer + int32_t(below) * bars.step;
	}
	if (kind == GlyphWriter::AVX2 && GlyphWriter::available(kind) && fits_wide(run, bars))
		return bars.leave_out_below ? avx2::queue<true>(run, bars) : avx2::queue<false>(run, bars);
	return queue_one_by_one(run, bars);
}

}  // namespace kelvaron::hud

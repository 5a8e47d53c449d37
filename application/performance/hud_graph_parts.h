#pragma once
// What the performance HUD's history graphs (peers, quality of service,
// navigation) share: their colours, the cap of a history at the graph's
// width, the scale rule and the font's average character width.

#include "application/gui/gui.h"
#include "foundation/collection/deque.h"
#include "foundation/collection/id_string.h"

#include <cmath>
#include <cstdint>

namespace kelvaron::hud::graph_parts {

constexpr Color8 WHITE = 0xFFFFFFFFu;
constexpr Color8 BLACK = 0xFF000000u;
constexpr Color8 GRID = 0x40000000u;
constexpr Color8 GREEN = 0xFF00FF00u;
constexpr Color8 RED = 0xFFFF0000u;
constexpr Color8 BLUE = 0xFF0000FFu;
constexpr Color8 ORANGE = 0xFF804000u;
constexpr Color8 ROW_BG = 0x80FFFFFFu;

// One sample a pixel column: the oldest go.
inline void cap_history(Deque<float>& d, uint32_t n)
{
	while (d.size() > n)
		d.pop_front();
}

inline float largest_sample(const Deque<float>& d, float m)
{
	for (unsigned i = 0; i < d.size(); ++i)
		m = d[i] > m ? d[i] : m;
	return m;
}

// The largest sample raised to a power of ten or half of one; 0 for 0.
inline float history_scale(float m)
{
	if (!(m > 0.0f))
		return 0.0f;
	const float p = std::pow(10.0f, std::ceil(std::log10(m)));
	return m < p * 0.5f ? p * 0.5f : p;
}

// A tenth of the width of "SSSSSSSSSS" in the font, in whole pixels.
inline uint32_t average_char_width(Gui& gui, IdString64 font, IdString32 material, uint32_t font_size)
{
	GuiText t;
	t.text = "SSSSSSSSSS";
	t.font = font;
	t.material = material;
	t.font_size = static_cast<float>(font_size);
	const Gui::TextMetrics m = gui.text_metrics(t);
	const float w = (m.max.x - m.min.x) * 0.1f;
	return w > 0.0f ? static_cast<uint32_t>(w) : 0;
}

}  // namespace kelvaron::hud::graph_parts

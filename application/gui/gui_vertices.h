#pragma once
// Writing a quad's vertices into a package one vertex at a time: every GUI
// vertex has the same normal and its primitive's colour and depth, so only
// the corner and its texture coordinates change from one to the next. A
// vertex is two 16-byte stores and one 4-byte store rather than nine. (Texts
// and rectangle runs, thousands a frame, lay a whole package's words out in
// fewer stores still.)

#include "application/gui/gui.h"

#include <smmintrin.h>

#include <cstddef>
#include <cstring>

namespace kelvaron {

class GuiVertexWriter {
public:
	// Vertices in the plane at GUI depth `z` (the vertex y), of colour `c`,
	// with the normal (0, -1, 0) every flat primitive has.
	GuiVertexWriter(float z, Color8 c)
	{
		int bits;
		static_assert(sizeof(bits) == sizeof(c));
		memcpy(&bits, &c, sizeof(bits));
		// Lanes: p.x, p.y, p.z, n.x, then n.y, n.z, c, uv.x.
		_head = _mm_setr_ps(0.0f, z, 0.0f, 0.0f);
		_middle = _mm_castsi128_ps(_mm_setr_epi32(0, 0, bits, 0));
		_middle = _mm_blend_ps(_middle, _mm_setr_ps(-1.0f, 0.0f, 0.0f, 0.0f), 0x3);
	}

	// The vertex at GUI (x, y) with texture coordinates (u, v). The values
	// are stored as they are, bit for bit.
	void put(GuiVertex& to, float x, float y, float u, float v) const
	{
		static_assert(offsetof(GuiVertex, n) == 12 && offsetof(GuiVertex, c) == 24 && offsetof(GuiVertex, uv) == 28);
		char* at = reinterpret_cast<char*>(&to);
		const __m128 head = _mm_blend_ps(_head, _mm_setr_ps(x, 0.0f, y, 0.0f), 0x5);
		const __m128 middle = _mm_blend_ps(_middle, _mm_set1_ps(u), 0x8);
		_mm_storeu_ps(reinterpret_cast<float*>(at), head);
		_mm_storeu_ps(reinterpret_cast<float*>(at + 16), middle);
		memcpy(at + 32, &v, sizeof(v));
	}

private:
	__m128 _head;
	__m128 _middle;
};

}  // namespace kelvaron

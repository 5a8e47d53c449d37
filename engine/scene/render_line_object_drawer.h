#pragma once
// The render-side half of a line object drawer. It draws with the render world;
// until that exists only its render object type id is here, so that the
// packages of the main-thread drawer name their receiver.

#include <cstdint>

namespace kelvaron {

class RenderLineObjectDrawer {
public:
	static uint32_t TYPE;
};

}  // namespace kelvaron

#include "engine/renderer/viewport.h"

namespace kelvaron {

Viewport::Viewport(const ViewportTemplate& t, Allocator& a)
    : _allocator("Viewport", a, false), _viewport_data(t.viewport_data()), _viewport_template(t),
      _dynamic_data(_allocator)
{
	_marker = VIEWPORT_MARKER;
}

Viewport::~Viewport() { _marker = 0; }

}  // namespace kelvaron

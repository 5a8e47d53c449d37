#pragma once
// A render object type id set for one test, as the render object registry
// would number the type: whatever way the test ends, even by a failed
// assertion that returns early, later tests see the id as it was.

#include <cstdint>

namespace kelvaron::test {

template <class RenderType>
class ScopedRenderObjectType {
public:
	explicit ScopedRenderObjectType(uint32_t type) : _previous(RenderType::TYPE) { RenderType::TYPE = type; }
	~ScopedRenderObjectType() { RenderType::TYPE = _previous; }
	ScopedRenderObjectType(const ScopedRenderObjectType&) = delete;
	ScopedRenderObjectType& operator=(const ScopedRenderObjectType&) = delete;

private:
	uint32_t _previous;
};

}  // namespace kelvaron::test

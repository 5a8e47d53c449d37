#pragma once
// What the render-context tests share: a resource set for recordings that
// never read it.

#include "engine/renderer/resources/render_resource_set.h"

namespace kelvaron::test {

// Recording keeps the resource set's pointer and never reads it: these tests
// have none to give.
inline RenderResourceSet& no_resource_set()
{
	alignas(RenderResourceSet) static char nothing[sizeof(RenderResourceSet)];
	return *reinterpret_cast<RenderResourceSet*>(nothing);
}

}  // namespace kelvaron::test

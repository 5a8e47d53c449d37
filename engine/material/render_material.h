#pragma once
// The render-side half of a material as draws see it: the resources bound to
// its channels by name. The material's shader and state packages come with
// the material system.

#include "engine/renderer/resources/render_resource.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"

namespace kelvaron {

class RenderMaterial {
public:
	struct ResourceChannel {
		IdString32 channel;
		RenderResource resource;
	};

	explicit RenderMaterial(Allocator& a) : _resources(a) {}

	const Array<ResourceChannel>& resources() const { return _resources; }
	Array<ResourceChannel>& resources() { return _resources; }

private:
	Array<ResourceChannel> _resources;
};

}  // namespace kelvaron

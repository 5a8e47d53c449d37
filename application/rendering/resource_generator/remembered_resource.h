#pragma once
// A modifier's lookup of one named resource in a run's resource set, kept for
// the runs that find the same set unchanged.

#include "engine/renderer/resources/render_resource_set.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron::resource_generator {

// Render thread only, as the runs are.
class RememberedResource {
public:
	// What set.resource(name) answers. A failed lookup is not kept: the set
	// reports it again on the next run.
	RenderResource* find(const RenderResourceSet& set, IdString32 name)
	{
		if (&set == _set && set.version() == _version)
			return _resource;
		RenderResource* r = set.resource(name);
		if (r) {
			_set = &set;
			_version = set.version();
			_resource = r;
		}
		return r;
	}

	// What find answers without a lookup: null unless the set is the one of
	// the last lookup that found it, unchanged.
	RenderResource* remembered(const RenderResourceSet& set) const
	{
		return &set == _set && set.version() == _version ? _resource : nullptr;
	}

private:
	const RenderResourceSet* _set = nullptr;
	uint64_t _version = 0;
	RenderResource* _resource = nullptr;
};

}  // namespace kelvaron::resource_generator

#include "engine/renderer/resources/render_resource_set.h"

namespace kelvaron {

void RenderResourceSet::register_external(IdString32 name, RenderResource* r)
{
	Resource entry;
	entry.resource = r;
	auto* it = _resources.find(name);
	if (it != _resources.end()) {
		it->second = entry;
		return;
	}
	_resources.insert(name, entry);
	_resources.sort();
}

RenderResource* RenderResourceSet::resource(IdString32 name) const
{
	const auto* it = _resources.find(name);
	KV_ASSERT_TEXT(it != _resources.end(), "_resources.has(name)", "Resource set does not contain the resource named %s",
	               name.to_id_hex());
	return it != _resources.end() ? it->second.resource : nullptr;
}

}  // namespace kelvaron

#include "application/world/world_render_interface.h"

#include "application/rendering/render_interface.h"

namespace kelvaron {

WorldRenderInterface::WorldRenderInterface(Allocator& a, bool enabled)
    : _ri(nullptr), _enabled(enabled), _sri{nullptr}, _rso_handle(0), _free_rso_handles(a), _num_registered(0)
{
}

WorldRenderInterface::~WorldRenderInterface() {}

void WorldRenderInterface::set_render_interface(RenderInterface* ri)
{
	_ri = ri;
	_enabled = _enabled && ri && ri->rendering();
}

WorldRenderInterface::Handle WorldRenderInterface::new_rso_handle()
{
	CriticalSectionHolder hold(_free_rso_cs);
	if (!_free_rso_handles.empty()) {
		Handle h = _free_rso_handles.back();
		_free_rso_handles.pop_back();
		return h;
	}
	return _rso_handle++;
}

void WorldRenderInterface::release_rso_handle(Handle handle)
{
	CriticalSectionHolder hold(_free_rso_cs);
	_free_rso_handles.push_back(handle);
}

void WorldRenderInterface::create(RenderStateObject& o)
{
	if (o.render_handle != RenderStateObject::NOT_INITIALIZED)
		return;
	o.render_handle = new_rso_handle();
	o.sri = &_sri;
	++_num_registered;
}

void WorldRenderInterface::destroy(RenderStateObject& o)
{
	if (o.render_handle == RenderStateObject::NOT_INITIALIZED)
		return;
	--_num_registered;
}

}  // namespace kelvaron

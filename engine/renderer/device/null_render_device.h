#pragma once
// A render device with no GPU: it opens, takes commands and resources and does
// nothing with them. The context pool and the render-target registry work.

#include "engine/renderer/device/render_device.h"

namespace kelvaron {

class NullRenderDevice : public RenderDevice {
public:
	bool open(RenderDeviceSettings*) override { return true; }
	void present(SwapChainHandle) override {}
	void dispatch(unsigned, RenderContext**) override {}
	// There are none: callers of a null device record no resources.
	RenderResourceContext* new_resource_context() override { return nullptr; }
	void release_resource_context(RenderResourceContext*) override {}
	void dispatch(unsigned, RenderResourceContext**) override {}
};

}  // namespace kelvaron

#pragma once
// What the console render device is opened with: the settings of its GPU heaps
// and the size of the display.

#include "engine/renderer/device/render_device_settings.h"
#include "foundation/config/const_config.h"

namespace kelvaron {

struct GNMRenderDeviceSettings : RenderDeviceSettings {
	ConstConfigItem gnm_memory;  // "garlic_size" and "onion_size" in MiB; empty for the defaults
	unsigned width = 1920;
	unsigned height = 1080;
};

}  // namespace kelvaron

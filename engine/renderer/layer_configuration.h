#pragma once
// A layer configuration as recording sees it: its position among all
// configurations, which selects the per-configuration entries of shader passes.
// The layers themselves come with the layer manager.

namespace kelvaron {

struct LayerConfiguration {
	unsigned layer_config_index = 0;
};

}  // namespace kelvaron

#include "application/network/network.h"

namespace kelvaron {

Network::Network(ConstConfigItem settings_root)
    : _reliable_send_buffer_size(settings_root["network"]["reliable_send_buffer_size"] || 0),
      _reliable_receive_buffer_size(settings_root["network"]["reliable_receive_buffer_size"] || 0)
{
}

Network::~Network() {}

}  // namespace kelvaron

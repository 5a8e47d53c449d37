#pragma once
// The network service: transports, lobbies and game sessions are made through
// it. This form reads its buffer sizes from the settings and opens nothing.

#include "foundation/config/const_config.h"

namespace kelvaron {

class Network {
public:
	explicit Network(ConstConfigItem settings_root);
	~Network();

	int reliable_send_buffer_size() const { return _reliable_send_buffer_size; }
	int reliable_receive_buffer_size() const { return _reliable_receive_buffer_size; }

	Network(const Network&) = delete;
	Network& operator=(const Network&) = delete;

private:
	int _reliable_send_buffer_size;
	int _reliable_receive_buffer_size;
};

}  // namespace kelvaron

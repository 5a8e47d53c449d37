#pragma once
// Stand-in for the console's voice library: ports joined into a graph, with
// no codec. A user's microphone port feeds the voice output ports it is
// connected to with opaque, fixed-size frames that a test speaks into it; the
// bytes written into a voice input port are kept for a test to take, as the
// headsets connected to it would play them. Everything is bookkeeping under
// one lock, with a hook that makes a chosen call fail.

#include <cstdint>

namespace platform::voice {

using UserId = int32_t;

constexpr uint32_t APPTYPE_GAME = 0x20000000u;
constexpr uint32_t VERSION_100 = 100;
constexpr uint32_t BITRATE_16000 = 16000;
constexpr uint32_t INVALID_PORT = 255;

// Every compressed frame has this many bytes (20 ms at 16 kbit/s).
constexpr uint32_t FRAME_SIZE = 40;
// What an output port buffers before its oldest frames are dropped, and what
// an input port takes before it is full.
constexpr uint32_t PORT_BUFFER_SIZE = 4096;
// Ports at most, of every type together.
constexpr unsigned MAX_PORTS = 64;

constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80EA0001u);
constexpr int ERROR_ARGUMENT_INVALID = static_cast<int>(0x80EA0002u);
constexpr int ERROR_PORT_INVALID = static_cast<int>(0x80EA0003u);
constexpr int ERROR_RESOURCE_INSUFFICIENT = static_cast<int>(0x80EA0004u);
constexpr int ERROR_STATE_INVALID = static_cast<int>(0x80EA0005u);

enum PortType : uint32_t {
	PORTTYPE_IN_DEVICE = 0,   // a user's microphone
	PORTTYPE_IN_VOICE = 1,    // compressed voice from a peer, played on the headsets
	PORTTYPE_OUT_VOICE = 2,   // compressed voice of the microphones, to send
	PORTTYPE_OUT_DEVICE = 3,  // a user's headset
};

constexpr uint32_t DEVICE_TYPE_MICROPHONE = 0;
constexpr uint32_t DEVICE_TYPE_HEADSET = 2;

struct InitParam {
	uint32_t app_type;
	void* event_callback;
	void* user_data;
};

struct StartParam {
	void* container;
	uint32_t memory_size;
};

struct PortParam {
	PortType port_type;
	uint16_t threshold;
	bool muted;
	float volume;
	// Voice ports.
	uint32_t bitrate;
	// Device ports.
	UserId user_id;
	uint32_t device_type;
	uint32_t device_index;
};

struct PortInfo {
	PortType port_type;
	uint32_t frame_size;
	// Output ports: bytes ready to read; input ports: free space.
	uint32_t byte_count;
};

int init(const InitParam* param, uint32_t version);
int end();
int start(const StartParam* param);
int stop();
int create_port(uint32_t* port, const PortParam* param);
int delete_port(uint32_t port);
int connect_iport_to_oport(uint32_t in_port, uint32_t out_port);
int get_port_info(uint32_t port, PortInfo* info);
// Reads whole frames, at most *size bytes; *size becomes the bytes read.
int read_from_oport(uint32_t port, void* data, uint32_t* size);
// Takes at most the port's free space; *size becomes the bytes taken.
int write_to_iport(uint32_t port, const void* data, uint32_t* size);
int set_volume(uint32_t port, float volume);

// Test hooks.
void reset();
bool is_started();
// The next call whose name equals `call` ("init", "start", "create_port",
// "delete_port", "connect_iport_to_oport", "get_port_info", "read_from_oport",
// "write_to_iport", "set_volume") returns `code`.
void inject_failure(const char* call, int code);
// Frames of FRAME_SIZE bytes, each filled with `tag`, into the user's
// microphone: every voice output port it is connected to gets them. False
// when the user has no microphone port.
bool speak(UserId user, unsigned frames, uint8_t tag);
// The bytes written into an input port since the last call, which takes them.
unsigned take_written(uint32_t port, char* out, unsigned size);
// Ports that exist, and the device port of a user and device type (255 for none).
unsigned num_ports();
uint32_t device_port(UserId user, uint32_t device_type);
// Whether an input port is connected to an output port.
bool connected(uint32_t in_port, uint32_t out_port);
// The last volume set on a port.
float volume(uint32_t port);

}  // namespace platform::voice

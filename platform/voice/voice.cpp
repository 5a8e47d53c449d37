/*
 * Models voice ports as a table of slots plus a list of input-to-output connections, all guarded
 * by one mutex. Spoken frames go from a user's microphone port along its connections into the
 * buffers of voice output ports, where read_from_oport drains them. The other direction is
 * separate: write_to_iport fills a voice input port's own buffer and take_written empties it.
 * Library calls go through an injected-failure check and need init first, while the test hooks
 * skip both.
 */
#include "platform/voice/voice.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace platform::voice {

namespace voice_internal {

struct Port {
	bool used = false;
	PortParam param{};
	float volume = 0.0f;
	// For a voice output port, bytes spoken and not yet read; for a voice input port, bytes
	// written and not yet taken. Device ports leave it empty.
	SystemVector<char> buffer;
};

std::mutex _lock;
fault::InjectedFailure _failures;
bool _initialized = false;
// Only recorded for is_started: creating, connecting, reading and writing ports work without it.
bool _started = false;
Port _ports[MAX_PORTS];
// Input port, output port.
SystemVector<std::pair<uint32_t, uint32_t>> _connections;

// Call with the lock held and use the result only while holding it, since the slot can be cleared
// or reused afterwards. Null for a free slot and for numbers from 64 up, INVALID_PORT included.
Port* find(uint32_t port)
{
	return port < MAX_PORTS && _ports[port].used ? &_ports[port] : nullptr;
}

bool valid_type(PortType t) { return t <= PORTTYPE_OUT_DEVICE; }

bool is_input(PortType t) { return t == PORTTYPE_IN_DEVICE || t == PORTTYPE_IN_VOICE; }

// Under the lock: the failure injected for `call`, else ERROR_NOT_INITIALIZED
// before init, else 0.
int refused(const char* call)
{
	if (int code = _failures.take(call))
		return code;
	return _initialized ? 0 : ERROR_NOT_INITIALIZED;
}

}  // namespace voice_internal

using namespace voice_internal;

int init(const InitParam* param, uint32_t version)
{
	// Checked directly, as refused would answer ERROR_NOT_INITIALIZED to the very call that
	// initializes.
	if (int code = _failures.take("init"))
		return code;
	std::lock_guard<std::mutex> hold(_lock);
	if (!param || param->app_type != APPTYPE_GAME || version != VERSION_100)
		return ERROR_ARGUMENT_INVALID;
	if (_initialized)
		return ERROR_STATE_INVALID;
	_initialized = true;
	return 0;
}

int end()
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int code = refused("end"))
		return code;
	// Frees every port, so numbers handed out earlier become invalid. Injected failures stay
	// pending; only reset clears them.
	for (Port& p : _ports)
		p = Port();
	_connections.clear();
	_initialized = false;
	_started = false;
	return 0;
}

int start(const StartParam* param)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int code = refused("start"))
		return code;
	if (!param || !param->container || param->memory_size == 0)
		return ERROR_ARGUMENT_INVALID;
	_started = true;
	return 0;
}

int stop()
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int code = refused("stop"))
		return code;
	_started = false;
	return 0;
}

int create_port(uint32_t* port, const PortParam* param)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int code = refused("create_port"))
		return code;
	if (!port || !param || !valid_type(param->port_type))
		return ERROR_ARGUMENT_INVALID;
	// The lowest free slot wins: with 0 to 5 in use, deleting 3 makes the next port 3 again.
	for (uint32_t i = 0; i < MAX_PORTS; ++i) {
		if (_ports[i].used)
			continue;
		_ports[i].used = true;
		_ports[i].param = *param;
		_ports[i].volume = param->volume;
		_ports[i].buffer.clear();
		*port = i;
		return 0;
	}
	return ERROR_RESOURCE_INSUFFICIENT;
}

int delete_port(uint32_t port)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int code = refused("delete_port"))
		return code;
	Port* p = find(port);
	if (!p)
		return ERROR_PORT_INVALID;
	*p = Port();
	// Without this, a later port given the same number would inherit the old connections.
	_connections.erase(std::remove_if(_connections.begin(), _connections.end(),
	                                  [&](const std::pair<uint32_t, uint32_t>& c) {
		                                  return c.first == port || c.second == port;
	                                  }),
	                   _connections.end());
	return 0;
}

int connect_iport_to_oport(uint32_t in_port, uint32_t out_port)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int code = refused("connect_iport_to_oport"))
		return code;
	Port* in = find(in_port);
	Port* out = find(out_port);
	if (!in || !out || !is_input(in->param.port_type) || is_input(out->param.port_type))
		return ERROR_PORT_INVALID;
	std::pair<uint32_t, uint32_t> c(in_port, out_port);
	// Connecting twice succeeds but is stored once; a second entry would make speak deliver each
	// frame twice.
	if (std::find(_connections.begin(), _connections.end(), c) == _connections.end())
		_connections.push_back(c);
	return 0;
}

int get_port_info(uint32_t port, PortInfo* info)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int code = refused("get_port_info"))
		return code;
	Port* p = find(port);
	// A bad port is reported ahead of a null info.
	if (!p || !info)
		return p ? ERROR_ARGUMENT_INVALID : ERROR_PORT_INVALID;
	info->port_type = p->param.port_type;
	info->frame_size = FRAME_SIZE;
	uint32_t held = static_cast<uint32_t>(p->buffer.size());
	// Free space for a voice input port, bytes held for the other types: after 40 bytes are
	// written, 4096 - 40 = 4056. The subtraction can't wrap because write_to_iport stops at the
	// limit.
	info->byte_count = p->param.port_type == PORTTYPE_IN_VOICE ? PORT_BUFFER_SIZE - held : held;
	return 0;
}

int read_from_oport(uint32_t port, void* data, uint32_t* size)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int code = refused("read_from_oport"))
		return code;
	Port* p = find(port);
	if (!p || p->param.port_type != PORTTYPE_OUT_VOICE)
		return ERROR_PORT_INVALID;
	if (!data || !size)
		return ERROR_ARGUMENT_INVALID;
	uint32_t n = std::min<uint32_t>(*size, static_cast<uint32_t>(p->buffer.size()));
	// Rounds down to whole frames: with 120 bytes held and room for 100, 100 - 20 = 80 are read
	// and 40 stay. Room for less than one frame reads 0 and still succeeds.
	n -= n % FRAME_SIZE;
	if (n > 0)
		memcpy(data, p->buffer.data(), n);
	p->buffer.erase(p->buffer.begin(), p->buffer.begin() + n);
	*size = n;
	return 0;
}

int write_to_iport(uint32_t port, const void* data, uint32_t* size)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int code = refused("write_to_iport"))
		return code;
	Port* p = find(port);
	if (!p || p->param.port_type != PORTTYPE_IN_VOICE)
		return ERROR_PORT_INVALID;
	if (!data || !size)
		return ERROR_ARGUMENT_INVALID;
	// A write can be cut short, even inside a frame: with 4090 bytes held, 6 of 40 are taken. A
	// full port takes 0 and still returns success, so callers must check *size.
	uint32_t n = std::min<uint32_t>(*size, PORT_BUFFER_SIZE - static_cast<uint32_t>(p->buffer.size()));
	const char* bytes = static_cast<const char*>(data);
	p->buffer.insert(p->buffer.end(), bytes, bytes + n);
	*size = n;
	return 0;
}

int set_volume(uint32_t port, float volume)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int code = refused("set_volume"))
		return code;
	Port* p = find(port);
	if (!p)
		return ERROR_PORT_INVALID;
	p->volume = volume;
	return 0;
}

void reset()
{
	// Unlike end, works in any state and can't be made to fail by an injected code.
	std::lock_guard<std::mutex> hold(_lock);
	for (Port& p : _ports)
		p = Port();
	_connections.clear();
	_initialized = false;
	_started = false;
	_failures.clear();
}

bool is_started()
{
	std::lock_guard<std::mutex> hold(_lock);
	return _started;
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

bool speak(UserId user, unsigned frames, uint8_t tag)
{
	std::lock_guard<std::mutex> hold(_lock);
	for (uint32_t i = 0; i < MAX_PORTS; ++i) {
		const Port& mic = _ports[i];
		// The used test matters because a cleared slot reads as the microphone of user 0: its
		// type, user and device type are all zero.
		if (!mic.used || mic.param.port_type != PORTTYPE_IN_DEVICE || mic.param.user_id != user ||
		    mic.param.device_type != DEVICE_TYPE_MICROPHONE)
			continue;
		for (const std::pair<uint32_t, uint32_t>& c : _connections) {
			// The output slot needs no used test, as connections never outlive their ports.
			if (c.first != i || _ports[c.second].param.port_type != PORTTYPE_OUT_VOICE)
				continue;
			SystemVector<char>& b = _ports[c.second].buffer;
			b.insert(b.end(), static_cast<size_t>(frames) * FRAME_SIZE, static_cast<char>(tag));
			// A port nobody reads keeps its newest frames.
			if (b.size() > PORT_BUFFER_SIZE)
				b.erase(b.begin(), b.begin() + static_cast<long>(b.size() - PORT_BUFFER_SIZE));
		}
		// Only the user's first microphone port speaks. The result is true even when it has no
		// connections and the frames go nowhere.
		return true;
	}
	return false;
}

unsigned take_written(uint32_t port, char* out, unsigned size)
{
	std::lock_guard<std::mutex> hold(_lock);
	Port* p = find(port);
	if (!p || p->param.port_type != PORTTYPE_IN_VOICE)
		return 0;
	// Not rounded to frames, unlike read_from_oport: any number of bytes can be taken, and the
	// rest waits for the next call.
	unsigned n = std::min<unsigned>(size, static_cast<unsigned>(p->buffer.size()));
	if (n > 0)
		memcpy(out, p->buffer.data(), n);
	p->buffer.erase(p->buffer.begin(), p->buffer.begin() + n);
	return n;
}

unsigned num_ports()
{
	std::lock_guard<std::mutex> hold(_lock);
	unsigned n = 0;
	for (const Port& p : _ports)
		n += p.used ? 1 : 0;
	return n;
}

uint32_t device_port(UserId user, uint32_t device_type)
{
	std::lock_guard<std::mutex> hold(_lock);
	for (uint32_t i = 0; i < MAX_PORTS; ++i) {
		const Port& p = _ports[i];
		bool device = p.param.port_type == PORTTYPE_IN_DEVICE || p.param.port_type == PORTTYPE_OUT_DEVICE;
		if (p.used && device && p.param.user_id == user && p.param.device_type == device_type)
			return i;
	}
	return INVALID_PORT;
}

bool connected(uint32_t in_port, uint32_t out_port)
{
	std::lock_guard<std::mutex> hold(_lock);
	return std::find(_connections.begin(), _connections.end(), std::make_pair(in_port, out_port)) !=
	       _connections.end();
}

float volume(uint32_t port)
{
	std::lock_guard<std::mutex> hold(_lock);
	Port* p = find(port);
	// A missing port reads as 0, the same as a port whose volume is 0.
	return p ? p->volume : 0.0f;
}

}  // namespace platform::voice

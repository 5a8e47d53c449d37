#pragma once
// The kit's visual-debugger connection. There is no visual debugger to speak
// to here: a connection is a TCP connection to the named host and port, made
// within the time-out, over which nothing is sent. It only reaches loopback
// addresses (127.0.0.0/8, ::1, or a name that resolves to one): the tools it
// stands for run on the developer's own machine. Camera updates are kept so
// that they can be read back.

#include "platform/physics/math.h"

#include <cstdint>

namespace platform::physics {

class Physics;
class Scene;

struct ConnectionFlag {
	enum Enum : uint32_t { DEBUG = 0x1, PROFILE = 0x2, MEMORY = 0x4 };
};
using ConnectionFlags = uint32_t;

class PvdConnection {
public:
	// Closes the connection.
	void release();
	bool is_connected() const { return _socket >= 0; }

	explicit PvdConnection(int socket) : _socket(socket) {}
	~PvdConnection();

private:
	int _socket;
};

class PvdConnectionManager {
public:
	explicit PvdConnectionManager(Physics& physics) : _physics(physics) {}
	~PvdConnectionManager();
	bool is_connected() const { return _connection != nullptr; }
	PvdConnection* connection() const { return _connection; }
	void disconnect();

	// Kit-internal.
	void connected(PvdConnection* connection);

private:
	Physics& _physics;
	PvdConnection* _connection = nullptr;
};

class VisualDebugger {
public:
	// Closes the connection the physics object's manager holds.
	void disconnect();
	// The connection that shows `scene`, or null when none is open.
	PvdConnection* get_pvd_connection(const Scene& scene);
	void update_camera(const char* name, const Vec3& origin, const Vec3& up, const Vec3& target);

	// The last camera given: false when none was.
	bool last_camera(char* name, uint32_t name_size, Vec3& origin, Vec3& up, Vec3& target) const;

	explicit VisualDebugger(Physics& physics) : _physics(physics) {}

private:
	Physics& _physics;
	char _camera_name[64] = {};
	Vec3 _camera_origin, _camera_up, _camera_target;
	bool _has_camera = false;
};

namespace visual_debugger_ext {
// Connects the manager to host:port within timeout_ms, replacing any
// connection it had. Null, with a debug warning, when the host is not a
// loopback address or nothing accepts the connection in time.
PvdConnection* create_connection(PvdConnectionManager& manager, const char* host, int port, uint32_t timeout_ms,
                                 ConnectionFlags flags);
}  // namespace visual_debugger_ext

}  // namespace platform::physics

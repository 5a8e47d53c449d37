/*
 * Connects to a visual debugger on the same machine over TCP and keeps the last camera set for it.
 * create_connection checks the address, opens the socket within a time limit and hands the new
 * PvdConnection to the PvdConnectionManager, which owns it from then on and holds at most one.
 * Closing runs the other way: disconnect() releases the connection, whose destructor closes the
 * socket.
 */
#include "platform/physics/visual_debugger.h"

#include "platform/physics/kit_support.h"
#include "platform/physics/physics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::physics {

namespace visual_debugger_internal {

// Takes the whole 127 block for IPv4, and for IPv6 the loopback address or a mapped IPv4 address
// whose first byte, s6_addr[12], is 127.
bool is_loopback(const sockaddr* address)
{
	if (address->sa_family == AF_INET) {
		uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
		return (a >> 24) == 127;
	}
	if (address->sa_family == AF_INET6) {
		const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
		if (IN6_IS_ADDR_LOOPBACK(&a))
			return true;
		return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
	}
	return false;
}

// A connected socket, or -1 when the address does not accept within the time.
int connect_within(const addrinfo& address, uint32_t timeout_ms)
{
	// Non-blocking, so that connect() returns at once and poll() can limit the wait. The socket is
	// handed back in this mode, and its users have to expect calls that would block.
	int s = socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (s < 0)
		return -1;
	if (connect(s, address.ai_addr, address.ai_addrlen) == 0)
		return s;
	if (errno == EINPROGRESS) {
		pollfd p{s, POLLOUT, 0};
		int error = 0;
		socklen_t length = sizeof(error);
		// A refused connection makes the socket writable too, so SO_ERROR decides whether it
		// succeeded. A timeout or an interrupted poll() counts as failure.
		if (poll(&p, 1, int(timeout_ms)) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
			return s;
	}
	close(s);
	return -1;
}

}  // namespace visual_debugger_internal

PvdConnection::~PvdConnection()
{
	if (_socket >= 0)
		close(_socket);
}

void PvdConnection::release() { detail::destroy(this); }

PvdConnectionManager::~PvdConnectionManager() { disconnect(); }

// Clearing the pointer makes a second call harmless, which the destructor relies on after an
// explicit disconnect.
void PvdConnectionManager::disconnect()
{
	if (_connection)
		_connection->release();
	_connection = nullptr;
}

// Takes ownership and releases the connection held before, so the argument must not be that same
// one.
void PvdConnectionManager::connected(PvdConnection* connection)
{
	disconnect();
	_connection = connection;
}

void VisualDebugger::disconnect() { _physics.get_pvd_connection_manager()->disconnect(); }

PvdConnection* VisualDebugger::get_pvd_connection(const Scene&)
{
	PvdConnectionManager* manager = _physics.get_pvd_connection_manager();
	return manager->is_connected() ? manager->connection() : nullptr;
}

void VisualDebugger::update_camera(const char* name, const Vec3& origin, const Vec3& up, const Vec3& target)
{
	// A longer name is cut to fit and still terminated; a null name is stored as empty.
	snprintf(_camera_name, sizeof(_camera_name), "%s", name ? name : "");
	_camera_origin = origin;
	_camera_up = up;
	_camera_target = target;
	_has_camera = true;
}

// Returns false and leaves the outputs alone until a camera has been set. The name is optional and
// is cut to name_size.
bool VisualDebugger::last_camera(char* name, uint32_t name_size, Vec3& origin, Vec3& up, Vec3& target) const
{
	if (!_has_camera)
		return false;
	if (name && name_size)
		snprintf(name, name_size, "%s", _camera_name);
	origin = _camera_origin;
	up = _camera_up;
	target = _camera_target;
	return true;
}

namespace visual_debugger_ext {

PvdConnection* create_connection(PvdConnectionManager& manager, const char* host, int port, uint32_t timeout_ms,
                                 ConnectionFlags)
{
	using namespace visual_debugger_internal;
	if (!host || port <= 0 || port > 65535) {
		KV_PHYSICS_REPORT(ErrorCode::DEBUG_WARNING, "visual debugger: no host or port to connect to");
		return nullptr;
	}
	// Only numeric addresses are taken (and "localhost"): a name would be
	// looked up over the network.
	const char* numeric = strcmp(host, "localhost") == 0 ? "127.0.0.1" : host;
	char service[8];
	snprintf(service, sizeof(service), "%d", port);
	addrinfo hints{};
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
	addrinfo* found = nullptr;
	if (getaddrinfo(numeric, service, &hints, &found) != 0 || !found) {
		KV_PHYSICS_REPORT(ErrorCode::DEBUG_WARNING, "visual debugger: \"%s\" is not a numeric address", host);
		return nullptr;
	}
	int s = -1;
	bool loopback = false;
	// Stops at the first address that accepts. The time limit applies to each address, so several
	// can add up to a longer wait.
	for (addrinfo* a = found; a && s < 0; a = a->ai_next) {
		if (!is_loopback(a->ai_addr))
			continue;
		// Remembered separately from s, so that a refused address and a silent port are reported
		// differently.
		loopback = true;
		s = connect_within(*a, timeout_ms);
	}
	freeaddrinfo(found);
	if (!loopback) {
		KV_PHYSICS_REPORT(ErrorCode::DEBUG_WARNING, "visual debugger: %s is not a loopback address", host);
		return nullptr;
	}
	if (s < 0) {
		KV_PHYSICS_REPORT(ErrorCode::DEBUG_WARNING, "visual debugger: nothing accepts a connection at %s:%d", host, port);
		return nullptr;
	}
	PvdConnection* connection = detail::make<PvdConnection>("PvdConnection", s);
	// Until the connection object exists nothing else owns the socket, so it is closed here.
	if (!connection) {
		close(s);
		return nullptr;
	}
	// Any earlier connection ends here. The returned pointer is only borrowed and is good until
	// the manager disconnects.
	manager.connected(connection);
	return connection;
}

}  // namespace visual_debugger_ext

}  // namespace platform::physics

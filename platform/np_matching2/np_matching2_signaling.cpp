/*
 * Keeps the table of peer connections, keyed by context, room and member. The setter and the
 * forget functions change it as members come and go, and signaling_get_connection_status answers
 * from it. One mutex guards each access to the map. Addresses and ports are stored in host order
 * and leave in network order.
 */
#include "platform/np_matching2/np_matching2_signaling.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"

#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <tuple>

namespace platform::np_matching2 {

namespace np_matching2_signaling_internal {

struct Connection {
	int status;
	uint32_t address;
	uint16_t port;
};

using Key = std::tuple<ContextId, RoomId, RoomMemberId>;
using Connections = std::map<Key, Connection, std::less<Key>, SystemAllocator<std::pair<const Key, Connection>>>;

std::mutex _lock;
fault::InjectedFailure _failures;

// Built on first use, so it does not depend on the order of static initialisation. Callers hold
// _lock while they use the reference.
Connections& connections()
{
	static Connections c;
	return c;
}

}  // namespace np_matching2_signaling_internal

using namespace np_matching2_signaling_internal;

int signaling_get_connection_status(ContextId context, RoomId room, RoomMemberId member, int* status,
                                    uint32_t* address, uint16_t* port)
{
	if (int r = _failures.take("signaling_get_connection_status"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	auto it = connections().find(Key{context, room, member});
	if (it == connections().end())
		return ERROR_SIGNALING_NOT_FOUND;
	if (status)
		*status = it->second.status;
	// An entry that is not active reports its status with a zero address and port. For an active
	// one, a stored 0x7F000001 comes out as the bytes 127, 0, 0, 1.
	const bool active = it->second.status == SIGNALING_CONN_STATUS_ACTIVE;
	if (address)
		*address = active ? htonl(it->second.address) : 0;
	if (port)
		*port = active ? htons(it->second.port) : 0;
	return 0;
}

void set_signaling_connection(ContextId context, RoomId room, RoomMemberId member, int status, uint32_t address,
                              uint16_t port)
{
	std::lock_guard<std::mutex> hold(_lock);
	// Both conditions are needed: an inactive peer with a known address stays in the table.
	if (status == SIGNALING_CONN_STATUS_INACTIVE && address == 0) {
		connections().erase(Key{context, room, member});
		return;
	}
	connections()[Key{context, room, member}] = Connection{status, address, port};
}

void clear_signaling_connections()
{
	std::lock_guard<std::mutex> hold(_lock);
	connections().clear();
	_failures.clear();
}

void inject_signaling_failure(const char* call, int code) { _failures.set(call, code); }

}  // namespace platform::np_matching2

namespace platform::np_matching2 {

void forget_signaling_room(ContextId context, RoomId room)
{
	std::lock_guard<std::mutex> hold(_lock);
	// erase returns the next position, so the loop steps forward itself only past entries it
	// keeps.
	for (auto it = connections().begin(); it != connections().end();) {
		if (std::get<0>(it->first) == context && std::get<1>(it->first) == room)
			it = connections().erase(it);
		else
			++it;
	}
}

void forget_signaling_context(ContextId context)
{
	std::lock_guard<std::mutex> hold(_lock);
	for (auto it = connections().begin(); it != connections().end();) {
		if (std::get<0>(it->first) == context)
			it = connections().erase(it);
		else
			++it;
	}
}

}  // namespace platform::np_matching2

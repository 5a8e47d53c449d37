#pragma once
// The room browser: finds open rooms in every world of the matching server
// that pass up to 16 integer filters, or the rooms one player is in, and
// keeps them as Room records. The client hands it the world list and the
// answers to its requests and starts a waiting refresh from its update.

#include "foundation/collection/array.h"
#include "foundation/memory/trace_allocator.h"
#include "platform/np_matching2/np_matching2.h"
#include "ps4/ps4_psn/psn/i_psn_client.h"

#include <cstdint>

namespace kelvaron {

class PsnRoomBrowser {
public:
	using Room = IPsnClient::Room;
	static constexpr unsigned MAX_FILTERS = 16;

	explicit PsnRoomBrowser(platform::np_matching2::ContextId context_id);
	~PsnRoomBrowser();

	unsigned num_filters() const { return _num_filters; }
	bool has_np_id_filter() const { return _np_id_filter != nullptr; }
	void clear_filters();
	void set_np_id_filter(const platform::np::NpId* np_id);
	void add_filter(int key, unsigned value, uint8_t op);
	void refresh() { _waiting_to_refresh = true; }
	bool is_refreshing() const { return _refreshing || _waiting_to_refresh; }
	int last_error() const { return _last_error; }
	int num_rooms() const { return static_cast<int>(_rooms.size()); }
	Room room(int i) const;
	const char* room_data(int i, const char* key) const;
	unsigned room_int_data(int i, int key) const;

	void set_world_list(const Array<platform::np_matching2::World>* worlds);
	void refresh_if_waiting();
	void request_callback(platform::np_matching2::RequestId request, platform::np_matching2::Event event, int error,
	                      const void* data);

	PsnRoomBrowser(const PsnRoomBrowser&) = delete;
	PsnRoomBrowser& operator=(const PsnRoomBrowser&) = delete;

private:
	void internal_refresh(platform::np_matching2::WorldId world_id);
	void end_refresh(int error);
	void add_rooms(const platform::np_matching2::RoomDataExternal* rooms, unsigned num);
	const char* filter_name() const;

	platform::np_matching2::ContextId _context_id;
	TraceAllocator _allocator;
	Array<Room> _rooms;
	unsigned _room_idx = 0;
	bool _refreshing = false;
	bool _waiting_to_refresh = false;
	platform::np_matching2::RequestId _request_id = 0;
	const Array<platform::np_matching2::World>* _worlds = nullptr;
	unsigned _current_world_idx = 0;
	platform::np_matching2::IntSearchFilter _filters[MAX_FILTERS] = {};
	unsigned _num_filters = 0;
	platform::np::NpId* _np_id_filter = nullptr;
	int _last_error = 0;
};

}  // namespace kelvaron

#pragma once
// What the voice chat's parts share: the member events its update reports,
// with the sound an added member's voice plays as, and the count of clients
// that want the microphone sent.

#include "application/network/network_types.h"
#include "application/zozazed/zozazed.h"
#include "foundation/collection/callback.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class ZozazedWorldInterface;

namespace psn {

using VoipRoomId = uint64_t;

enum VoipCallbackType { ROOM_MEMBER_ADDED = 0, ROOM_MEMBER_REMOVED = 1, NUM_VOIP_CALLBACKS = 2 };

constexpr zozazed::SourceId NO_VOIP_SOURCE = 0xFFFFFFFFu;

// The event, and for an added member the callback's answer: the world, event
// and source its voice is announced with.
struct VoipCallbackData {
	VoipCallbackType type;
	PeerId peer;
	VoipRoomId room;
	ZozazedWorldInterface* world;
	IdString32 event;
	zozazed::SourceId source;
};

// Made with a function of VoipCallbackFunction's type.
using VoipCallback = SizedCallback<24>;
using VoipCallbackFunction = void (*)(void* data, VoipCallbackData& event);

inline void call_voip_callback(VoipCallback& callback, VoipCallbackData& event)
{
	if (callback.exists())
		callback.function<VoipCallbackFunction>()(callback.data(), event);
}

class RecordSwitch {
public:
	void add() { ++_users; }
	void remove()
	{
		if (_users > 0)
			--_users;
	}
	bool is_recording() const { return _users > 0; }

private:
	uint32_t _users = 0;
};

}  // namespace psn
}  // namespace kelvaron

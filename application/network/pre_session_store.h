#pragma once
// What a peer-to-peer session keeps of a sender outside its peer list, to
// read once a peer list names the sender: each message with the packet that
// carried it, up to a number of bytes per sender, for TIMEOUT seconds. The
// live session and the replay of its network dump keep it alike.

#include "application/network/network_types.h"
#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"

namespace kelvaron {

class Allocator;

class PreSessionStore {
public:
	static constexpr float TIMEOUT = 30.0f;
	// What each message costs beside its bytes.
	static constexpr unsigned MESSAGE_OVERHEAD = 8;

	explicit PreSessionStore(Allocator& a);
	~PreSessionStore();
	PreSessionStore(const PreSessionStore&) = delete;
	PreSessionStore& operator=(const PreSessionStore&) = delete;

	// Keeps the message; false, keeping nothing of it, when the sender's
	// `capacity` bytes have no room left for it. The sender's time starts
	// with its first message.
	bool store(PeerId sender, unsigned packet, const char* data, unsigned size, unsigned capacity, float now);
	// Forgets the sender's messages and hands them, in the order kept, to
	// read(packet, data, size), which returns false to stop. What reading
	// them keeps again of the sender is kept anew.
	template <class F>
	void take(PeerId sender, F read)
	{
		Array<char>* bytes = release(sender);
		if (!bytes)
			return;
		unsigned at = 0, packet = 0, size = 0;
		while (next(*bytes, at, packet, size) && read(packet, bytes->begin() + at - size, size)) {
		}
		free(bytes);
	}
	// Forgets the messages of one sender whose time ran out by `now`: true,
	// and who it was, when there was one.
	bool drop_expired(float now, PeerId& sender);
	void clear();

private:
	struct Kept {
		Array<char>* bytes = nullptr;
		float timeout = 0.0f;
	};
	Array<char>* release(PeerId sender);
	// Moves `at` past the next message of `bytes`, whose packet and size it gives.
	static bool next(const Array<char>& bytes, unsigned& at, unsigned& packet, unsigned& size);
	void free(Array<char>* bytes);

	Allocator& _allocator;
	HashMap<PeerId, Kept> _kept;
};

}  // namespace kelvaron

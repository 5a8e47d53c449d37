/*
 * Packs what each sender sent into one byte array of consecutive records: packet, size, then the
 * message's bytes. The map owns the arrays until release() hands one to take(), which walks it
 * with next() and frees it. Because the sender is erased before its records are read, storing for
 * it during that walk starts a new array with a new timeout.
 */
#include "application/network/pre_session_store.h"

#include "foundation/memory/allocator.h"
#include "foundation/network/network_stream.h"

namespace kelvaron {

PreSessionStore::PreSessionStore(Allocator& a) : _allocator(a), _kept(a) {}

PreSessionStore::~PreSessionStore() { clear(); }

bool PreSessionStore::store(PeerId sender, unsigned packet, const char* data, unsigned size, unsigned capacity,
                            float now)
{
	if (!_kept.has(sender)) {
		Kept k;
		k.bytes = _allocator.make_new<Array<char>>(_allocator);
		k.bytes->reserve(capacity);
		k.timeout = now + TIMEOUT;
		_kept.insert(sender, k);
	}
	Array<char>& bytes = *_kept[sender].bytes;
	// The overhead counts against the capacity: with 60 of 100 bytes used, a message of 32 bytes
	// just fits.
	if (size + MESSAGE_OVERHEAD > capacity - bytes.size())
		return false;
	char header[MESSAGE_OVERHEAD];
	NetworkStream out(header, MESSAGE_OVERHEAD);
	pack<unsigned>(out, packet);
	pack<unsigned>(out, size);
	for (char c : header)
		bytes.push_back(c);
	for (unsigned i = 0; i < size; ++i)
		bytes.push_back(data[i]);
	return true;
}

bool PreSessionStore::drop_expired(float now, PeerId& sender)
{
	for (auto& entry : _kept) {
		if (entry.second.timeout > now)
			continue;
		// The key is copied out before the erase ends the entry's life. Returning at once avoids
		// iterating a changed map, so a caller repeats until false to drop every expired sender.
		sender = entry.first;
		free(entry.second.bytes);
		_kept.erase(sender);
		return true;
	}
	return false;
}

void PreSessionStore::clear()
{
	for (auto& entry : _kept)
		free(entry.second.bytes);
	_kept.clear();
}

Array<char>* PreSessionStore::release(PeerId sender)
{
	if (!_kept.has(sender))
		return nullptr;
	Array<char>* bytes = _kept[sender].bytes;
	_kept.erase(sender);
	return bytes;
}

bool PreSessionStore::next(const Array<char>& bytes, unsigned& at, unsigned& packet, unsigned& size)
{
	if (at + MESSAGE_OVERHEAD > bytes.size())
		return false;
	NetworkStream in(const_cast<char*>(bytes.begin()) + at, MESSAGE_OVERHEAD);
	unpack<unsigned>(in, packet);
	unpack<unsigned>(in, size);
	// `at` ends behind the message, whose bytes start at `at - size`: from 0, a message of 12
	// bytes gives 20 and data at 8.
	at += MESSAGE_OVERHEAD;
	if (size > bytes.size() - at)
		return false;
	at += size;
	return true;
}

void PreSessionStore::free(Array<char>* bytes) { _allocator.make_delete(bytes); }

}  // namespace kelvaron

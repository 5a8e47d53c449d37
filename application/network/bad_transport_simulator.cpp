/*
 * Decides for each outgoing packet whether it is dropped, queued or left to the transport, and
 * keeps the queued ones in a heap ordered by due time. The clock moves only in tick, which also
 * refills the bandwidth buckets and switches the loss phases. The transport then takes due packets
 * one by one, looking at the front and popping it after the send. Queued bytes are copies owned by
 * this object until they are popped.
 */
#include "application/network/bad_transport_simulator.h"

#include "application/network/token_bucket.h"
#include "foundation/memory/memory_globals.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

namespace bad_transport_simulator_internal {

// Bytes per second for a rate in kilobits per second.
float bytes_per_second(float kbps) { return kbps * 1000.0f / 8.0f; }

}  // namespace bad_transport_simulator_internal

using namespace bad_transport_simulator_internal;

BadTransportSimulator::BadTransportSimulator()
    : _num_settings(1), _upload_limiter(nullptr), _download_limiter(nullptr),
      _allocator("simulate_bad_transport", memory_globals::debug_allocator(), true), _random(0), _t(0.0f),
      _send_queue(_allocator)
{
	_settings[0] = Settings(DEFAULT_PEER);
}

BadTransportSimulator::~BadTransportSimulator()
{
	// The limiters, the packet copies and the queue's storage all come from _allocator, a member,
	// so they are given back before it is destroyed.
	delete_limiters();
	for (SendItem& item : _send_queue)
		_allocator.deallocate(item.data);
	_send_queue.reset();
}

void BadTransportSimulator::delete_limiters()
{
	_allocator.make_delete(_upload_limiter);
	_allocator.make_delete(_download_limiter);
	_upload_limiter = nullptr;
	_download_limiter = nullptr;
}

bool BadTransportSimulator::send_through_simulator(PeerId peer, const char* data, unsigned size, unsigned param1,
                                                   unsigned param2)
{
	const Settings& s = settings(peer);
	if (s.broken)
		return true;
	// No draw in a pass phase: the drops of a run depend on the phases.
	if (s.packet_loss_state && s.packet_loss >= _random.rand_float())
		return true;
	// A packet over the upload cap is dropped, not delayed. A duplicate is charged once, as the
	// draw comes later.
	if (_upload_limiter) {
		if (!_upload_limiter->can_consume(size))
			return true;
		_upload_limiter->consume(size);
	}
	const bool duplicated = _random.rand_float() <= s.packet_duplication;
	// With 0.1 to 0.3 seconds, a draw of 0.5 gives 0.2. The draw is made even when both bounds are
	// equal, so the latency settings do not shift the sequence of later draws.
	const float latency = s.latency_min + (s.latency_max - s.latency_min) * _random.rand_float();
	// A duplicated packet is queued even without latency, since returning false would send it only
	// once.
	if (latency == 0.0f && !duplicated)
		return false;
	enqueue(peer, latency, data, size, param1, param2);
	if (duplicated)
		enqueue(peer, latency, data, size, param1, param2);
	return true;
}

void BadTransportSimulator::enqueue(PeerId peer, float latency, const char* data, unsigned size, unsigned param1,
                                    unsigned param2)
{
	char* copy = static_cast<char*>(_allocator.allocate(size, 4));
	if (size)
		memcpy(copy, data, size);
	SendItem item;
	item.at = _t + latency;
	item.data = copy;
	item.size = size;
	item.peer = peer;
	item.param1 = param1;
	item.param2 = param2;
	// push_heap expects the new item at the end, behind a valid heap.
	_send_queue.push_back(item);
	std::push_heap(_send_queue.begin(), _send_queue.end());
}

bool BadTransportSimulator::dropped_by_simulator(PeerId, unsigned size)
{
	if (!_download_limiter)
		return false;
	// Only accepted datagrams use up the allowance.
	if (!_download_limiter->can_consume(size))
		return true;
	_download_limiter->consume(size);
	return false;
}

void BadTransportSimulator::tick(float dt)
{
	_t += dt;
	if (_upload_limiter)
		_upload_limiter->update(dt);
	if (_download_limiter)
		_download_limiter->update(dt);
	for (int i = 0; i < _num_settings; ++i) {
		Settings& s = _settings[i];
		s.time_to_pass_loss_switch -= dt;
		// With a loss of 2 s and a pass of 3 s set on fresh settings, the first tick of 0.1 s
		// takes the timer to -0.1, switches to passing and sets it to 3. The overshoot is not
		// carried over.
		if (s.time_to_pass_loss_switch < 0.0f) {
			s.packet_loss_state = !s.packet_loss_state;
			s.time_to_pass_loss_switch = s.packet_loss_state ? s.packet_loss_duration : s.packet_pass_duration;
		}
		// Alternating phases need both durations; otherwise the loss applies always.
		if (s.packet_pass_duration == 0.0f || s.packet_loss_duration == 0.0f)
			s.packet_loss_state = true;
	}
}

// Removes nothing: until pop_queued_data, repeated calls give the same packet unless an earlier
// one is queued. The caller must not free data, nor use it after the pop.
bool BadTransportSimulator::any_queued_data_to_send(PeerId& peer, char*& data, unsigned& size, unsigned* param1,
                                                    unsigned* param2)
{
	if (_send_queue.empty() || !(_t > _send_queue.front().at))
		return false;
	const SendItem& item = _send_queue.front();
	peer = item.peer;
	data = item.data;
	size = item.size;
	if (param1)
		*param1 = item.param1;
	if (param2)
		*param2 = item.param2;
	return true;
}

void BadTransportSimulator::pop_queued_data()
{
	if (_send_queue.empty())
		return;
	// Freed first, because pop_heap moves the front item to the back.
	_allocator.deallocate(_send_queue.front().data);
	std::pop_heap(_send_queue.begin(), _send_queue.end());
	_send_queue.pop_back();
}

BadTransportSimulator::Settings& BadTransportSimulator::write_settings(PeerId peer)
{
	for (int i = 0; i < _num_settings; ++i)
		if (_settings[i].peer == peer)
			return _settings[i];
	// Entries 2 to 15 move down to 1 to 14, and the new peer takes 15. Entry 0 stays, and
	// references returned earlier may now name another peer.
	if (_num_settings == static_cast<int>(MAX_PEER_SETTINGS)) {
		for (unsigned i = 1; i + 1 < MAX_PEER_SETTINGS; ++i)
			_settings[i] = _settings[i + 1];
		_num_settings = MAX_PEER_SETTINGS - 1;
	}
	_settings[_num_settings] = Settings(peer);
	return _settings[_num_settings++];
}

const BadTransportSimulator::Settings& BadTransportSimulator::settings(PeerId peer) const
{
	for (int i = 0; i < _num_settings; ++i)
		if (_settings[i].peer == peer)
			return _settings[i];
	return _settings[0];
}

void BadTransportSimulator::set_limits(float upload_kbps, float download_kbps)
{
	delete_limiters();
	const float up = bytes_per_second(upload_kbps);
	const float down = bytes_per_second(download_kbps);
	// 100 kbps gives 12500 bytes per second and a bucket of that size; 8 kbps gives 1000, with the
	// bucket held at 4096.
	_upload_limiter = _allocator.make_new<TokenBucket>(up, std::max(up, 4096.0f));
	_download_limiter = _allocator.make_new<TokenBucket>(down, std::max(down, 4096.0f));
}

}  // namespace kelvaron

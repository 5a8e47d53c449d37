/*
 * Forwards calls that name a peer to that peer's endpoint. Sending, received datagrams, connection
 * packets and ensure_endpoint create a missing endpoint, while queries and setters leave the table
 * alone and fall back to a default. Broken endpoints stay in the table but get no traffic until
 * they are collected or destroyed. Config, QoS, dump and unreliable source are held here and
 * handed to endpoints as they are made.
 */
#include "application/network/connection.h"

#include "application/network/endpoint.h"
#include "application/network/network_dump.h"
#include "application/network/network_log.h"
#include "application/network/qos.h"
#include "application/network/token_bucket.h"
#include "application/network/transport.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/thread/job_manager.h"

#include <atomic>
#include <cstring>
#include <new>

namespace kelvaron {

namespace connection_internal {

// Endpoint ids grow across the whole process and are never reused.
std::atomic<uint32_t> _endpoint_counter{0};

// The cast gives %llx the exact argument type it needs, whatever integer type PeerId is.
unsigned long long peer_number(PeerId p) { return static_cast<unsigned long long>(p); }

// Nothing frees the block by hand, so the allocator must be a temporary one that releases its
// memory when it goes out of scope.
Datagram* scratch_datagram(Allocator& a)
{
	void* p = a.allocate(sizeof(Datagram), 4);
	memset(p, 0, sizeof(Datagram));
	return static_cast<Datagram*>(p);
}

}  // namespace connection_internal

using namespace connection_internal;

IConnection* IConnection::make(ITransport& transport, JobManager& jobs, PeerId self, unsigned reliable_send_buffer_size,
                               unsigned reliable_receive_buffer_size, bool explicit_connections)
{
	// The transport and the job manager are kept as references, so both must outlive the
	// connection.
	return memory_globals::default_allocator().make_new<Connection>(transport, jobs, self, reliable_send_buffer_size,
	                                                                reliable_receive_buffer_size, explicit_connections);
}

void IConnection::destroy(IConnection* connection)
{
	if (!connection)
		return;
	// Must come before the delete, because it walks the endpoints that the destructor deletes.
	connection->flush_reliable();
	memory_globals::default_allocator().make_delete(connection);
}

Connection::Connection(ITransport& transport, JobManager& jobs, PeerId self, unsigned reliable_send_buffer_size,
                       unsigned reliable_receive_buffer_size, bool explicit_connections)
    : _allocator("connection", memory_globals::default_allocator(), true), _job_manager(jobs), _self_peer_id(self),
      _transport(transport), _endpoints(_allocator), _qos(nullptr), _reliable_send_buffer_size(reliable_send_buffer_size),
      _reliable_receive_buffer_size(reliable_receive_buffer_size), _unreliable_source(nullptr),
      _transmit_job("network_transmit"), _explicit_connections(explicit_connections), _dump_file(nullptr), _time(0.0f)
{
	_transmit_job.set_kernel(&Connection::transmit_kernel);
}

Connection::~Connection()
{
	// Endpoints go before the QoS, because they were handed a pointer to it.
	for (Endpoint* e : _endpoints)
		_allocator.make_delete(e);
	_endpoints.reset();
	_allocator.make_delete(_qos);
}

// --- The endpoint table ---

Endpoint* Connection::endpoint(PeerId peer)
{
	for (Endpoint* e : _endpoints)
		if (e->peer() == peer)
			return e;
	return nullptr;
}

Endpoint* Connection::do_create_endpoint(PeerId peer, const char* reason)
{
	if (network_log(NETWORK_LOG_WARNINGS))
		logging::info("Connection", "Creating endpoint %llx - %s", peer_number(peer), reason);
	// Asked before anything is registered, so a refusal leaves nothing to undo. Callers must
	// handle the null.
	if (!_transport.can_talk_to(peer)) {
		if (network_log(NETWORK_LOG_WARNINGS))
			logging::info("Connection", "Endpoint not created, transport layer cannot talk to peer.");
		return nullptr;
	}
	_transport.add(peer);
	// The QoS may still be null here; enable_qos hands it to existing endpoints later. The counter
	// is incremented first, so the first endpoint of the process gets id 1.
	Endpoint* e = _allocator.make_new<Endpoint>(_allocator, _self_peer_id, peer, _transport, _config, _qos,
	                                            _reliable_send_buffer_size, _reliable_receive_buffer_size,
	                                            ++_endpoint_counter);
	e->set_unreliable_source(_unreliable_source);
	e->set_dump_file(_dump_file);
	if (_dump_file) {
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		DynamicString name(ta);
		_transport.peer_name(peer, name);
		network::dump_endpoint_create(*_dump_file, peer, name.c_str());
	}
	_endpoints.push_back(e);
	if (_qos)
		_qos->add_peer(peer);
	return e;
}

// Takes the peer out of the table, the transport and the QoS before the endpoint is deleted. The
// caller's pointer is dead afterwards, and a loop over the table must allow for the removed entry.
void Connection::do_destroy_endpoint(Endpoint* e, const char* reason)
{
	const PeerId peer = e->peer();
	if (network_log(NETWORK_LOG_WARNINGS))
		logging::info("Connection", "Destroying endpoint %llx %s", peer_number(peer), reason);
	if (_dump_file)
		network::dump_endpoint_delete(*_dump_file, peer);
	_endpoints.erase(e);
	_transport.remove(peer);
	if (_qos)
		_qos->remove_peer(peer);
	_allocator.make_delete(e);
}

// Null only when the transport cannot talk to the peer.
Endpoint* Connection::endpoint_or_create(PeerId peer, const char* reason)
{
	if (Endpoint* e = endpoint(peer))
		return e;
	return do_create_endpoint(peer, reason);
}

EndpointId Connection::endpoint_id(PeerId peer)
{
	Endpoint* e = endpoint(peer);
	return e ? EndpointId{e->id()} : INVALID_ENDPOINT_ID;
}

OptionalPeerId Connection::peer_id(EndpointId id)
{
	// An id whose endpoint was destroyed finds nothing, even if the same peer has since got a new
	// endpoint, because that one has a new id.
	for (Endpoint* e : _endpoints)
		if (e->id() == id.id)
			return {true, e->peer()};
	return {false, 0};
}

void Connection::ensure_endpoint(PeerId peer) { endpoint_or_create(peer, "ensure_endpoint"); }

void Connection::endpoints(Array<PeerId>& out)
{
	// Appends to the array without clearing it first.
	for (Endpoint* e : _endpoints)
		out.push_back(e->peer());
}

void Connection::create_endpoint(PeerId remote)
{
	KV_ASSERT(_explicit_connections, "");
	KV_ASSERT(!has_endpoint(remote), "");
	// Repeats the asserted conditions, so the call does nothing wherever a failed assert does not
	// stop the program.
	if (!_explicit_connections || has_endpoint(remote))
		return;
	do_create_endpoint(remote, "explicit request");
}

void Connection::destroy_endpoint(PeerId remote)
{
	KV_ASSERT(_explicit_connections, "");
	KV_ASSERT(has_endpoint(remote), "");
	KV_ASSERT(!is_used(remote), "");
	Endpoint* e = endpoint(remote);
	// The used mark tested here is the one endpoint_garbage_result sets.
	if (!_explicit_connections || !e || e->is_used())
		return;
	do_destroy_endpoint(e, "- explicit request");
}

bool Connection::is_used(PeerId peer)
{
	Endpoint* e = endpoint(peer);
	return e && e->is_used();
}

bool Connection::is_broken(PeerId peer)
{
	Endpoint* e = endpoint(peer);
	return e && e->is_broken();
}

void Connection::set_broken(PeerId peer)
{
	// Only marks the endpoint. It leaves the table at a later collection that finds it unused, or
	// through destroy_endpoint.
	if (Endpoint* e = endpoint(peer))
		e->set_broken();
}

void Connection::set_timeout_enabled(PeerId peer, bool enabled)
{
	if (Endpoint* e = endpoint(peer)) {
		logging::info("Endpoint", "Setting timeout on socket");
		e->set_timeout_enabled(enabled);
	}
}

void Connection::set_unreliable_source(UnreliableSource* source)
{
	// Kept as well as passed on, so endpoints created later get the same source.
	_unreliable_source = source;
	for (Endpoint* e : _endpoints)
		e->set_unreliable_source(source);
}

void Connection::endpoint_garbage_result(const HashSet<PeerId>& used)
{
	for (Endpoint* e : _endpoints)
		e->set_used(used.has(e->peer()));
	// With explicit connections this call only refreshes the used marks; removal is left to
	// destroy_endpoint.
	if (_explicit_connections)
		return;
	// The index advances only past endpoints that stay, since a removal puts another entry in the
	// same place. With A, B, C and B collected, i stays 1 and C is looked at next.
	for (unsigned i = 0; i < _endpoints.size();) {
		Endpoint* e = _endpoints[i];
		if (e->is_used()) {
			++i;
			continue;
		}
		// Repeated on each pass that finds the endpoint unused. One that still has reliable data
		// is kept until that is sent, it breaks, or its going-down time runs out.
		e->start_going_down();
		const unsigned long long peer = peer_number(e->peer());
		bool collect = false;
		// The three reasons are tested independently, so one endpoint may log several, but the
		// flag makes sure it is destroyed once.
		if (e->is_broken()) {
			if (network_log(NETWORK_LOG_WARNINGS))
				logging::info("Connection", "Endpoint %llx garbage collected -- is broken", peer);
			collect = true;
		}
		if (!e->reliable_to_send()) {
			if (network_log(NETWORK_LOG_WARNINGS))
				logging::info("Connection", "Endpoint %llx garbage collected -- no more data to send", peer);
			collect = true;
		}
		if (e->has_gone_down()) {
			if (network_log(NETWORK_LOG_WARNINGS))
				logging::info("Connection", "Endpoint %llx garbage collected -- going down timeout", peer);
			collect = true;
		}
		if (collect)
			do_destroy_endpoint(e, "-- garbage collection");
		else
			++i;
	}
}

// --- Traffic ---

MessageId Connection::send_reliable(PeerId peer, const void* data, unsigned size)
{
	Endpoint* e = endpoint_or_create(peer, "reliable message sent");
	if (!e || e->is_broken())
		return 0;
	return e->send_reliable(data, size);
}

PacketStatus Connection::unreliable_status(PeerId peer, PacketId packet)
{
	Endpoint* e = endpoint(peer);
	if (!e || e->is_broken())
		return PACKET_STATUS_UNKNOWN;
	return e->packet_status(packet);
}

PacketStatus Connection::reliable_status(PeerId peer, MessageId message)
{
	Endpoint* e = endpoint(peer);
	// No endpoint or a broken one counts as lost here, whereas unreliable_status answers unknown.
	if (!e || e->is_broken())
		return PACKET_STATUS_LOST;
	return e->reliable_status(message);
}

void Connection::tick(float dt)
{
	// Time advances first, so the frame mark carries the time at the end of the step, and it
	// precedes whatever the endpoints dump while ticking.
	_time += dt;
	if (_dump_file)
		network::dump_frame_start(*_dump_file, _time);
	for (Endpoint* e : _endpoints)
		e->tick(dt);
	if (_qos)
		_qos->update(dt);
}

void Connection::receive(SizedCallback<24>& callback)
{
	char* data = nullptr;
	unsigned size = 0;
	PeerId from = 0;
	while (_transport.receive(data, size, from)) {
		// Dumped before the endpoint is looked up, so datagrams that are then dropped are recorded
		// too, and a new peer's first datagram stands ahead of its creation record.
		if (_dump_file)
			network::dump_received(*_dump_file, from, data, size);
		Endpoint* e = endpoint_or_create(from, "inbound message");
		if (e && !e->is_broken())
			e->receive(callback, data, size);
	}
	// Authentication data has its own queue, drained after the ordinary one and not dumped here.
	while (_transport.auth_receive(data, size, from)) {
		Endpoint* e = endpoint_or_create(from, "inbound message");
		if (e && !e->is_broken())
			e->auth_receive(data, size);
	}
}

void Connection::transmit_kernel(KernelWorkload workload)
{
	Endpoint** endpoints = workload.inout<Endpoint*>(0);
	if (!endpoints)
		return;
	// Each kernel call has its own scratch datagrams, since chunks may run at the same time;
	// endpoints within one chunk reuse them in turn.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Datagram* reliable = scratch_datagram(ta);
	Datagram* unreliable = scratch_datagram(ta);
	Datagram* packet = scratch_datagram(ta);
	for (unsigned i = 0; i < workload.count(); ++i)
		if (!endpoints[i]->is_broken())
			endpoints[i]->transmit(*reliable, *unreliable, *packet);
}

void Connection::transmit()
{
	if (_endpoints.empty())
		return;
	// The job works directly on the table's storage, so the wait below must finish before anything
	// adds or removes an endpoint.
	_transmit_job.set_inout(0, _endpoints.begin(), _endpoints.size());
	_transmit_job.set_count(_endpoints.size());
	_job_manager.wait(_job_manager.run_job(_transmit_job, slice_settings(0, 1, 1)));
}

// Runs on the calling thread without the job, so one pair of scratch datagrams serves all
// endpoints.
void Connection::flush_reliable()
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Datagram* payload = scratch_datagram(ta);
	Datagram* packet = scratch_datagram(ta);
	for (Endpoint* e : _endpoints)
		if (!e->is_broken())
			e->flush_reliable(*payload, *packet);
}

void Connection::connection_packet(PeerId peer, unsigned char type, NetworkBitStream& stream)
{
	Endpoint* e = endpoint_or_create(peer, "connection packet");
	if (e && !e->is_broken())
		e->connection_packet(type, stream);
}

// --- Measurements ---

float Connection::ping(PeerId peer)
{
	Endpoint* e = endpoint(peer);
	return e ? e->ping() : 0.0f;
}

float Connection::packet_loss(PeerId peer)
{
	Endpoint* e = endpoint(peer);
	// -1 tells a missing endpoint from one without loss; ping has no such mark and gives 0.
	return e ? e->packet_loss() : -1.0f;
}

float Connection::reliable_send_buffer_ratio(PeerId peer)
{
	Endpoint* e = endpoint(peer);
	return e ? e->reliable_send_buffer_ratio() : 0.0f;
}

unsigned Connection::reliable_send_buffer_left(PeerId peer)
{
	Endpoint* e = endpoint(peer);
	// Without an endpoint there is no room reported, although send_reliable would create one.
	return e ? e->reliable_send_buffer_left() : 0;
}

void Connection::stats(Stats& out)
{
	// Endpoints past the limit are left out, and num_endpoints is the number copied, not the
	// table's size.
	const unsigned n = _endpoints.size() < Stats::MAX_ENDPOINTS ? _endpoints.size() : Stats::MAX_ENDPOINTS;
	out.num_endpoints = n;
	for (unsigned i = 0; i < n; ++i) {
		const Endpoint& e = *_endpoints[i];
		EndpointStats s;
		s.peer_id = e.peer();
		s.error = e.is_broken();
		if (!s.error) {
			s.send_buffer_size = e.send_buffer_size();
			s.receive_buffer_size = e.receive_buffer_size();
			// Counts packets rather than reliable messages: with packet id 120 and 117
			// acknowledged it gives 3.
			s.unacked_messages = e.packet_id() - e.remote_acked();
			s.resend_bytes = e.resend_bytes();
			s.send_bytes = e.send_bytes();
			s.receive_bytes = e.receive_bytes();
			s.ping = e.ping();
			// Decided per endpoint, because disable_qos_peer can clear one while the connection's
			// QoS stays on.
			s.qos_enabled = e.qos() != nullptr;
			if (e.qos()) {
				s.qos_packet_loss = e.packet_loss();
				// A sum of 1125000 becomes 125000, then 125, then 1000. The cast comes first so
				// that the divisions keep fractions.
				s.qos_send_speed = static_cast<float>(e.sent_sum()) / 9.0f / 1000.0f * 8.0f;
				s.qos_remote_receive_speed = e.remote_received();
				s.qos_upload_limit = e.qos()->upload_bandwidth_kbps(e.peer());
				s.reliable_tokens = e.reliable_bucket() ? e.reliable_bucket()->available() : 0;
				s.unreliable_tokens = e.unreliable_bucket() ? e.unreliable_bucket()->available() : 0;
			}
		}
		out.endpoints[i] = s;
	}
}

// --- Rate control and recording ---

void Connection::debug_set_upload_limit(float kbps)
{
	// The limit is not stored here, so endpoints created later do not get it from this call.
	for (Endpoint* e : _endpoints)
		e->debug_set_upload_limit(kbps);
}

void Connection::set_dump_file(OutputArchive* dump)
{
	_dump_file = dump;
	if (_qos)
		_qos->set_log(dump);
	// Endpoints keep the dump they were made with, but never one that has been closed.
	if (!dump)
		for (Endpoint* e : _endpoints)
			e->set_dump_file(nullptr);
}

void Connection::enable_qos(float min_peer_kbps, float initial_kbps, float max_total_kbps)
{
	// Endpoints still hold the old QoS until the loop below replaces it, so no transmit may run
	// meanwhile. The new one starts without peers; every endpoint is added, including those
	// disable_qos_peer had taken out.
	_allocator.make_delete(_qos);
	_qos = _allocator.make_new<QoS>(_allocator, min_peer_kbps, initial_kbps, max_total_kbps);
	_qos->set_log(_dump_file);
	for (Endpoint* e : _endpoints) {
		_qos->add_peer(e->peer());
		e->set_qos(_qos);
	}
}

void Connection::enable_qos_peer(PeerId peer)
{
	KV_ASSERT(_qos, "Can only enable QoS for peers if QoS is enabled.");
	Endpoint* e = endpoint(peer);
	if (!_qos || !e)
		return;
	_qos->add_peer(peer);
	e->set_qos(_qos);
}

void Connection::disable_qos_peer(PeerId peer)
{
	KV_ASSERT(_qos, "Can only disable QoS for peers if QoS is enabled.");
	Endpoint* e = endpoint(peer);
	if (!_qos || !e)
		return;
	// Both sides are undone: the QoS drops the peer and the endpoint loses its pointer. The QoS
	// itself stays for the others.
	_qos->remove_peer(peer);
	e->set_qos(nullptr);
}

}  // namespace kelvaron

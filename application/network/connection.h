#pragma once
// The connection: one endpoint per remote peer over one transport, the
// per-frame receive and transmit drivers (transmit runs as the
// "network_transmit" job, one chunk per endpoint), endpoint collection, the
// statistics snapshot and rate control. Endpoints are found by a linear search
// of the table, which keeps its creation order.

#include "application/network/i_connection.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/job.h"

namespace kelvaron {

class Endpoint;
class QoS;

class Connection : public IConnection {
public:
	Connection(ITransport& transport, JobManager& jobs, PeerId self, unsigned reliable_send_buffer_size,
	           unsigned reliable_receive_buffer_size, bool explicit_connections);
	// Deletes every endpoint and the QoS without telling the transport or the dump.
	~Connection() override;

	MessageId send_reliable(PeerId peer, const void* data, unsigned size) override;
	PacketStatus unreliable_status(PeerId peer, PacketId packet) override;
	PacketStatus reliable_status(PeerId peer, MessageId message) override;
	void tick(float dt) override;
	void receive(SizedCallback<24>& callback) override;
	void transmit() override;
	void flush_reliable() override;
	void connection_packet(PeerId peer, unsigned char type, NetworkBitStream& stream) override;
	EndpointId endpoint_id(PeerId peer) override;
	OptionalPeerId peer_id(EndpointId id) override;
	void ensure_endpoint(PeerId peer) override;
	void endpoints(Array<PeerId>& out) override;
	void create_endpoint(PeerId peer) override;
	void destroy_endpoint(PeerId peer) override;
	bool is_used(PeerId peer) override;
	bool is_broken(PeerId peer) override;
	void set_broken(PeerId peer) override;
	void set_timeout_enabled(PeerId peer, bool enabled) override;
	void set_unreliable_source(UnreliableSource* source) override;
	void endpoint_garbage_result(const HashSet<PeerId>& used) override;
	float ping(PeerId peer) override;
	float packet_loss(PeerId peer) override;
	float reliable_send_buffer_ratio(PeerId peer) override;
	unsigned reliable_send_buffer_left(PeerId peer) override;
	void debug_set_upload_limit(float kbps) override;
	void set_dump_file(OutputArchive* dump) override;
	void enable_qos_peer(PeerId peer) override;
	void disable_qos_peer(PeerId peer) override;
	void enable_qos(float min_peer_kbps, float initial_kbps, float max_total_kbps) override;
	const ConnectionConfig& config() override { return _config; }
	void set_config(const ConnectionConfig& config) override { _config = config; }
	void stats(Stats& out) override;

	// The endpoint of the peer, or null.
	Endpoint* endpoint(PeerId peer);
	float time() const { return _time; }
	QoS* qos() { return _qos; }
	bool qos_enabled() override { return _qos != nullptr; }

	Connection(const Connection&) = delete;
	Connection& operator=(const Connection&) = delete;

private:
	Endpoint* endpoint_or_create(PeerId peer, const char* reason);
	Endpoint* do_create_endpoint(PeerId peer, const char* reason);
	void do_destroy_endpoint(Endpoint* e, const char* reason);
	static void transmit_kernel(KernelWorkload workload);

	TraceAllocator _allocator;
	JobManager& _job_manager;
	PeerId _self_peer_id;
	ITransport& _transport;
	Vector<Endpoint*> _endpoints;
	ConnectionConfig _config;
	QoS* _qos;
	unsigned _reliable_send_buffer_size;
	unsigned _reliable_receive_buffer_size;
	UnreliableSource* _unreliable_source;
	Job _transmit_job;
	bool _explicit_connections;
	OutputArchive* _dump_file;
	float _time;
};

}  // namespace kelvaron

#pragma once
// Machines of a game session in one test process: each a network service with
// a local-network client on loopback (its own peer id and UDP port), every
// transport knowing every other's address, and a game session over the
// service's connection. The session's clock is the test's manual clock, so
// runs are repeatable; datagrams still travel over real loopback sockets.

#include "application/network/field_codec.h"
#include "application/network/game_session.h"
#include "application/network/i_connection.h"
#include "application/network/lan/lan_client.h"
#include "application/network/message_type.h"
#include "application/network/network.h"
#include "foundation/network/network_bit_stream.h"
#include "tests/application/network/game_session_test_support.h"
#include "tests/application/network/network_test_support.h"
#include "tests/support/manual_clock.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvaron::test {

// Passes every call to the real connection and keeps the reliable messages sent.
class RecordingConnection : public IConnection {
public:
	explicit RecordingConnection(IConnection& c) : _c(c) {}
	std::vector<std::pair<PeerId, std::string>> sent;

	MessageId send_reliable(PeerId peer, const void* data, unsigned size) override
	{
		sent.push_back({peer, std::string(static_cast<const char*>(data), size)});
		return _c.send_reliable(peer, data, size);
	}
	PacketStatus unreliable_status(PeerId peer, PacketId packet) override { return _c.unreliable_status(peer, packet); }
	PacketStatus reliable_status(PeerId peer, MessageId message) override { return _c.reliable_status(peer, message); }
	void tick(float dt) override { _c.tick(dt); }
	void receive(SizedCallback<24>& callback) override { _c.receive(callback); }
	void transmit() override { _c.transmit(); }
	void flush_reliable() override { _c.flush_reliable(); }
	void connection_packet(PeerId peer, unsigned char type, NetworkBitStream& stream) override
	{
		_c.connection_packet(peer, type, stream);
	}
	EndpointId endpoint_id(PeerId peer) override { return _c.endpoint_id(peer); }
	OptionalPeerId peer_id(EndpointId id) override { return _c.peer_id(id); }
	void ensure_endpoint(PeerId peer) override { _c.ensure_endpoint(peer); }
	void endpoints(Array<PeerId>& out) override { _c.endpoints(out); }
	void create_endpoint(PeerId peer) override { _c.create_endpoint(peer); }
	void destroy_endpoint(PeerId peer) override { _c.destroy_endpoint(peer); }
	bool is_used(PeerId peer) override { return _c.is_used(peer); }
	bool is_broken(PeerId peer) override { return _c.is_broken(peer); }
	void set_broken(PeerId peer) override { _c.set_broken(peer); }
	void set_timeout_enabled(PeerId peer, bool enabled) override { _c.set_timeout_enabled(peer, enabled); }
	void set_unreliable_source(UnreliableSource* source) override { _c.set_unreliable_source(source); }
	void endpoint_garbage_result(const HashSet<PeerId>& used) override { _c.endpoint_garbage_result(used); }
	float ping(PeerId peer) override { return _c.ping(peer); }
	float packet_loss(PeerId peer) override { return _c.packet_loss(peer); }
	float reliable_send_buffer_ratio(PeerId peer) override { return _c.reliable_send_buffer_ratio(peer); }
	unsigned reliable_send_buffer_left(PeerId peer) override { return _c.reliable_send_buffer_left(peer); }
	void debug_set_upload_limit(float kbps) override { _c.debug_set_upload_limit(kbps); }
	void set_dump_file(OutputArchive* dump) override { _c.set_dump_file(dump); }
	void enable_qos_peer(PeerId peer) override { _c.enable_qos_peer(peer); }
	void disable_qos_peer(PeerId peer) override { _c.disable_qos_peer(peer); }
	void enable_qos(float a, float b, float c) override { _c.enable_qos(a, b, c); }
	const ConnectionConfig& config() override { return _c.config(); }
	void set_config(const ConnectionConfig& config) override { _c.set_config(config); }
	void stats(Stats& out) override { _c.stats(out); }

private:
	IConnection& _c;
};

struct Event {
	unsigned id;
	int event;
	PeerId peer;
	bool operator==(const Event& o) const { return id == o.id && event == o.event && peer == o.peer; }
};

struct Rpc {
	PeerId from;
	std::string name;
	std::string text;
	bool operator==(const Rpc& o) const { return from == o.from && name == o.name && text == o.text; }
};

// The body of an RPC whose one argument is a string (everything after the type byte).
inline std::string rpc_body(const NetworkConfig& nc, const char* name, const std::string& text, unsigned session_id)
{
	const Message* m = lookup_message(&nc, IdString32(name));
	EXPECT_NE(nullptr, m) << name;
	char buffer[2048];
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, static_cast<unsigned char>(m - &nc.messages[0]));
	if (m->session_bound)
		pack_bits(out, session_id & 0xFFFF, 16);
	pack_string_parameter(out, text.data(), static_cast<unsigned>(text.size()));
	pack_complete_byte(out);
	return std::string(buffer, size(out));
}

// A peer list, its host first, each peer's prefix its place in the list.
inline std::string peers_message(unsigned session_id, const std::vector<PeerId>& ids)
{
	char buffer[GameSession::MAX_PEERS * 9 + 4] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, PEERS_PACKET);
	pack_bits(out, session_id, 16);
	pack_bits(out, static_cast<unsigned>(ids.size()), 6);
	pack_complete_byte(out);
	for (size_t i = 0; i < ids.size(); ++i) {
		pack<unsigned long long>(out, ids[i]);
		pack_bits(out, static_cast<unsigned>(i), 6);
		pack_complete_byte(out);
	}
	return std::string(buffer, size(out));
}

class Node {
public:
	Node(NetworkJobs& jobs, const NetworkConfig& config, PeerId id, bool record = false, const char* settings = "")
	    : Node(jobs.jobs, config, id, record, settings)
	{
	}
	// On a job system made elsewhere (a world's services, which set up the
	// process's threads once).
	// `settings`: the settings text the service reads (a dump's "log" path).
	Node(JobManager& jobs, const NetworkConfig& config, PeerId id, bool record = false, const char* settings = "")
	    : _config(config), _settings(settings), _network(_settings.root()), _client(0, id)
	{
		_network.create(&_client, jobs, config, _settings.root(), false);
		if (record) {
			_recorder = std::make_unique<RecordingConnection>(*_network.connection());
			_session = static_cast<GameSession*>(IGameSession::make(*_recorder, jobs, &config, id));
		} else {
			_session = static_cast<GameSession*>(IGameSession::make(*_network.connection(), jobs, &config, id));
		}
		_action = Callback32(&Node::on_action, this);
		_message = Callback32(&Node::on_message, this);
	}
	~Node()
	{
		IGameSession::destroy(_session);
		_network.shutdown();
	}
	Node(const Node&) = delete;
	Node& operator=(const Node&) = delete;

	PeerId id() { return _client.peer_id(); }
	SocketAddress address() { return _client.lan_transport().address(); }
	void knows(Node& other) { _client.lan_transport().add_slot(other.id(), other.address()); }
	void knows(PeerId other, const SocketAddress& address) { _client.lan_transport().add_slot(other, address); }
	GameSession& session() { return *_session; }
	IConnection& connection() { return *_network.connection(); }
	Network& network() { return _network; }
	RecordingConnection& recorder() { return *_recorder; }
	Callback32& action() { return _action; }

	// One frame: the backend, the session's receive update, then its transmit.
	void frame()
	{
		if (!_alive)
			return;
		_client.update(0.0f);
		_session->update_receive(0.0f, _message, _action);
		_session->update_transmit();
	}
	// The receive half of a frame alone: nothing is sent.
	void receive()
	{
		_client.update(0.0f);
		_session->update_receive(0.0f, _message, _action);
	}
	// What the transport does to the datagrams it sends.
	BadTransportSimulator& simulator() { return _client.lan_transport().simulator(); }
	// Stops answering, as a machine that went away.
	void stop() { _alive = false; }
	// A fresh session after this one ended.
	void restart(NetworkJobs& jobs)
	{
		IGameSession::destroy(_session);
		_session = static_cast<GameSession*>(IGameSession::make(*_network.connection(), jobs.jobs, &_config, id()));
	}

	std::vector<Event> events;
	std::vector<Rpc> rpcs;

private:
	static void on_action(void* data, unsigned id, int event, PeerId peer)
	{
		(*static_cast<Node**>(data))->events.push_back(Event{id, event, peer});
	}
	static const char* on_message(void* data, PeerId remote, const char* p, unsigned left)
	{
		Node& n = **static_cast<Node**>(data);
		NetworkBitStream in(const_cast<char*>(p), left);
		unsigned char index = 0;
		unpack<unsigned char>(in, index);
		if (in.error || index >= n._config.messages.size())
			return nullptr;
		const Message& m = n._config.messages[index];
		if (m.session_bound)
			unpack_bits(in, 16);
		const unsigned length = unpack_bits(in, 11);
		unpack_complete_byte(in);
		if (in.error || length > capacity_left(in))
			return nullptr;
		n.rpcs.push_back(Rpc{remote, m.name, std::string(in.p, length)});
		return in.p + length;
	}

	const NetworkConfig& _config;
	Settings _settings;
	Network _network;
	LanClient _client;
	std::unique_ptr<RecordingConnection> _recorder;
	GameSession* _session = nullptr;
	Callback32 _action;
	Callback32 _message;
	bool _alive = true;
};

// Frames of every node, 20 ms apart on the manual clock, until done() holds or
// ten seconds of real time pass (a loaded machine; passing runs take a fraction).
template <class F>
bool run_until(ManualClock& clock, const std::vector<Node*>& nodes, F done, float step = 0.02f)
{
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	for (;;) {
		for (Node* n : nodes)
			n->frame();
		if (done())
			return true;
		if (std::chrono::steady_clock::now() > until)
			return false;
		clock.advance(step);
		std::this_thread::sleep_for(std::chrono::microseconds(300));
	}
}

// Frames for a while, to let whatever is in flight arrive.
inline void run_for(ManualClock& clock, const std::vector<Node*>& nodes, unsigned frames, float step = 0.02f)
{
	for (unsigned i = 0; i < frames; ++i) {
		for (Node* n : nodes)
			n->frame();
		clock.advance(step);
		std::this_thread::sleep_for(std::chrono::microseconds(300));
	}
}

}  // namespace kelvaron::test

/*
 * Binds a backend, builds the connection over its transport and drives both each frame. While a
 * session exists it does the receiving and transmitting; otherwise the connection is ticked
 * directly and its sections are parsed here, message by message. After that the peers claimed by
 * backend, session and lobbies are gathered for the connection. The dump archive is owned here and
 * lent to the connection, so it is withdrawn from a living connection before it is deleted. create
 * must run before create_game_session.
 */
#include "application/network/network.h"

#include "application/network/i_connection.h"
#include "application/network/i_game_session.h"
#include "application/network/i_synchronizer.h"
#include "application/network/lobby.h"
#include "application/network/message_type.h"
#include "application/network/network_backend.h"
#include "application/network/network_config.h"
#include "application/network/network_dump.h"
#include "application/network/transport.h"
#include "application/utility/string_macros.h"
#include "foundation/collection/hash_set.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/io/output_archive.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/profiler/profile.h"

namespace kelvaron {

namespace network_internal {

// The message callback of the update that is receiving.
Callback32 _receive_message;

struct ReceiveCallbackStruct {
	Network* network;
};

unsigned buffer_size(ConstConfigItem section, const char* key)
{
	// A zero or negative setting gives 0, which makes create fall back to the network
	// configuration's size.
	const int v = section[key] || 0;
	return v > 0 ? static_cast<unsigned>(v) : 0u;
}

IPAddress bind_address(ConstConfigItem section)
{
	ConstConfigItem item = section["lan_bind_address"];
	if (item.is_nil())
		return IPAddress::loopback();
	if (!item.is_string() || !IPAddress::is_dotted_quad(item.to_string())) {
		logging::error("Network", "The setting network.lan_bind_address must be an IPv4 address such as \"0.0.0.0\"; "
		                          "the local network listens on 127.0.0.1");
		return IPAddress::loopback();
	}
	return IPAddress(item.to_string());
}

// Makes the folders above the dump file. False, making nothing more, when a
// part of the path is a file.
bool make_folders(FileSystem& fs, const char* file, Allocator& a)
{
	// For "a/b/net.log" the directory is "a/b"; when that is absent the recursion takes "a/b" as
	// its file and makes "a" first, so parents exist before their children.
	DynamicString dir = path::directory_name(file, a);
	if (dir.empty())
		return true;
	if (fs.exists(dir.c_str()))
		return fs.is_directory(dir.c_str()).is_some() && fs.is_directory(dir.c_str()).value();
	if (!make_folders(fs, dir.c_str(), a))
		return false;
	fs.make_directory(dir.c_str());
	return true;
}

}  // namespace network_internal

using namespace network_internal;

Network::Network(ConstConfigItem settings_root)
    : _config(nullptr), _allocator("network", memory_globals::default_allocator(), true), _backend(nullptr),
      _transport(nullptr), _connection(nullptr), _job_manager(nullptr), _lobbies(_allocator),
      _explicit_connections(false),
      _reliable_send_buffer_size(buffer_size(settings_root["network"], "reliable_send_buffer_size")),
      _reliable_receive_buffer_size(buffer_size(settings_root["network"], "reliable_receive_buffer_size")),
      _lan_bind_address(bind_address(settings_root["network"])), _dump_name(_allocator), _dump_file(nullptr),
      _crash_callback_registered(false), _session(nullptr), _config_before_replay(nullptr), _replaying(false)
{
}

Network::~Network()
{
	// The registered crash callback holds a pointer to this object, so it has to be removed before
	// the object goes.
	close_dump();
	_dump_name = "";
	_lobbies.reset();
}

void Network::create(INetworkBackend* backend, JobManager& jobs, const NetworkConfig& config,
                     ConstConfigItem settings_root, bool defer_logging)
{
	KV_ASSERT(_backend == nullptr, "");
	if (_backend)
		return;
	ConstConfigItem log = settings_root["network"]["log"];
	if (log.is_string()) {
		_dump_name = log.to_string();
		replace_string_macros(_dump_name);
	}
	_backend = backend;
	// A running replay keeps its configuration until it ends.
	if (_replaying)
		_config_before_replay = &config;
	else
		_config = &config;
	_transport = backend->transport();
	_job_manager = &jobs;
	// A size from the settings wins and 0 takes the configuration's: with 4096 set and 8192
	// configured, send is 4096.
	const unsigned send = _reliable_send_buffer_size ? _reliable_send_buffer_size : config.reliable_send_buffer_size;
	const unsigned receive =
	    _reliable_receive_buffer_size ? _reliable_receive_buffer_size : config.reliable_receive_buffer_size;
	// peer_id() asks _backend, which is why that is assigned earlier. The explicit flag is handed
	// over here, so set_explicit_connections refuses once a connection exists.
	_connection = IConnection::make(*_transport, jobs, peer_id(), send, receive, _explicit_connections);
	if (!defer_logging)
		start_logging();
}

void Network::shutdown()
{
	// The session runs over the connection, so it has to be destroyed while the connection still
	// exists.
	if (_session)
		shutdown_game_session();
	for (ILobby* lobby : _lobbies)
		_allocator.make_delete(lobby);
	_lobbies.clear();
	IConnection::destroy(_connection);
	_connection = nullptr;
	_transport = nullptr;
	_backend = nullptr;
	_job_manager = nullptr;
	// The archive outlives the connection that was using it; with _connection already null,
	// close_dump just deletes the archive.
	close_dump();
}

PeerId Network::peer_id()
{
	KV_ASSERT(_backend, "You must create a game before asking for peer id");
	return _backend ? _backend->peer_id() : 0;
}

PeerId Network::no_peer_id()
{
	KV_ASSERT(_backend, "You must create a game before asking for peer id");
	return _backend ? _backend->no_peer_id() : ~0ull;
}

void Network::add_lobby(ILobby* lobby) { _lobbies.push_back(lobby); }

IGameSession* Network::create_game_session()
{
	KV_ASSERT(_session == 0, "");
	KV_ASSERT(_connection != 0, "");
	// Gives back the session that already runs, which may be a replay, or null when there is no
	// connection to build on.
	if (_session || !_connection || !_job_manager)
		return _session;
	_session = IGameSession::make(*_connection, *_job_manager, _config, peer_id());
	return _session;
}

void Network::shutdown_game_session()
{
	KV_ASSERT(_session != 0, "");
	// A replay has replaced _config, so it must end through the path that puts the earlier one
	// back.
	if (_replaying) {
		shutdown_replay_session();
		return;
	}
	IGameSession::destroy(_session);
	_session = nullptr;
}

IGameSession* Network::create_replay_session(const char* dump_path, const char** refused)
{
	KV_ASSERT(_session == 0, "");
	if (_session)
		return _session;
	_session = IGameSession::make_replay(dump_path, refused);
	if (!_session)
		return nullptr;
	// Kept aside because _config is about to point at the replay's own configuration, which ends
	// with the session. A refused dump returned above with _config untouched.
	_config_before_replay = _config;
	_config = _session->config();
	_replaying = true;
	return _session;
}

void Network::shutdown_replay_session()
{
	KV_ASSERT(_session != 0, "");
	if (!_session)
		return;
	// The replay's configuration goes with it.
	if (_replaying)
		_config = _config_before_replay;
	IGameSession::destroy(_session);
	_session = nullptr;
	_replaying = false;
	_config_before_replay = nullptr;
}

void Network::world_released(World& world)
{
	if (!_session)
		return;
	if (IUnitSynchronizer* u = _session->unit_synchronizer())
		u->world_released(world);
}

void Network::remove_lobby(ILobby* lobby) { _lobbies.erase(lobby); }

void Network::set_explicit_connections()
{
	KV_ASSERT(_connection == nullptr, "You should call set_explicit_connections() before starting to use the network.");
	if (_connection)
		return;
	_explicit_connections = true;
}

// --- The frame ---

void Network::update(float dt, Callback32& message_callback, Callback32& game_object_callback)
{
	update_receive(dt, message_callback, game_object_callback);
	update_transmit();
}

void Network::update_receive(float dt, Callback32& message_callback, Callback32& game_object_callback)
{
	if (_backend)
		_backend->update(dt);
	if (_session) {
		_session->update_receive(dt, message_callback, game_object_callback);
	} else if (_connection) {
		// The callback given to receive carries only this object, so the caller's message callback
		// waits in the shared slot, where receive_callback finds it. It is emptied again once
		// receiving is done.
		_receive_message = message_callback;
		_connection->tick(dt);
		Callback32 callback(&Network::receive_callback_static, ReceiveCallbackStruct{this});
		_connection->receive(callback);
		_receive_message = Callback32();
	}
	// A lobby must not call add_lobby or remove_lobby from its update: that would change the
	// vector this loop is walking.
	for (ILobby* lobby : _lobbies)
		lobby->update(dt);
	// Runs after the lobbies' updates, so that their claims reflect this frame.
	endpoint_garbage_collect();
}

void Network::update_transmit()
{
	if (_session)
		_session->update_transmit();
	else if (_connection)
		_connection->transmit();
}

void Network::receive_callback_static(void* data, PeerId from, PacketId id, char* bytes, unsigned size, float time)
{
	static_cast<ReceiveCallbackStruct*>(data)->network->receive_callback(from, id, bytes, size, time);
}

void Network::receive_callback(PeerId from, MessageId, char* data, unsigned size, float)
{
	NetworkBitStream stream(data, size);
	const char* end = data + size;
	// Each pass reads one type byte and leaves the handler to move the stream past the message. No
	// length is stored that could be used to skip a message, so one that cannot be handled ends
	// the whole section.
	while (::kelvaron::size(stream) < size && !stream.error) {
		unsigned char type = 0;
		unpack<unsigned char>(stream, type);
		if (type == MESSAGE_PACKET) {
			if (!_receive_message.exists())
				break;
			// In a 20-byte section that starts with this message, the type byte is already
			// consumed and the callback is told 19 bytes are left.
			const char* next = _receive_message.function<ReceiveMessageFunction>()(
			    _receive_message.data(), from, stream.p, static_cast<unsigned>(end - stream.p));
			// A position equal to stream.p is accepted, for a message with no body; the loop still
			// advances by the type byte. A position equal to end finishes the section.
			if (!next || next < stream.p || next > end)
				break;
			stream.p = const_cast<char*>(next);
		} else if (type >= FIRST_CONNECTION_ITEM) {
			_connection->connection_packet(from, type, stream);
		} else {
			// Without a session nothing here reads types 1 to 9, and 10 to 249 are no known
			// messages; either drops the rest of the section.
			break;
		}
	}
}

void Network::endpoint_garbage_collect()
{
	if (!_connection)
		return;
	Profile profile("Network::endpoint_garbage_collect");
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	HashSet<PeerId> used(ta);
	if (_backend)
		_backend->endpoint_garbage_collect(used);
	if (_session)
		_session->endpoint_garbage_collect(used);
	for (ILobby* lobby : _lobbies)
		lobby->endpoint_garbage_collect(used);
	// The set must be complete by now: a peer that no claimant added counts as unused.
	_connection->endpoint_garbage_result(used);
}

// --- The dump ---

void Network::start_logging()
{
	// Calling this again while a dump is open changes nothing, and neither does calling it with no
	// dump name or before a configuration is bound.
	if (_dump_name.empty() || _dump_file || !_config)
		return;
	FileSystem fs("");
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Error<SharedPtr<OutputBuffer>> output;
	const bool folders = make_folders(fs, _dump_name.c_str(), ta);
	if (folders)
		output = fs.open_output(_dump_name.c_str(), _allocator, false);
	if (!folders || output.is_error()) {
		logging::error("Network", "Failed to open dump file %s", _dump_name.c_str());
		return;
	}
	_dump_file = _allocator.make_new<OutputArchive>(output.value());
	// The header is written before the connection receives the archive, so it comes ahead of
	// anything the connection writes.
	network::dump_header(*_dump_file, *_config, peer_id());
	// on_crash deletes the archive but leaves the flag set, so opening a dump again afterwards
	// does not register the callback twice.
	if (!_crash_callback_registered) {
		add_crash_callback(SizedCallback<8>(&Network::on_crash, this));
		_crash_callback_registered = true;
	}
	if (_connection)
		_connection->set_dump_file(_dump_file);
}

void Network::write_dump_tag(const char* tag)
{
	if (_dump_file)
		network::dump_tag(*_dump_file, tag);
}

void Network::on_crash(void* data)
{
	// The callback was built from this, and data points at its stored copy of that pointer, hence
	// the extra dereference.
	Network* network = *static_cast<Network**>(data);
	if (!network->_dump_file)
		return;
	// Nothing may write into the archive once it is gone.
	if (network->_connection)
		network->_connection->set_dump_file(nullptr);
	network->_allocator.make_delete(network->_dump_file);
	network->_dump_file = nullptr;
}

void Network::close_dump()
{
	// Tested apart from _dump_file, since after on_crash the archive is gone while the callback is
	// still registered.
	if (_crash_callback_registered) {
		remove_crash_callback(SizedCallback<8>(&Network::on_crash, this));
		_crash_callback_registered = false;
	}
	if (_dump_file) {
		if (_connection)
			_connection->set_dump_file(nullptr);
		_allocator.make_delete(_dump_file);
		_dump_file = nullptr;
	}
}

}  // namespace kelvaron

#pragma once
// ConsoleServer: the engine's end of the developer console connection. Tools
// connect over TCP and send JSON messages that are dispatched by their "type" to
// registered receivers on the pumping (main) thread; the engine sends messages
// back to every connected tool. One server per process, reached through
// console_server::get().

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/frame_queue.h"
#include "foundation/network/socket.h"
#include "foundation/thread/critical_section.h"
#include "foundation/timer/timer.h"

namespace kelvaron {

class DynamicConfigValue;

namespace OutputStatus {
enum Enum { DATA_LEFT_TO_WRITE = 0, ALL_WRITTEN = 1 };
}

// Pumped from the main thread; any thread may send, and the error path may call
// update_output from the failing thread. Receivers run on the pumping thread with
// no server lock held, so they may send.
class ConsoleServer {
public:
	using ReceiverFunction = void (*)(void* data, DynamicConfigValue& message);

	struct Receiver {
		ReceiverFunction f = nullptr;
		void* data = nullptr;
	};

	struct Client {
		static constexpr unsigned BUFFER_SIZE = 131072;
		Client(Allocator& a, const Socket& s);
		Socket socket;
		FrameQueue output;
		bool output_overflow;
		Array<char> input;
		// When the frame at the front of `input` began to arrive, in the
		// server's count of such beginnings; 0 while `input` is empty.
		uint64_t input_since;
	};

	static constexpr int DEFAULT_PORT = 14030;
	static constexpr int DEFAULT_RELAY_PORT = 14033;
	// Received bytes held for all clients together: room for the largest frame
	// from two tools at once. Past it the client whose pending frame began
	// first is dropped, so that tools declaring large frames cannot make the
	// program hold unbounded memory between them.
	static constexpr size_t DEFAULT_INPUT_BUDGET = 2 * (size_t(console_protocol::MAX_FRAME_SIZE) + 8);

	// Listens on the port of the loopback address: whoever connects may run
	// scripts in the program, so other machines reach it only when the user
	// names another address. Port 0 picks a free port (see socket_address()).
	explicit ConsoleServer(int port);
	ConsoleServer(int port, const IPAddress& listen_address);
	enum class RelayStart { WAIT_FOR_RELAY, CONNECT_IN_UPDATE };
	// Connects out to a relay (dotted IPv4 text, kept by the caller), retrying
	// once a second until it accepts.
	ConsoleServer(const char* relay_host, int port);
	// With CONNECT_IN_UPDATE it tries once, briefly, and returns: while the relay
	// is not there, update() tries again twice a second.
	ConsoleServer(const char* relay_host, int port, RelayStart start);
	~ConsoleServer();

	// One receiver per message type; hooking a type twice, or unhooking one that is
	// not hooked, is an assertion. Main thread, between pumps.
	void hook_receiver(const char* type, ReceiverFunction f, void* data);
	void unhook_receiver(const char* type);

	// Queues v for every connected tool; with no tool connected it goes nowhere.
	void send(const DynamicConfigValue& v);
	// v followed by len bytes of data. A frame that does not fit a tool's queue is
	// dropped for it, unless sync (or relay mode) writes it out at once, blocking.
	void send_with_binary_data(const DynamicConfigValue& v, const char* data, unsigned len, bool sync);
	// A "binary_file_data" message; a null or empty name or data is an assertion.
	void send_binary_file(const char* file_name, const void* data, unsigned len);

	// The main pump: accepts, reads, writes, then dispatches what arrived.
	void update();
	// Accepts, reads and writes without dispatching; ALL_WRITTEN once no tool has
	// bytes queued.
	OutputStatus::Enum update_output();
	// Pumps until a tool connects, for at most the larger of the two times (a
	// positive seconds_other waits for a new connection); nothing in relay mode.
	void wait_for_connection(float seconds, float seconds_other);
	// Percent of the fullest client's output queue in use if `bytes` more were queued.
	unsigned send_buffer_usage(unsigned bytes);
	bool no_connected_clients();
	unsigned num_connected_clients();
	// The listening socket's own address.
	SocketAddress socket_address();
	// Dispatches v at once, as if a tool had sent it.
	void inject(DynamicConfigValue& v);
	// Lets clients that are waiting connect (for senders outside the pumps).
	void accept_waiting_clients();
	bool relay_mode() const { return _relay_host != nullptr; }
	// For tests: a smaller budget shows the rule without megabytes of traffic.
	void set_input_budget(size_t bytes) { _input_budget = bytes; }

	ConsoleServer(const ConsoleServer&) = delete;
	ConsoleServer& operator=(const ConsoleServer&) = delete;

private:
	struct ReceiverEntry {
		uint64_t id;
		Receiver receiver;
	};

	void listen_on(const SocketAddress& address);
	bool connect_to_relay(unsigned attempts);
	void check_for_new_clients();
	void read_from_clients();
	void keep_input_within_budget();
	void get_input(Vector<DynamicConfigValue>& messages);
	OutputStatus::Enum write_to_clients();
	void handle_disconnects();
	void add_output(Client& client, const char* data, unsigned len, bool sync);
	void sync_write_to_client(Client& client, const char* data, unsigned len);
	void disconnect(Client& client);
	void process_input(DynamicConfigValue& v);
	const Receiver* find_receiver(uint64_t id) const;
	unsigned receiver_index(uint64_t id) const;

	TraceAllocator _allocator;
	Socket _socket;
	CriticalSection _cs;
	const char* _relay_host;
	int _port;
	bool _wait_client_connected;
	OpaqueTime _timer;
	double _elapsed_time;
	Vector<Client*> _clients;
	Vector<Client*> _disconnected;
	Array<ReceiverEntry> _receivers;
	size_t _input_budget;
	uint64_t _frames_begun;
};

namespace console_server {

// Creates the process's listening server on the default allocator and connects
// the error path and logging to it.
void init(int port);
void init(int port, const IPAddress& listen_address);
// Creates the relay-mode server (blocks until the relay accepts).
void init(const char* relay_host, int port);
void shutdown();
bool exists();
// Null while no server exists.
ConsoleServer* get();

}  // namespace console_server

}  // namespace kelvaron

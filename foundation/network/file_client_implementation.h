#pragma once
// FileClientImplementation: the network file client. Callers on any thread send
// requests and block on their own reply; one thread named "file_client" owns the
// socket, writes request lines and reads replies, which may come in any order
// and are matched by id.

#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/file_client.h"
#include "foundation/network/file_client_request.h"
#include "foundation/network/file_reply_reader.h"
#include "foundation/network/socket.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/event.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/timer/timer.h"

#include <atomic>

namespace kelvaron {

class NetworkFile;

class FileClientImplementation : public FileClient {
public:
	using HandleType = unsigned;

	FileClientImplementation(ThreadManager& tm, Allocator& allocator);
	~FileClientImplementation() override;

	bool connect(const char* project, const char* source_platform, bool bundled, const IPAddress& ip, int port,
	             const char* install_dir, bool install_content, const char* cache_dir, bool use_cache,
	             bool clear_cache) override;
	bool exists(const char* file) override;
	unsigned size(const char* file) override;
	SharedPtr<InputBuffer> open_input(const char* file, Allocator& allocator) override;

	// Blocks for the server's handle and size; a size of -1 when it cannot open
	// the file (an error report first).
	NetworkFile open_input(const char* file);
	// Sends a read of size bytes at position into data and returns at once; wait
	// for the request before touching data. Position and size fit 31 bits.
	FileClientRequest read_block(HandleType h, void* data, int64_t position, unsigned size);
	// Blocks until the server has closed the handle.
	void close(HandleType h);

	// Queues r with a new id for the client thread.
	void send(FileClientRequest& r);
	// Blocks until r is answered or has failed; r then holds the reply. Each sent
	// request must be waited for once.
	void wait_for_request(FileClientRequest& r);
	bool is_request_ready(FileClientRequest& r);

	// A server that stays silent this long while requests wait is taken as gone:
	// the waiting requests fail instead of blocking their callers for ever.
	void set_timeout(float seconds) { _timeout = seconds; }
	Allocator& allocator() { return _allocator; }

	FileClientImplementation(const FileClientImplementation&) = delete;
	FileClientImplementation& operator=(const FileClientImplementation&) = delete;

private:
	static void thread_entry(void* user_data);
	void run();
	bool post_request();
	bool process_request();
	bool read_from_socket();
	bool wait_readable(float seconds);
	bool write_all(const char* data, unsigned n);
	void break_connection(const char* reason);
	void fail(FileClientRequest& r, const char* reason);
	void finish(FileClientRequest& r);
	bool take_pending(unsigned id, FileClientRequest& out);

	ThreadManager& _thread_manager;
	TraceAllocator _allocator;
	ThreadID _thread_id;
	bool _thread_started;
	std::atomic<bool> _shutdown;
	Event _thread_wakeup;
	CriticalSection _cs;
	Vector<FileClientRequest> _input_requests;
	Vector<FileClientRequest> _pending_requests;
	Vector<FileClientRequest> _output_requests;
	Socket _socket;
	bool _connection_broken;
	const char* _broken_reason;
	float _timeout;
	OpaqueTime _last_activity;
	double _idle_time;
	FileReplyReader _input_stream;
	Vector<char> _tmp_buffer;
	CriticalSection _package_id_cs;
	unsigned _package_id;
};

}  // namespace kelvaron

#pragma once
// FileClient: the network file client as the file systems see it. It answers
// existence, size and opening for reading from a development file server; the
// other file-system operations are not supported over the network.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/io/i_file_system.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/output_buffer.h"
#include "foundation/memory/allocator.h"
#include "foundation/network/ip_address.h"

namespace kelvaron {

class ThreadManager;

class FileClient {
public:
	static constexpr int DEFAULT_PORT = 14040;

	virtual ~FileClient() {}
	// Connects to the file server and introduces the program; true when the
	// server accepts the project. The install and cache arguments change nothing.
	virtual bool connect(const char* project, const char* source_platform, bool bundled, const IPAddress& ip, int port,
	                     const char* install_dir, bool install_content, const char* cache_dir, bool use_cache,
	                     bool clear_cache) = 0;
	// Each blocks the calling thread (any thread) until the server answers; a lost
	// server answers false, 0 or an empty pointer.
	virtual bool exists(const char* path) = 0;
	virtual unsigned size(const char* path) = 0;
	// A missing file is an assertion.
	virtual SharedPtr<InputBuffer> open_input(const char* path, Allocator& allocator) = 0;

	// Unsupported: each reports "not implemented" and returns an empty result.
	void entries(const char* dir, Vector<DynamicString>& files);
	void path_entries(const char* dir, Vector<DynamicString>& files);
	IFileSystem::FileTime last_modified_time(const char* path);
	bool is_directory(const char* path);
	void make_file(const char* path);
	void make_directory(const char* path);
	void make_tree(const char* path);
	void remove_file(const char* path);
	const char* rename(const char* old_name, const char* new_name);
	SharedPtr<OutputBuffer> open_output(const char* path, Allocator& allocator, bool append);
};

namespace file_client_globals {

// Starts the client when a host is given (false otherwise): connects to the
// file server's port of the host (14040 unless a test runs its own server
// elsewhere) and from then on file systems forward to it. With
// install_content the client is stopped again right after connecting.
bool init(const char* host, const char* project, const char* source_platform, bool bundled, Allocator& a,
          ThreadManager& thread_manager, const char* install_dir, bool install_content, const char* cache_dir,
          bool use_cache, bool clear_cache, int port = FileClient::DEFAULT_PORT);
// A dotted address is read as it is; any other name is resolved.
IPAddress ip_lookup(Allocator& a, const char* host);
void shutdown();

// True when the program reads its data through the file client; fixed after start-up.
bool use_file_client();
// The active file client, or null.
FileClient* file_client();

}  // namespace file_client_globals

}  // namespace kelvaron

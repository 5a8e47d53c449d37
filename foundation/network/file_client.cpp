#include "foundation/network/file_client.h"

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/file_client_implementation.h"
#include "foundation/network/socket.h"

namespace kelvaron {

namespace file_client_global_internal {
bool _use_file_client = false;
FileClient* _file_client = nullptr;
}  // namespace file_client_global_internal

void FileClient::entries(const char*, Vector<DynamicString>&) { KV_ERROR("not implemented"); }
void FileClient::path_entries(const char*, Vector<DynamicString>&) { KV_ERROR("not implemented"); }
IFileSystem::FileTime FileClient::last_modified_time(const char*)
{
	KV_ERROR("not implemented");
	return IFileSystem::FileTime();
}
bool FileClient::is_directory(const char*)
{
	KV_ERROR("not implemented");
	return false;
}
void FileClient::make_file(const char*) { KV_ERROR("not implemented"); }
void FileClient::make_directory(const char*) { KV_ERROR("not implemented"); }
void FileClient::make_tree(const char*) { KV_ERROR("not implemented"); }
void FileClient::remove_file(const char*) { KV_ERROR("not implemented"); }
const char* FileClient::rename(const char*, const char*)
{
	KV_ERROR("not implemented");
	return "not implemented";
}
SharedPtr<OutputBuffer> FileClient::open_output(const char*, Allocator&, bool)
{
	KV_ERROR("not implemented");
	return SharedPtr<OutputBuffer>();
}

namespace file_client_globals {

namespace file_client_globals_internal {
bool _network_in_use = false;
}

IPAddress ip_lookup(Allocator& a, const char* host)
{
	if (dns::is_ipaddress(host))
		return IPAddress(host);
	Vector<IPAddress> addresses(a);
	bool success = dns::dns_lookup(host, addresses);
	KV_ASSERT_TEXT(success && !addresses.empty(), "success && !addresses.empty()",
	               "Failed to lookup the IP address for %s", host);
	return addresses.empty() ? IPAddress() : addresses[0];
}

bool init(const char* host, const char* project, const char* source_platform, bool bundled, Allocator& a,
          ThreadManager& thread_manager, const char* install_dir, bool install_content, const char* cache_dir,
          bool use_cache, bool clear_cache, int port)
{
	using namespace file_client_global_internal;
	if (!host || !host[0]) {
		_use_file_client = false;
		return false;
	}
	network_init::init();
	file_client_globals_internal::_network_in_use = true;
	FileClientImplementation* client =
	    memory_globals::application_static_allocator().make_new<FileClientImplementation>(thread_manager, a);
	_file_client = client;
	IPAddress ip = ip_lookup(a, host);
	bool connected = client->connect(project, source_platform, bundled, ip, port, install_dir, install_content,
	                                 cache_dir, use_cache, clear_cache);
	KV_ASSERT(connected, "Failed to connect to file server.");
	_use_file_client = true;
	if (install_content) {
		shutdown();
		_use_file_client = false;
	}
	return true;
}

void shutdown()
{
	using namespace file_client_global_internal;
	if (_file_client)
		memory_globals::application_static_allocator().make_delete(_file_client);
	_file_client = nullptr;
	_use_file_client = false;
	if (file_client_globals_internal::_network_in_use) {
		file_client_globals_internal::_network_in_use = false;
		network_init::shutdown();
	}
}

bool use_file_client() { return file_client_global_internal::_use_file_client; }
FileClient* file_client() { return file_client_global_internal::_file_client; }

}  // namespace file_client_globals

}  // namespace kelvaron

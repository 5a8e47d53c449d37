#include "foundation/network/file_client.h"

#include "foundation/error/error.h"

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

bool use_file_client() { return file_client_global_internal::_use_file_client; }
FileClient* file_client() { return file_client_global_internal::_file_client; }

}  // namespace file_client_globals

}  // namespace kelvaron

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

namespace kelvaron {

class FileClient {
public:
	virtual ~FileClient() {}
	virtual bool exists(const char* path) = 0;
	virtual unsigned size(const char* path) = 0;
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

// True when the program reads its data through the file client; fixed after start-up.
bool use_file_client();
// The active file client, or null.
FileClient* file_client();

}  // namespace file_client_globals

}  // namespace kelvaron

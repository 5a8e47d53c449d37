/*
 * Lets the kit write its metadata into a memory stream and hands the bytes to the console server,
 * under a name that a small bounded formatter builds.
 */
#include "engine/physics/physx/physx_metadata.h"

#include "foundation/error/error.h"
#include "foundation/network/console_server.h"
#include "foundation/os/command_line.h"
#include "platform/physics/metadata.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace physx_metadata {

void dump(const platform::physics::Physics& physics)
{
	platform::physics::Physics& p = const_cast<platform::physics::Physics&>(physics);
	platform::physics::DefaultMemoryOutputStream stream(p.get_foundation().get_allocator_callback());
	platform::physics::dump_meta_data(stream, physics);
	const char* platform = platform_name();
	// On win32 the name becomes physx_324_win32_64bit.physx_metadata, well within the 64 bytes
	// below.
	const char* suffix = strcmp(platform, "win32") == 0 || strcmp(platform, "macosx") == 0 ? "_64bit" : "";
	char file_name[64];
	printf_file_name_with_extension(file_name, sizeof(file_name), 0, platform, suffix);
	if (ConsoleServer* server = console_server::get())
		server->send_binary_file(file_name, stream.get_data(), stream.get_size());
}

// Returns -1 for bad arguments. Otherwise the count is the full length of the name without the
// offset, even when the buffer cut it short.
int printf_file_name_with_extension(char* buffer, unsigned buffer_size, unsigned offset, const char* platform_name,
                                    const char* platform_suffix)
{
	KV_ASSERT(buffer_size != 0, "");
	KV_ASSERT(offset < buffer_size - 1, "");
	KV_ASSERT(platform_name != nullptr, "");
	// The size is tested first because 0 - 1 would wrap around in unsigned arithmetic.
	if (buffer_size == 0 || offset >= buffer_size - 1 || !platform_name)
		return -1;
	char joined[256] = {};
	snprintf(joined, sizeof(joined), "%s%s", platform_name, platform_suffix ? platform_suffix : "");
	// One byte less than the room left, as the last byte is set separately.
	const int end_index =
	    snprintf(buffer + offset, buffer_size - offset - 1, "physx_%d%d%d_%s.physx_metadata", 3, 2, 4, joined);
	buffer[buffer_size - 1] = '\0';
	KV_ASSERT(end_index >= 0, "");
	return end_index;
}

}  // namespace physx_metadata

}  // namespace kelvaron

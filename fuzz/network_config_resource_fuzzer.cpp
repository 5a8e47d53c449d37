// "network_config" resources from outside: as they come, or made from the
// fuzzer's choices with a few bytes overwritten, so that the checks past the
// counts are reached. An accepted configuration is walked as a session would.

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/network_config_input.h"

#include <cstdint>
#include <vector>

using namespace kelvaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, [](fuzz::ByteChoices& in) {
		return datagen::network_config(fuzz::network_config_from(in));
	});
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* c = static_cast<NetworkConfig*>(game_session_config::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	const uint64_t sum = fuzz::walk_network_config(*c);
	game_session_config::destroy(nullptr, c, a, nullptr);
	return sum == 1 ? 0 : 0;
}

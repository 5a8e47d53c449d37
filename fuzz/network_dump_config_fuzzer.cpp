// The start of a network dump from outside: the 24-byte header and the
// configuration section, as they come or made from the fuzzer's choices with a
// few bytes overwritten. An accepted configuration is walked as the replay
// session would, then recorded again.

#include "application/network/network_dump.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/output_archive.h"
#include "fuzz/network_config_input.h"

#include <cstdint>
#include <vector>

using namespace kelvaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, [](fuzz::ByteChoices& in) {
		datagen::KvndWidths widths;
		if (in.next(8) == 0)
			widths.peers = 7;
		datagen::Bytes dump = datagen::kvnd_header(in.next(0), in.next(0), in.next(4) ? datagen::KVND_VERSION : 14);
		datagen::put_bytes(dump, datagen::kvnd_config(fuzz::network_config_from(in), widths));
		return dump;
	});
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	network::Header header;
	uint64_t sum = 0;
	if (network::restore_header(archive, header)) {
		const char* problem = network::header_problem(header);
		sum += problem ? problem[0] : 0;
		NetworkConfig c(a);
		if (!network::restore_config(archive, c)) {
			sum += fuzz::walk_network_config(c);
			SharedPtr<OutputBuffer> out(a.make_new<MemoryOutputBuffer>(a), a);
			OutputArchive recorded(out);
			network::dump_header(recorded, c, header.peer);
		}
	}
	return sum == 1 ? 0 : 0;
}

// Arbitrary bytes from a file server cut into replies and their data as the
// file client does: never a crash, and never more data copied than asked for.

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/file_reply_reader.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace kelvaron;
	fuzz::init_once();
	if (size == 0)
		return 0;
	Allocator& a = memory_globals::default_allocator();
	FileReplyReader reader(a);
	DynamicConfigValue header(a);
	// The caller's buffer for a read: its size comes from the first byte.
	static char buffer[4096];
	unsigned capacity = 16u * data[0];
	unsigned piece = 1 + data[0] % 97;
	const uint8_t* p = data + 1;
	size_t left = size - 1;
	while (left > 0) {
		unsigned n = left < piece ? static_cast<unsigned>(left) : piece;
		if (!reader.write(p, n))
			break;
		p += n;
		left -= n;
		for (;;) {
			const char* error = nullptr;
			FileReplyReader::Status s = reader.read_line(header, error);
			if (s == FileReplyReader::NEED_MORE)
				break;
			if (s == FileReplyReader::MALFORMED)
				return 0;
			unsigned want = 0;
			FileReplyReader::data_length(header, want);
			// A reply longer than the buffer ends the connection, as in the client.
			if (s == FileReplyReader::REPLY && want > capacity)
				return 0;
			reader.read_data(s == FileReplyReader::REPLY ? buffer : nullptr, want);
		}
	}
	return 0;
}

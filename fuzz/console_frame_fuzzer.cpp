// Arbitrary bytes from a tool cut into console frames: never a read outside them.

#include "foundation/network/console_frame.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	kelvaron::fuzz::init_once();
	using namespace kelvaron::console_protocol;
	const char* p = reinterpret_cast<const char*>(data);
	unsigned left = static_cast<unsigned>(size);
	for (;;) {
		Frame f;
		const char* error = nullptr;
		if (next_frame(p, left, f, &error) != COMPLETE)
			break;
		volatile unsigned sum = 0;
		for (unsigned i = 0; i < f.json_len; ++i)
			sum += static_cast<unsigned char>(f.json[i]);
		for (unsigned i = 0; i < f.data_len; ++i)
			sum += static_cast<unsigned char>(f.data[i]);
		p += f.frame_len;
		left -= f.frame_len;
	}
	return 0;
}

// Arbitrary text as a condition: every run ends with a status, and a failure's
// pointer lies inside the text (or is null).

#include "foundation/utility/condition_language.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace kelvaron;
using namespace kelvaron::condition_language;

Value sum(IdString32* parameters, unsigned n, const void*)
{
	Value s = 0;
	for (unsigned i = 0; i < n; ++i)
		s += parameters[i].id();
	return s;
}

Value count(IdString32*, unsigned n, const void*) { return n; }

const char* fuzz_source = nullptr;
size_t fuzz_length = 0;

MissingIntrinsicAction missing(IdString32 name, IdString32* parameters, unsigned n, const char* call,
                               unsigned call_length, const void*)
{
	// The call text lies inside the source, and the parameters are readable.
	if (call < fuzz_source || call + call_length > fuzz_source + fuzz_length)
		abort();
	Value s = 0;
	for (unsigned i = 0; i < n; ++i)
		s += parameters[i].id();
	switch ((name.id() + s) % 3) {
	case 0: return CONTINUE_WITH_FALSE;
	case 1: return CONTINUE_WITH_TRUE;
	default: return EMIT_ERROR;
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	kelvaron::fuzz::init_once();
	if (size == 0)
		return 0;
	// The first byte picks the value stack's size and whether names may be missing.
	unsigned stack_size = data[0] & 0x7F;
	bool with_callback = data[0] & 0x80;
	std::vector<char> text(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);
	text.push_back(0);
	fuzz_source = text.data();
	fuzz_length = strlen(text.data());

	static const Intrinsic table[] = {Intrinsic(IdString32("defined"), sum), Intrinsic(IdString32("f"), count),
	                                  Intrinsic(IdString32("g"), sum)};
	std::vector<unsigned char> stack(stack_size ? stack_size : 1);
	Result r = run(text.data(), stack.data(), stack_size, table, 3, nullptr, with_callback ? missing : nullptr);
	if (r.exit_status != SUCCESS && r.error_info.missing_intrinsic) {
		const char* p = r.error_info.missing_intrinsic;
		if (p < text.data() || p > text.data() + fuzz_length)
			abort();
	}
	return 0;
}

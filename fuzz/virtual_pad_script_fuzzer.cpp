// Virtual pad scripts are files a user hands the program: any bytes parse or
// are refused with a reason naming a line; a script that parses is played for
// its frames, and every step stays within what a pad can read.

#include "platform/pad/pad.h"
#include "platform/pad/virtual_pad.h"
#include "platform/pad/virtual_pad_script.h"
#include "platform/system/system.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pad = platform::pad;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const char* text = reinterpret_cast<const char*>(data);
	pad::virtual_pad_script::Script script;
	platform::SystemString error;
	if (!pad::virtual_pad_script::parse(text, size, "fuzz", script, error)) {
		if (strncmp(error.c_str(), "fuzz:", 5) != 0)
			abort();
		return 0;
	}
	int last = -1;
	for (const pad::virtual_pad_script::Step& s : script.steps) {
		if (s.frame < last || s.frame > pad::virtual_pad_script::MAX_FRAME || s.user < 1 || s.which > 1 ||
		    s.values[0] > 65535 || s.values[1] > 65535 || s.values[2] > 65535)
			abort();
		last = s.frame;
	}

	// Play the first frames; the printing of steps goes nowhere.
	static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
	(void)quiet;
	pad::virtual_pad::reset();
	pad::init();
	if (!pad::virtual_pad::load_script(text, size, "fuzz", error))
		abort();
	platform::system::UserServiceEvent e;
	for (int frame = 0; frame < 8; ++frame) {
		while (platform::system::user_service_get_event(&e) == 0) {
			int h = pad::open(e.user_id, 0, 0, nullptr);
			pad::PadData d;
			if (h >= 0 && (pad::read_state(h, &d) != 0 || d.touch_data.touch_num > pad::MAX_TOUCH_NUM))
				abort();
			if (h >= 0)
				pad::close(h);
		}
	}
	return 0;
}

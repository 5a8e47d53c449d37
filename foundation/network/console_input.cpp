/*
 * Each pass cuts and parses one frame at the offset consumed, and the used bytes are removed in
 * one move after the loop, because the frame's pointers lie inside input until then.
 */
#include "foundation/network/console_input.h"

#include "foundation/config/sjson.h"
#include "foundation/network/console_frame.h"

#include <cstring>

namespace kelvaron::console_input {

bool read_messages(Array<char>& input, Vector<DynamicConfigValue>& messages, const char*& error)
{
	using namespace console_protocol;
	unsigned consumed = 0;
	bool ok = true;
	while (ok) {
		Frame f;
		const char* frame_error = nullptr;
		FrameStatus status = next_frame(input.begin() + consumed, input.size() - consumed, f, &frame_error);
		if (status == NEED_MORE)
			break;
		if (status == MALFORMED) {
			error = frame_error;
			ok = false;
			break;
		}
		DynamicConfigValue& message = messages.extend();
		const char* parse_error = sjson::parse(Buffer(f.json, f.json_len), message);
		if (parse_error) {
			// The entry was added before parsing, so a failed parse takes it back.
			messages.pop_back();
			error = parse_error;
			ok = false;
			break;
		}
		// Offset 4 means the frame carries no JSON text.
		if (f.data && f.data_offset != 4 && message.is_object())
			message["binary-data"].set_data(f.data, f.data_len);
		// Reached only after a good parse, so a faulty frame stays in input.
		consumed += f.frame_len;
	}
	if (consumed > 0) {
		memmove(input.begin(), input.begin() + consumed, input.size() - consumed);
		input.resize(input.size() - consumed);
	}
	return ok;
}

}  // namespace kelvaron::console_input

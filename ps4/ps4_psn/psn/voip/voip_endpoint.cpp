#include "ps4/ps4_psn/psn/voip/voip_endpoint.h"

#include "foundation/error/error.h"

#include <cstring>

namespace kelvaron::psn {

void VoipSender::receive(const char* data, unsigned size)
{
	if (_end - _start == VOIP_BUFFERS)
		++_start;
	Buffer& b = slot(_end);
	++_end;
	b.filled = false;
	b.uncompressed_size = 0;
	if (!_enabled)
		return;
	KV_ASSERT(size < sizeof(b.uncompressed_data), "data_size < sizeof(b.uncompressed_data)");
	if (size >= sizeof(b.uncompressed_data))
		return;
	if (size > 0)
		memcpy(b.uncompressed_data, data, size);
	b.uncompressed_size = size;
	b.filled = true;
}

}  // namespace kelvaron::psn

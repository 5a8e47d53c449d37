/*
 * Appends a record by growing the byte array once, then copying size, type and payload into the
 * new space at its old end.
 */
#include "engine/event/event_stream.h"

namespace kelvaron::event {

void push(EventStream& stream, const void* data, unsigned type, unsigned size, unsigned extra)
{
	unsigned old = stream.size();
	stream.resize(old + HEADER_SIZE + size);
	char* record = stream.begin() + old;
	uint32_t total = size + extra;
	memcpy(record, &total, sizeof(total));
	memcpy(record + 4, &type, sizeof(type));
	if (size)
		memcpy(record + HEADER_SIZE, data, size);
}

}  // namespace kelvaron::event

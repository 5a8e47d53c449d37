/*
 * Formats ids as hex text and hands the text of new ids to the installed repository. to_id_hex
 * gets its digits from to_hex, and rotate places them in a per-thread ring, so callers free
 * nothing but must copy text they keep.
 */
#include "foundation/collection/id_string.h"

#include "foundation/collection/id_string_repository.h"

#include <cstdio>

namespace kelvaron {

namespace id_string_internal {

constexpr unsigned TEXT_BUFFER_SIZE = 200;

// Per thread: every thread logs ids, and a shared ring would hand two threads
// the same bytes.
thread_local char _text64[TEXT_BUFFER_SIZE];
thread_local char* _next64 = _text64;
thread_local char _text32[TEXT_BUFFER_SIZE];
thread_local char* _next32 = _text32;

IdStringRepository* _repository = nullptr;

const char* rotate(char* buffer, char*& next, unsigned room, const char* hex)
{
	// A 64-bit text takes 22 bytes, so starts run 0, 22, up to 154; at 176, 176 + 27 passes 200
	// and the ninth text overwrites the first.
	if (next + room > buffer + TEXT_BUFFER_SIZE)
		next = buffer;
	char* text = next;
	int n = snprintf(text, buffer + TEXT_BUFFER_SIZE - text, "#ID[%s]", hex);
	// n excludes the terminating zero; without the + 1 the next text would overwrite it.
	next += n + 1;
	return text;
}

}  // namespace id_string_internal

using namespace id_string_internal;

void IdString64::to_hex(char* buffer) const { snprintf(buffer, HEX_BUFFER_SIZE, "%016llx", _id); }

const char* IdString64::to_id_hex() const
{
	char hex[HEX_BUFFER_SIZE];
	to_hex(hex);
	return rotate(_text64, _next64, 27, hex);
}

void IdString32::to_hex(char* buffer) const { snprintf(buffer, HEX_BUFFER_SIZE, "%08x", _id); }

const char* IdString32::to_id_hex() const
{
	char hex[HEX_BUFFER_SIZE];
	to_hex(hex);
	// At 14 bytes each, 13 texts fit before 182 + 19 wraps.
	return rotate(_text32, _next32, 19, hex);
}

namespace idstring {

void set_repository(IdStringRepository* r) { _repository = r; }
IdStringRepository* repository() { return _repository; }

void flush_repository(IdStringRepository* r)
{
	if (r)
		r->flush();
}

void record(const char* s, unsigned long long id)
{
	if (_repository)
		_repository->record(s, id);
}

}  // namespace idstring

}  // namespace kelvaron

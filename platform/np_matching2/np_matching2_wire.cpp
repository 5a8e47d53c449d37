/*
 * Turns values into the words of a text line and back, and cuts a byte stream into such lines.
 * Received bytes go through LineBuffer::append and next_line to a Reader; an outgoing message is
 * built in a Writer and closed by finish(). A Reader's failure sticks: later reads give false or
 * 0, so a caller can parse a whole message and test done() once at the end.
 */
#include "platform/np_matching2/np_matching2_wire.h"

#include <cstdio>
#include <cstring>

namespace platform::np_matching2::wire {

namespace np_matching2_wire_internal {

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

}  // namespace np_matching2_wire_internal

using namespace np_matching2_wire_internal;

bool Reader::word(const char*& start, size_t& size)
{
	if (!_ok || _p >= _end) {
		_ok = false;
		return false;
	}
	const char* e = static_cast<const char*>(memchr(_p, ' ', static_cast<size_t>(_end - _p)));
	if (!e)
		e = _end;
	start = _p;
	size = static_cast<size_t>(e - _p);
	_p = e < _end ? e + 1 : _end;
	// Two spaces in a row give a word of size 0, which fails the reader.
	if (size == 0)
		_ok = false;
	return _ok;
}

bool Reader::keyword(const char* text)
{
	// A mismatch puts the word back without failing the reader, so several keywords can be tried
	// at one place.
	const char* save = _p;
	const char* s;
	size_t n;
	if (!word(s, n))
		return false;
	if (n == strlen(text) && memcmp(s, text, n) == 0)
		return true;
	_p = save;
	return false;
}

uint64_t Reader::number(uint64_t max)
{
	const char* s;
	size_t n;
	if (!word(s, n))
		return 0;
	if (n > 20) {
		_ok = false;
		return 0;
	}
	uint64_t v = 0;
	for (size_t i = 0; i < n; ++i) {
		if (s[i] < '0' || s[i] > '9') {
			_ok = false;
			return 0;
		}
		const uint64_t d = static_cast<uint64_t>(s[i] - '0');
		// Tested before multiplying, so v cannot wrap: with v at 1844674407370955161 a digit 5
		// still fits and a 6 is refused.
		if (v > (UINT64_MAX - d) / 10) {
			_ok = false;
			return 0;
		}
		v = v * 10 + d;
	}
	if (v > max) {
		_ok = false;
		return 0;
	}
	return v;
}

size_t Reader::blob(void* out, size_t capacity)
{
	const char* s;
	size_t n;
	if (!word(s, n))
		return 0;
	// An empty blob and a failure both return 0; ok() tells them apart.
	if (n == 1 && s[0] == '-')
		return 0;
	if (n % 2 || n / 2 > capacity) {
		_ok = false;
		return 0;
	}
	uint8_t* o = static_cast<uint8_t*>(out);
	for (size_t i = 0; i < n / 2; ++i) {
		const int hi = hex_digit(s[2 * i]);
		const int lo = hex_digit(s[2 * i + 1]);
		if (hi < 0 || lo < 0) {
			_ok = false;
			return 0;
		}
		o[i] = static_cast<uint8_t>(hi * 16 + lo);
	}
	return n / 2;
}

void Writer::separate()
{
	if (!_line.empty())
		_line.push_back(' ');
}

void Writer::word(const char* text)
{
	separate();
	_line.append(text);
}

void Writer::number(uint64_t value)
{
	char text[24];
	snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(value));
	word(text);
}

void Writer::blob(const void* data, size_t size)
{
	separate();
	if (size == 0) {
		_line.push_back('-');
		return;
	}
	static const char digits[] = "0123456789abcdef";
	const uint8_t* b = static_cast<const uint8_t*>(data);
	for (size_t i = 0; i < size; ++i) {
		_line.push_back(digits[b[i] >> 4]);
		_line.push_back(digits[b[i] & 15]);
	}
}

void Writer::words(const Writer& other)
{
	if (other._line.empty())
		return;
	separate();
	_line.append(other._line);
}

const SystemString& Writer::finish()
{
	// Each call adds a newline, so finish once, after the last word.
	_line.push_back('\n');
	return _line;
}

bool LineBuffer::append(const char* data, size_t size)
{
	if (_overflow)
		return false;
	if (_start > 0 && _start == _bytes.size()) {
		_bytes.clear();
		_start = 0;
	}
	_bytes.append(data, size);
	const size_t pending = _bytes.size() - _start;
	// A block of many lines may exceed MAX_LINE in total; what is refused here is a pending tail
	// with no newline in it. next_line checks the length of each line.
	if (pending > MAX_LINE && !memchr(_bytes.data() + _start, '\n', pending)) {
		_overflow = true;
		return false;
	}
	return true;
}

bool LineBuffer::next_line(SystemString& out)
{
	if (_overflow || _start >= _bytes.size())
		return false;
	const char* base = _bytes.data() + _start;
	const char* nl = static_cast<const char*>(memchr(base, '\n', _bytes.size() - _start));
	if (!nl)
		return false;
	const size_t n = static_cast<size_t>(nl - base);
	if (n > MAX_LINE) {
		_overflow = true;
		return false;
	}
	out.assign(base, n);
	_start += n + 1;
	if (_start == _bytes.size()) {
		_bytes.clear();
		_start = 0;
	} else if (_start > MAX_LINE) {
		// Taken lines are dropped once they pass MAX_LINE bytes, which spares moving the rest of
		// the buffer for each short line.
		_bytes.erase(0, _start);
		_start = 0;
	}
	return true;
}

}  // namespace platform::np_matching2::wire

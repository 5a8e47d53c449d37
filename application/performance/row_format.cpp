#include "application/performance/row_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kelvaron::hud {

namespace row_format_internal {

// Widths past this, and precisions past 9, are left to the library.
constexpr unsigned MOST_WIDTH = 999;
constexpr unsigned MOST_PRECISION = 9;

struct Conversion {
	bool zero = false;
	bool ll = false;
	unsigned width = 0;
	// Only %f takes one; 6 when the format names none.
	unsigned precision = 6;
	char conversion = 0;
};

// The conversion after a '%' at f, leaving f after it; false for one the
// writer does not take.
bool parse(const char*& f, Conversion& s)
{
	if (*f == '0') {
		s.zero = true;
		++f;
	}
	const auto number = [&f](unsigned& to) {
		to = 0;
		while (*f >= '0' && *f <= '9') {
			to = to * 10 + unsigned(*f++ - '0');
			if (to > MOST_WIDTH)
				return false;
		}
		return true;
	};
	if (!number(s.width))
		return false;
	bool precision = false;
	if (*f == '.') {
		++f;
		precision = true;
		if (!number(s.precision) || s.precision > MOST_PRECISION)
			return false;
	}
	if (f[0] == 'l' && f[1] == 'l') {
		s.ll = true;
		f += 2;
	}
	s.conversion = *f;
	if (s.conversion == 0)
		return false;
	++f;
	switch (s.conversion) {
	case 'd':
	case 'i':
	case 'u':
	case 'x':
		return !precision;
	case 'f':
		// A 0 flag pads numbers with zeros but not "inf" or "nan".
		return !s.ll && !s.zero;
	case 's':
		return !s.ll && !s.zero && !precision;
	default:
		return false;
	}
}

// What vsnprintf keeps of its output: the first size - 1 characters.
class Out {
public:
	Out(char* out, unsigned size) : _out(out), _room(size ? size - 1 : 0) {}
	void put(char c)
	{
		if (_n < _room)
			_out[_n] = c;
		++_n;
	}
	void put(const char* s, unsigned n)
	{
		if (_n < _room) {
			const unsigned kept = n < _room - _n ? n : _room - _n;
			memcpy(_out + _n, s, kept);
		}
		_n += n;
	}
	void pad(char c, unsigned n)
	{
		for (unsigned i = 0; i < n; ++i)
			put(c);
	}
	// A converted field right-aligned in its width with spaces.
	void field(const char* s, unsigned n, unsigned width)
	{
		if (width > n)
			pad(' ', width - n);
		put(s, n);
	}
	unsigned end(unsigned size)
	{
		if (size)
			_out[_n < _room ? _n : _room] = 0;
		return _n;
	}

private:
	char* _out;
	unsigned _room;
	unsigned _n = 0;
};

// The digits of v in base 10 or 16, written back from `end`.
char* digits(char* end, unsigned long long v, unsigned base)
{
	do {
		*--end = "0123456789abcdef"[v % base];
		v /= base;
	} while (v);
	return end;
}

void integer(Out& out, const Conversion& s, bool negative, unsigned long long magnitude)
{
	char buffer[32];
	char* const end = buffer + sizeof(buffer);
	const char* d = digits(end, magnitude, s.conversion == 'x' ? 16 : 10);
	const unsigned n = unsigned(end - d) + (negative ? 1 : 0);
	if (s.zero) {
		if (negative)
			out.put('-');
		if (s.width > n)
			out.pad('0', s.width - n);
	} else {
		if (s.width > n)
			out.pad(' ', s.width - n);
		if (negative)
			out.put('-');
	}
	out.put(d, unsigned(end - d));
}

const uint64_t POWERS_OF_TEN[MOST_PRECISION + 1] = {1,      10,      100,      1000,      10000,
                                                    100000, 1000000, 10000000, 100000000, 1000000000};

// v as %.<precision>f writes it: the exact binary value rounded to the
// nearest, halves to even, as the library does under the default rounding.
// 0 when v is finite but too large for 64 bits; the library writes those.
unsigned fixed(char* out, double v, unsigned precision)
{
	uint64_t bits;
	memcpy(&bits, &v, sizeof(bits));
	const bool negative = bits >> 63;
	const unsigned biased = unsigned(bits >> 52) & 0x7FFu;
	const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
	char* at = out;
	if (negative)
		*at++ = '-';
	if (biased == 0x7FFu) {
		memcpy(at, fraction ? "nan" : "inf", 3);
		return unsigned(at + 3 - out);
	}
	// v = m * 2^e exactly.
	const uint64_t m = biased ? fraction | (uint64_t(1) << 52) : fraction;
	const int e = biased ? int(biased) - 1075 : -1074;
	const uint64_t scale = POWERS_OF_TEN[precision];
	unsigned __int128 q;
	if (e >= 0) {
		if (e > 11)
			return 0;
		q = static_cast<unsigned __int128>(m << e) * scale;
	} else {
		// m * 10^precision is below 2^83; what is shifted out decides the rounding.
		const unsigned __int128 n = static_cast<unsigned __int128>(m) * scale;
		const unsigned k = unsigned(-e);
		if (k >= 100) {
			q = 0;
		} else {
			q = n >> k;
			const unsigned __int128 rest = n - (q << k), half = static_cast<unsigned __int128>(1) << (k - 1);
			if (rest > half || (rest == half && (q & 1)))
				++q;
		}
	}
	// A HUD's values fit 64 bits, scaled: no 128-bit division for them.
	const bool narrow = q >> 64 == 0;
	const unsigned __int128 whole = narrow ? uint64_t(q) / scale : q / scale;
	const uint64_t part = narrow ? uint64_t(q) % scale : uint64_t(q % scale);
	char buffer[48];
	char* const end = buffer + sizeof(buffer);
	char* d = end;
	if (whole >> 64 == 0) {
		d = digits(end, uint64_t(whole), 10);
	} else {
		unsigned __int128 w = whole;
		do {
			*--d = char('0' + unsigned(w % 10));
			w /= 10;
		} while (w);
	}
	memcpy(at, d, size_t(end - d));
	at += end - d;
	if (precision) {
		*at++ = '.';
		uint64_t p = part;
		for (unsigned i = precision; i > 0; --i) {
			at[i - 1] = char('0' + p % 10);
			p /= 10;
		}
		at += precision;
	}
	return unsigned(at - out);
}

void floating(Out& out, const Conversion& s, double v)
{
	// The longest a finite double takes with 9 decimals: 309 digits, a sign,
	// a point and the decimals.
	char buffer[336];
	unsigned n = fixed(buffer, v, s.precision);
	if (n == 0)
		n = unsigned(snprintf(buffer, sizeof(buffer), "%.*f", int(s.precision), v));
	out.field(buffer, n, s.width);
}

}  // namespace row_format_internal

using namespace row_format_internal;

int format_row_value(char* out, unsigned size, const char* format, va_list args)
{
	// The arguments as they came, for the library should a conversion the
	// writer does not take turn up after some it has read.
	va_list untouched;
	va_copy(untouched, args);
	Out o(out, size);
	const char* f = format;
	while (*f) {
		const char* literal = f;
		while (*f && *f != '%')
			++f;
		o.put(literal, unsigned(f - literal));
		if (!*f)
			break;
		++f;
		if (*f == '%') {
			o.put('%');
			++f;
			continue;
		}
		Conversion s;
		if (!parse(f, s)) {
			const int n = vsnprintf(out, size, format, untouched);
			va_end(untouched);
			return n;
		}
		switch (s.conversion) {
		case 'd':
		case 'i': {
			const long long v = s.ll ? va_arg(args, long long) : va_arg(args, int);
			// The magnitude of the smallest value has no signed type.
			const unsigned long long magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v)
			                                           : static_cast<unsigned long long>(v);
			integer(o, s, v < 0, magnitude);
			break;
		}
		case 'u':
		case 'x':
			integer(o, s, false, s.ll ? va_arg(args, unsigned long long) : va_arg(args, unsigned));
			break;
		case 'f':
			floating(o, s, va_arg(args, double));
			break;
		case 's': {
			const char* text = va_arg(args, const char*);
			text = text ? text : "(null)";
			o.field(text, unsigned(strlen(text)), s.width);
			break;
		}
		}
	}
	va_end(untouched);
	return int(o.end(size));
}

int format_row_value(char* out, unsigned size, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	const int n = format_row_value(out, size, format, args);
	va_end(args);
	return n;
}

}  // namespace kelvaron::hud

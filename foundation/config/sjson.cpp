#include "foundation/config/sjson.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/utility/encoding.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kelvaron {

namespace sjson_internal {

constexpr unsigned MESSAGE_SIZE = 2048;
constexpr int SHOWN_LINE_LENGTH = 80;
constexpr unsigned SCRATCH_STACK_SIZE = 256;
// Most keys and strings fit in one block of the stack buffer.
constexpr unsigned SCRATCH_RESERVE = 240;

// The error state belongs to the thread: the file client parses on its own thread.
thread_local char error_message[MESSAGE_SIZE];
thread_local const char* error_position;
thread_local char error_result[MESSAGE_SIZE];

struct Line {
	int number;
	const char* start;
	int length;
};

bool fail(const char* at, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool fail(const char* at, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	vsnprintf(error_message, MESSAGE_SIZE, format, args);
	va_end(args);
	error_position = at;
	return false;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Space, tab, line feed, carriage return and comma, as bits of their codes.
constexpr uint64_t WHITESPACE_BITS = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r') | (1ull << ',');

inline bool is_whitespace(char c)
{
	unsigned u = static_cast<unsigned char>(c);
	return u < 64 && ((WHITESPACE_BITS >> u) & 1);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the string scan reads eight bytes as a little-endian word");

// The high bit of every byte of w that equals c (and possibly of bytes after the
// first match, which the callers never look at).
inline uint64_t bytes_equal(uint64_t w, char c)
{
	constexpr uint64_t ONES = 0x0101010101010101ull;
	uint64_t x = w ^ (ONES * static_cast<unsigned char>(c));
	return (x - ONES) & ~x & (ONES << 7);
}

// The first double quote or backslash in [s, end), or end. Strings are scanned
// eight bytes at a time: most of them hold neither until their closing quote.
inline const char* find_quote_or_backslash(const char* s, const char* end)
{
	while (end - s >= 8) {
		uint64_t w;
		memcpy(&w, s, 8);
		uint64_t found = bytes_equal(w, '"') | bytes_equal(w, '\\');
		if (found)
			return s + (__builtin_ctzll(found) >> 3);
		s += 8;
	}
	while (s < end && *s != '"' && *s != '\\')
		++s;
	return s;
}

inline void append(Array<char>& out, const char* s, unsigned n)
{
	unsigned at = out.size();
	out.resize(at + n);
	memcpy(out.begin() + at, s, n);
}

inline void append(Array<char>& out, char c)
{
	unsigned at = out.size();
	out.resize(at + 1);
	out.begin()[at] = c;
}

// Powers of ten that a float holds exactly.
constexpr float EXACT_POWERS_OF_TEN[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr int MAX_EXACT_POWER = 10;
// Digit values up to this are exact in a float.
constexpr unsigned long long MAX_EXACT_SIGNIFICAND = 1ull << 24;

// One parse: the cursor, the end, the allocator of the result tree and the
// scratch text on temporary memory.
struct Parser {
	Parser(const char* s, const char* e, Allocator& a, Allocator& scratch_allocator)
	    : start(s), end(e), allocator(a), scratch(scratch_allocator), depth(0)
	{
	}

	char peek() const { return start < end ? *start : 0; }

	const char* start;
	const char* end;
	Allocator& allocator;
	// A stack of text: the keys of the objects being read, outermost first, each
	// zero-terminated, and above them the string being collected. Positions in it
	// are kept as offsets, since it may move when it grows.
	Array<char> scratch;
	int depth;
};

namespace common {

void skip_bom(Parser& p)
{
	if (p.end - p.start >= 3 && memcmp(p.start, "\xEF\xBB\xBF", 3) == 0)
		p.start += 3;
}

bool skip_comment(Parser& p)
{
	char next = p.start + 1 < p.end ? p.start[1] : 0;
	if (next == '/') {
		while (p.start + 1 < p.end && *p.start != '\n')
			++p.start;
		++p.start;
		return true;
	}
	if (next == '*') {
		// The search starts at the opening slash itself, so "/*/" is complete.
		while (p.start + 2 < p.end && !(p.start[0] == '*' && p.start[1] == '/'))
			++p.start;
		p.start += 2;
		return true;
	}
	return fail(p.start, "Bad comment");
}

inline bool skip_whitespace(Parser& p)
{
	while (p.start < p.end) {
		char c = *p.start;
		if (is_whitespace(c)) {
			++p.start;
		} else if (c == '/') {
			if (!skip_comment(p))
				return false;
		} else {
			break;
		}
	}
	return true;
}

bool skip_whitespace_no_error(Parser& p) { return skip_whitespace(p); }

inline bool consume(Parser& p, char c)
{
	if (p.start >= p.end)
		return fail(p.end, "Reached end while looking for character %c", c);
	if (*p.start != c)
		return fail(p.start, "Character %c did not match expectation %c", *p.start, c);
	++p.start;
	return true;
}

// Collects the string at the cursor on top of the scratch stack, zero-terminated.
bool parse_string(Parser& p)
{
	Array<char>& out = p.scratch;
	++p.start;
	while (p.start < p.end) {
		// Runs without escapes are copied in one piece.
		const char* run = p.start;
		p.start = find_quote_or_backslash(p.start, p.end);
		if (p.start > run)
			append(out, run, static_cast<unsigned>(p.start - run));
		if (p.start >= p.end)
			break;
		char c = *p.start++;
		if (c == '"') {
			append(out, 0);
			return true;
		}
		if (p.start >= p.end)
			return fail(p.end, "Unknown escape character");
		char e = *p.start++;
		switch (e) {
		case '"':
		case '\\':
		case '/':
			append(out, e);
			break;
		case 'b':
			append(out, '\b');
			break;
		case 'f':
			append(out, '\f');
			break;
		case 'n':
			append(out, '\n');
			break;
		case 'r':
			append(out, '\r');
			break;
		case 't':
			append(out, '\t');
			break;
		case 'u': {
			if (p.end - p.start < 4)
				return fail(p.end, "Reached end of string while parsing");
			// The leading hexadecimal digits of the four characters; none at all
			// stands for the replacement character.
			int codepoint = 0;
			int digits = 0;
			for (; digits < 4 && hex_value(p.start[digits]) >= 0; ++digits)
				codepoint = codepoint * 16 + hex_value(p.start[digits]);
			if (digits == 0)
				codepoint = 0xFFFD;
			p.start += 4;
			char bytes[4];
			char* e_end = encoding::utf8_encode(codepoint, bytes);
			append(out, bytes, static_cast<unsigned>(e_end - bytes));
			break;
		}
		default:
			return fail(p.start, "Unknown escape character");
		}
	}
	return fail(p.end, "Reached end of string while parsing");
}

bool parse_string(Parser& p, DynamicConfigValue& v)
{
	unsigned at = p.scratch.size();
	if (!parse_string(p))
		return false;
	v.set_string(p.scratch.begin() + at);
	p.scratch.resize(at);
	return true;
}

bool parse_data(Parser& p, DynamicConfigValue& v)
{
	p.start += 3;
	const char* text = p.start;
	for (;;) {
		if (!(p.end - p.start > 2))
			return fail(p.start, "Reached end of data while parsing");
		if (p.start[0] == '"' && p.start[1] == '"' && p.start[2] == '"' && (p.end - p.start == 3 || p.start[3] != '"'))
			break;
		// Up to the next quote, but no closer to the end than two characters,
		// where the text is found unterminated.
		const char* search = p.start + 1;
		const void* quote = memchr(search, '"', static_cast<size_t>((p.end - 2) - search));
		p.start = quote ? static_cast<const char*>(quote) : p.end - 2;
	}
	unsigned at = p.scratch.size();
	append(p.scratch, text, static_cast<unsigned>(p.start - text));
	append(p.scratch, 0);
	p.start += 3;
	v.set_string(p.scratch.begin() + at);
	p.scratch.resize(at);
	return true;
}

// Collects the key at the cursor on top of the scratch stack, zero-terminated.
bool parse_identifier(Parser& p)
{
	if (p.peek() == '"')
		return parse_string(p);
	const char* word = p.start;
	while (p.start < p.end) {
		char c = *p.start;
		if (c == ' ' || c == '\t' || c == '\n' || c == '=' || c == ':') {
			append(p.scratch, word, static_cast<unsigned>(p.start - word));
			append(p.scratch, 0);
			return true;
		}
		++p.start;
	}
	return fail(p.end, "Reached end of string while parsing");
}

// Float value of the number text [s, e), correctly rounded. Texts beyond the
// float range give an infinity or zero of their sign, as the single-precision
// arithmetic of the format would.
float float_from_text(const char* s, const char* e, bool negative, int decimal_magnitude)
{
	float f = 0.0f;
	std::from_chars_result r = std::from_chars(s, e, f);
	if (r.ec == std::errc())
		return f;
	float magnitude = decimal_magnitude > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
	return negative ? -magnitude : magnitude;
}

bool parse_number(Parser& p, DynamicConfigValue& v)
{
	const char* text = p.start;
	if (p.start >= p.end)
		return fail(p.end, "Reached end of string while parsing");
	bool negative = false;
	if (*p.start == '-') {
		negative = true;
		++p.start;
		if (p.start >= p.end)
			return fail(p.end, "Reached end of string while parsing");
	}

	// The magnitude is kept in 64 bits and stops growing once it is past every
	// 32-bit value; such literals become floats instead of overflowing.
	constexpr unsigned long long SATURATED = 1ull << 40;
	// Digit counts only place the number's magnitude; they stop well before overflow.
	constexpr int COUNT_LIMIT = 100000;
	unsigned long long magnitude = 0;
	int integer_digits = 0;
	// All digits, integer and fraction, as one number while a float holds it
	// exactly, and the power of ten of its last digit.
	unsigned long long significand = 0;
	int significand_scale = 0;
	bool exact = true;
	if (*p.start == '0') {
		++p.start;
	} else if (*p.start >= '1' && *p.start <= '9') {
		while (p.start < p.end && is_digit(*p.start)) {
			if (magnitude < SATURATED) {
				magnitude = magnitude * 10 + static_cast<unsigned>(*p.start - '0');
				++integer_digits;
			} else if (integer_digits < COUNT_LIMIT) {
				++integer_digits;
			}
			++p.start;
		}
		significand = magnitude;
		exact = magnitude <= MAX_EXACT_SIGNIFICAND;
	} else {
		return fail(p.start, "Expected number between 1 and 9");
	}

	bool fraction_nonzero = false;
	int leading_fraction_zeros = 0;
	if (p.start < p.end && *p.start == '.') {
		++p.start;
		if (!(p.start < p.end && is_digit(*p.start)))
			return fail(p.start, "Expected number between 1 and 9");
		// Zeros are only taken into the significand when a digit follows them,
		// so that trailing zeros cannot push it past the exact range.
		int pending_zeros = 0;
		while (p.start < p.end && is_digit(*p.start)) {
			unsigned digit = static_cast<unsigned>(*p.start - '0');
			if (digit != 0) {
				fraction_nonzero = true;
				for (; exact && pending_zeros > 0; --pending_zeros) {
					significand *= 10;
					--significand_scale;
					exact = significand <= MAX_EXACT_SIGNIFICAND;
				}
				if (exact) {
					significand = significand * 10 + digit;
					--significand_scale;
					exact = significand <= MAX_EXACT_SIGNIFICAND;
				}
			} else {
				if (!fraction_nonzero && leading_fraction_zeros < COUNT_LIMIT)
					++leading_fraction_zeros;
				if (pending_zeros < COUNT_LIMIT)
					++pending_zeros;
			}
			++p.start;
		}
	}

	int exponent = 0;
	if (p.start < p.end && (*p.start == 'e' || *p.start == 'E')) {
		++p.start;
		bool exponent_negative = false;
		if (p.start < p.end && (*p.start == '-' || *p.start == '+')) {
			exponent_negative = *p.start == '-';
			++p.start;
		}
		if (!(p.start < p.end && is_digit(*p.start)))
			return fail(p.start, "Expected number between 1 and 9");
		// Far beyond any float exponent; kept there so that it cannot overflow.
		constexpr int EXPONENT_LIMIT = 100000;
		while (p.start < p.end && is_digit(*p.start)) {
			if (exponent < EXPONENT_LIMIT)
				exponent = exponent * 10 + (*p.start - '0');
			++p.start;
		}
		if (exponent_negative)
			exponent = -exponent;
	}

	unsigned long long int_limit = negative ? 2147483648ull : 2147483647ull;
	if (!fraction_nonzero && exponent == 0 && magnitude <= int_limit) {
		long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
		v.set_integer(static_cast<int>(value));
		return true;
	}
	int power = exponent + significand_scale;
	if (exact && power >= -MAX_EXACT_POWER && power <= MAX_EXACT_POWER) {
		// Both operands are exact floats, so the one rounding of the product or
		// quotient gives the correctly rounded value.
		float f = static_cast<float>(significand);
		f = power < 0 ? f / EXACT_POWERS_OF_TEN[-power] : f * EXACT_POWERS_OF_TEN[power];
		v.set_float(negative ? -f : f);
		return true;
	}
	int decimal_magnitude = (magnitude != 0 ? integer_digits : -leading_fraction_zeros) + exponent;
	v.set_float(float_from_text(text, p.start, negative, decimal_magnitude));
	return true;
}

// Literals are compared in one piece; a mismatch is found again letter by letter
// for its message.
bool consume_word(Parser& p, const char* word, unsigned n)
{
	if (static_cast<unsigned>(p.end - p.start) >= n && memcmp(p.start, word, n) == 0) {
		p.start += n;
		return true;
	}
	for (; *word; ++word)
		if (!consume(p, *word))
			return false;
	return true;
}

bool parse_true(Parser& p, DynamicConfigValue& v)
{
	v.set_true();
	return consume_word(p, "true", 4);
}

bool parse_false(Parser& p, DynamicConfigValue& v)
{
	v.set_false();
	return consume_word(p, "false", 5);
}

bool parse_null(Parser& p, DynamicConfigValue& v)
{
	v.set_nil(p.allocator);
	return consume_word(p, "null", 4);
}

bool set_object_key(Parser& p, DynamicConfigValue& object, const char* key, DynamicConfigValue& value)
{
	// One walk of the object: a key already there leaves the count unchanged.
	unsigned count = object.num_keys();
	DynamicConfigValue& entry = object[key];
	if (object.num_keys() == count)
		return fail(p.start, "Object already has key '%s'.", key);
	entry.swap(value);
	return true;
}

}  // namespace common

namespace parse {

bool parse_value(Parser& p, DynamicConfigValue& v);

inline bool parse_separator(Parser& p)
{
	if (p.peek() == ':') {
		++p.start;
		return true;
	}
	return common::consume(p, '=');
}

// key, separator, value and its entry in the object, with the white space between.
bool parse_entry(Parser& p, DynamicConfigValue& object)
{
	unsigned key = p.scratch.size();
	if (!common::parse_identifier(p) || !common::skip_whitespace(p) || !parse_separator(p) ||
	    !common::skip_whitespace(p))
		return false;
	DynamicConfigValue value(p.allocator);
	if (!parse_value(p, value))
		return false;
	if (!common::set_object_key(p, object, p.scratch.begin() + key, value))
		return false;
	p.scratch.resize(key);
	return common::skip_whitespace(p);
}

bool enter(Parser& p)
{
	if (p.depth >= sjson::MAX_DEPTH)
		return fail(p.start, "Nesting deeper than %i levels", sjson::MAX_DEPTH);
	++p.depth;
	return true;
}

bool parse_object(Parser& p, DynamicConfigValue& v)
{
	if (!enter(p))
		return false;
	v.set_empty_object();
	if (!common::consume(p, '{') || !common::skip_whitespace(p))
		return false;
	while (p.peek() != '}') {
		if (!parse_entry(p, v))
			return false;
	}
	if (!common::consume(p, '}'))
		return false;
	--p.depth;
	return true;
}

bool parse_array(Parser& p, DynamicConfigValue& v)
{
	if (!enter(p))
		return false;
	v.set_empty_array();
	if (!common::consume(p, '[') || !common::skip_whitespace(p))
		return false;
	while (p.peek() != ']') {
		// The array is itself a temporary of its parent, so elements may be read in place.
		if (!parse_value(p, v.push()) || !common::skip_whitespace(p))
			return false;
	}
	if (!common::consume(p, ']'))
		return false;
	--p.depth;
	return true;
}

bool parse_value(Parser& p, DynamicConfigValue& v)
{
	if (!common::skip_whitespace(p))
		return false;
	char c = p.peek();
	switch (c) {
	case '{':
		return parse_object(p, v);
	case '[':
		return parse_array(p, v);
	case '"':
		if (p.end - p.start >= 3 && p.start[1] == '"' && p.start[2] == '"')
			return common::parse_data(p, v);
		return common::parse_string(p, v);
	case '-':
	case '0':
	case '1':
	case '2':
	case '3':
	case '4':
	case '5':
	case '6':
	case '7':
	case '8':
	case '9':
		return common::parse_number(p, v);
	case 't':
		return common::parse_true(p, v);
	case 'f':
		return common::parse_false(p, v);
	case 'n':
		return common::parse_null(p, v);
	default:
		return fail(p.start < p.end ? p.start : p.end, "Unexpected character");
	}
}

bool parse_root_object(Parser& p, DynamicConfigValue& v)
{
	if (!common::skip_whitespace(p))
		return false;
	if (p.peek() == '{' && p.start < p.end)
		return parse_object(p, v);
	if (p.start >= p.end)
		return true;
	// A root without braces is the same level as a braced one.
	if (!enter(p))
		return false;
	v.set_empty_object();
	while (p.start < p.end) {
		if (!parse_entry(p, v))
			return false;
	}
	--p.depth;
	return true;
}

}  // namespace parse

Line find_line(const char* start, const char* end, const char* position)
{
	if (position > end)
		position = end;
	Line line = {1, start, 0};
	for (const char* c = start; c < position; ++c) {
		if (*c == '\n') {
			++line.number;
			line.start = c + 1;
		}
	}
	const char* line_end = position;
	while (line_end < end && *line_end != '\n' && *line_end != 0)
		++line_end;
	line.length = static_cast<int>(line_end - line.start);
	return line;
}

}  // namespace sjson_internal

using namespace sjson_internal;

namespace sjson {

const char* generate_error_message(const char* start, const char* end)
{
	Line line = find_line(start, end, error_position);
	char shown[SHOWN_LINE_LENGTH + 1] = {};
	memcpy(shown, line.start, line.length < SHOWN_LINE_LENGTH ? line.length : SHOWN_LINE_LENGTH);
	// A long message is cut to the result's size.
	if (snprintf(error_result, MESSAGE_SIZE, "Parse error '%s' at line %i:\n\n%s", error_message, line.number, shown) < 0)
		error_result[0] = 0;
	return error_result;
}

const char* parse(Buffer b, DynamicConfigValue& value)
{
	if (b.len == 0)
		return nullptr;
	Allocator* a = value.allocator();
	KV_ASSERT(a, "The parsed value must hold an allocator");
	if (!a)
		return "The parsed value must hold an allocator";
	// Scratch text lives on the thread's temporary memory, so that a parse takes
	// nothing from the general allocators but the result tree.
	TempAllocatorWithStackBuffer<SCRATCH_STACK_SIZE> scratch(memory_globals::thread_pool());
	Parser p(b.p, b.p + b.len, *a, scratch);
	p.scratch.reserve(SCRATCH_RESERVE);
	common::skip_bom(p);
	if (parse::parse_root_object(p, value))
		return nullptr;
	return generate_error_message(b.p, b.p + b.len);
}

}  // namespace sjson

}  // namespace kelvaron

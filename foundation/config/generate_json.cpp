#include "foundation/config/generate_json.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace generate_json_internal {

using generate_json::JsonFormat;

void write_indentation(StringStream& out, unsigned n)
{
	for (unsigned i = 0; i < n; ++i)
		out << '\t';
}

void write_member_break(StringStream& out, unsigned indentation, JsonFormat format)
{
	if (format == generate_json::SINGLE_LINE) {
		out << ' ';
		return;
	}
	out << (format == generate_json::PRETTY_CRLF ? "\r\n" : "\n");
	write_indentation(out, indentation + 1);
}

void write_closing_break(StringStream& out, unsigned indentation, JsonFormat format)
{
	if (format == generate_json::SINGLE_LINE)
		return;
	out << (format == generate_json::PRETTY_CRLF ? "\r\n" : "\n");
	write_indentation(out, indentation);
}

// Every control byte is escaped in every format: strict JSON readers refuse
// raw ones inside strings, and a zero byte of data would otherwise end the
// text for readers of C strings.
void write_bytes(const char* p, unsigned n, StringStream& out, JsonFormat)
{
	out << '"';
	const char* run = p;
	const char* end = p + n;
	for (; p < end; ++p) {
		unsigned char c = static_cast<unsigned char>(*p);
		char escape[8];
		if (c == '"')
			memcpy(escape, "\\\"", 3);
		else if (c == '\\')
			memcpy(escape, "\\\\", 3);
		else if (c == '\n')
			memcpy(escape, "\\n", 3);
		else if (c == '\r')
			memcpy(escape, "\\r", 3);
		else if (c == '\t')
			memcpy(escape, "\\t", 3);
		else if (c == '\b')
			memcpy(escape, "\\b", 3);
		else if (c == '\f')
			memcpy(escape, "\\f", 3);
		else if (c < 0x20)
			snprintf(escape, sizeof escape, "\\u%04x", c);
		else
			continue;
		if (p > run)
			out.push(run, static_cast<unsigned>(p - run));
		out << escape;
		run = p + 1;
	}
	if (end > run)
		out.push(run, static_cast<unsigned>(end - run));
	out << '"';
}

void write_string(const char* s, StringStream& out, JsonFormat format)
{
	write_bytes(s, static_cast<unsigned>(strlen(s)), out, format);
}

void write_data(Vector<char> const& bytes, StringStream& out, JsonFormat format)
{
	write_bytes(bytes.begin(), bytes.size(), out, format);
}

// Numbers are written so that the parser reads back the same value. Six
// decimals serve most floats; those that six decimals would change (very
// small ones, or ones whose text would not fit 19 characters) are written
// with nine significant digits, which identify a float exactly. No JSON
// number is infinite: an infinity is written as 1e+39, which the parser reads
// as infinity again, and NaN, which no number reads back as, as null.
void write_float(float f, StringStream& out)
{
	if (std::isnan(f)) {
		out << "null";
		return;
	}
	if (std::isinf(f)) {
		out << (f > 0 ? "1e+39" : "-1e+39");
		return;
	}
	char text[64];
	int n = snprintf(text, sizeof text, "%f", static_cast<double>(f));
	if (n > 0 && n <= 19) {
		float back = 0.0f;
		std::from_chars_result r = std::from_chars(text, text + n, back);
		if (r.ec == std::errc() && back == f) {
			out.push(text, static_cast<unsigned>(n));
			return;
		}
	}
	n = snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
	out.push(text, static_cast<unsigned>(n));
}

void write(DynamicConfigValue const& value, StringStream& out, unsigned indentation, JsonFormat format);

void write_array(DynamicConfigValue const& value, StringStream& out, unsigned indentation, JsonFormat format)
{
	out << '[';
	for (unsigned i = 0; i < value.size(); ++i) {
		if (i > 0)
			out << ',';
		write_member_break(out, indentation, format);
		write(value[i], out, indentation + 1, format);
	}
	write_closing_break(out, indentation, format);
	out << ']';
}

void write_object(DynamicConfigValue const& value, StringStream& out, unsigned indentation, JsonFormat format)
{
	out << '{';
	bool first = true;
	for (auto it = value.begin(); it != value.end(); ++it) {
		if (!first)
			out << ',';
		first = false;
		write_member_break(out, indentation, format);
		write_string(it.key(), out, format);
		out << " : ";
		write(it.value(), out, indentation + 1, format);
	}
	write_closing_break(out, indentation, format);
	out << '}';
}

void write(DynamicConfigValue const& value, StringStream& out, unsigned indentation, JsonFormat format)
{
	switch (value.type()) {
	case DynamicConfigValue::NIL:
		out << "null";
		break;
	case DynamicConfigValue::BOOL:
		out << (value.is_true() ? "true" : "false");
		break;
	case DynamicConfigValue::INTEGER: {
		char text[20];
		int n = snprintf(text, sizeof text, "%i", value.to_integer_unsafe());
		out.push(text, static_cast<unsigned>(n));
		break;
	}
	case DynamicConfigValue::FLOAT:
		write_float(value.to_float_unsafe(), out);
		break;
	case DynamicConfigValue::STRING:
		write_string(value.to_string_unsafe(), out, format);
		break;
	case DynamicConfigValue::DATA:
		write_data(value.to_data_unsafe(), out, format);
		break;
	case DynamicConfigValue::ARRAY:
		write_array(value, out, indentation, format);
		break;
	case DynamicConfigValue::OBJECT:
		write_object(value, out, indentation, format);
		break;
	}
}

}  // namespace generate_json_internal

namespace generate_json {

void generate_json(DynamicConfigValue const& value, StringStream& out, JsonFormat format)
{
	generate_json_internal::write(value, out, 0, format);
}

}  // namespace generate_json

}  // namespace kelvaron

/*
 * Builds configuration values through factory functions and prints them recursively as text. Each
 * value carries a kind, which alone decides the field that is printed. Objects keep their members
 * in insertion order, so the same calls give the same text. The indent passed down the recursion
 * is the nesting depth of objects, one tab per level.
 */
#include "tools/datagen/config_text.h"

#include <cmath>
#include <cstdio>

namespace datagen {

namespace config_text_internal {

void quoted(std::string& out, const std::string& s)
{
	out += '"';
	// Unsigned, so that bytes from 0x80 up, as in UTF-8 text, don't compare below 0x20 and pass
	// through unchanged.
	for (unsigned char c : s) {
		switch (c) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\t':
			out += "\\t";
			break;
		default:
			if (c < 0x20) {
				char buf[8];
				snprintf(buf, sizeof(buf), "\\u%04x", c);
				out += buf;
			} else {
				out += static_cast<char>(c);
			}
		}
	}
	out += '"';
}

void newline(std::string& out, int indent)
{
	out += '\n';
	out.append(static_cast<size_t>(indent), '\t');
}

}  // namespace config_text_internal

using namespace config_text_internal;

ConfigValue ConfigValue::boolean(bool b)
{
	ConfigValue v;
	v._kind = BOOL;
	v._bool = b;
	return v;
}

ConfigValue ConfigValue::integer(int64_t i)
{
	ConfigValue v;
	v._kind = INTEGER;
	v._integer = i;
	return v;
}

ConfigValue ConfigValue::number(double d)
{
	ConfigValue v;
	v._kind = NUMBER;
	v._number = d;
	return v;
}

ConfigValue ConfigValue::string(std::string s)
{
	ConfigValue v;
	v._kind = STRING;
	v._string = std::move(s);
	return v;
}

ConfigValue ConfigValue::array(std::vector<ConfigValue> elements)
{
	ConfigValue v;
	v._kind = ARRAY;
	v._elements = std::move(elements);
	return v;
}

ConfigValue ConfigValue::object(Members members)
{
	ConfigValue v;
	v._kind = OBJECT;
	// Going through set() applies its rules here too: a repeated key keeps its first position with
	// the last value, and nil members vanish.
	for (auto& m : members)
		v.set(m.first, std::move(m.second));
	return v;
}

ConfigValue ConfigValue::strings(const std::vector<std::string>& texts)
{
	ConfigValue v = array();
	for (const std::string& t : texts)
		v.push(string(t));
	return v;
}

ConfigValue& ConfigValue::set(const std::string& key, ConfigValue value)
{
	// A linear search keeps keys unique. Returning straight after the erase matters, because the
	// iterator is no longer valid.
	for (auto it = _members.begin(); it != _members.end(); ++it) {
		if (it->first != key)
			continue;
		if (value.is_nil())
			_members.erase(it);
		else
			it->second = std::move(value);
		return *this;
	}
	if (!value.is_nil())
		_members.emplace_back(key, std::move(value));
	return *this;
}

ConfigValue& ConfigValue::push(ConfigValue value)
{
	// The kind is left as it is, so the value must already be an array for the element to show up
	// in the text.
	_elements.push_back(std::move(value));
	return *this;
}

void ConfigValue::write(std::string& out, int indent) const
{
	char buf[64];
	switch (_kind) {
	case NIL:
		out += "null";
		break;
	case BOOL:
		out += _bool ? "true" : "false";
		break;
	case INTEGER:
		snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(_integer));
		out += buf;
		break;
	// Whole numbers below 1e15 get one decimal, so 3 is written as 3.0. Others get nine
	// significant digits, enough to restore a 32-bit float.
	case NUMBER:
		// Always with a point, so that the value reads back as a number with
		// a fraction, not as an integer.
		if (std::isfinite(_number) && _number == std::trunc(_number) && std::fabs(_number) < 1e15)
			snprintf(buf, sizeof(buf), "%.1f", _number);
		else
			snprintf(buf, sizeof(buf), "%.9g", _number);
		out += buf;
		break;
	case STRING:
		quoted(out, _string);
		break;
	case ARRAY:
		out += '[';
		for (size_t i = 0; i < _elements.size(); ++i) {
			out += i ? ", " : "";
			// Elements stay on one line at the array's own indent; only an object inside breaks
			// lines, one level deeper than the array.
			_elements[i].write(out, indent);
		}
		out += ']';
		break;
	case OBJECT:
		out += '{';
		for (const auto& m : _members) {
			newline(out, indent + 1);
			quoted(out, m.first);
			out += " = ";
			m.second.write(out, indent + 1);
		}
		// The closing brace gets its own line only if there were members, so an empty object is
		// written as {}.
		if (!_members.empty())
			newline(out, indent);
		out += '}';
		break;
	}
}

std::string ConfigValue::text() const
{
	std::string out;
	write(out, 0);
	return out;
}

std::string ConfigValue::root_text() const
{
	std::string out;
	// Members start at indent 0, since there is no enclosing brace. A value that is not an object
	// has no members and gives an empty text.
	for (const auto& m : _members) {
		quoted(out, m.first);
		out += " = ";
		m.second.write(out, 0);
		out += '\n';
	}
	return out;
}

}  // namespace datagen

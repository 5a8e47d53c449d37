#pragma once
// Configuration text for tests and samples: a small tree of values (nil, bool,
// integer, number, string, array, object) written as the engine's simplified
// JSON. Written apart from the engine's parser and writer, so that the two
// cannot agree on a wrong syntax.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace datagen {

class ConfigValue {
public:
	enum Kind { NIL, BOOL, INTEGER, NUMBER, STRING, ARRAY, OBJECT };
	using Members = std::vector<std::pair<std::string, ConfigValue>>;

	ConfigValue() : _kind(NIL) {}
	static ConfigValue boolean(bool b);
	static ConfigValue integer(int64_t i);
	static ConfigValue number(double d);
	static ConfigValue string(std::string s);
	static ConfigValue array(std::vector<ConfigValue> elements = {});
	static ConfigValue object(Members members = {});
	// Arrays of strings, as configurations name lists of things.
	static ConfigValue strings(const std::vector<std::string>& texts);

	Kind kind() const { return _kind; }
	bool is_nil() const { return _kind == NIL; }
	// Objects: replaces the member of that key, or appends it; a nil value
	// removes it.
	ConfigValue& set(const std::string& key, ConfigValue value);
	// Arrays: appends.
	ConfigValue& push(ConfigValue value);
	const Members& members() const { return _members; }
	const std::vector<ConfigValue>& elements() const { return _elements; }

	// The value as text: objects in braces with quoted keys and "=",
	// arrays in brackets, strings quoted with JSON escapes.
	std::string text() const;
	// An object's members without the root braces, one per line, as settings
	// files and configuration resources write their root.
	std::string root_text() const;

private:
	void write(std::string& out, int indent) const;

	Kind _kind;
	bool _bool = false;
	int64_t _integer = 0;
	double _number = 0;
	std::string _string;
	std::vector<ConfigValue> _elements;
	Members _members;
};

}  // namespace datagen

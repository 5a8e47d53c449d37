#pragma once
// ConstConfig blobs: frozen configuration trees in one block of 32-bit words,
// read in place through ConstConfigItem views.

#include "foundation/collection/const_string.h"
#include "foundation/collection/id_string.h"

#include <cstring>

namespace kelvaron {

namespace const_config {

enum ValueType { NIL = 0, BOOL = 1, INTEGER = 2, FLOAT = 3, STRING = 4, ARRAY = 5, OBJECT = 6 };

using offset_t = unsigned;

union Value {
	int b;
	int i;
	float f;
	offset_t s;
	offset_t a;
	offset_t o;
};

// Nesting of arrays and objects that a checked blob may have.
constexpr int MAX_DEPTH = 256;

// Checks a blob that came from outside (a file, a resource, the network) before
// it is read in place: every offset, count, type and string lies inside its
// size bytes, and the blocks form a tree. Null when it may be read, otherwise
// what is wrong with it.
const char* check_blob(const void* blob, unsigned size);

}  // namespace const_config

struct ConstConfigRoot {
	unsigned type;
	const_config::Value value;
};

struct ConstConfigArray {
	unsigned type;
	int size;
	const_config::Value data[1];
};

struct ConstConfigObjectEntry {
	const_config::offset_t name;
	unsigned type;
	const_config::Value value;
};

struct ConstConfigObject {
	int size;
	ConstConfigObjectEntry entries[1];
};

// A view into a blob, valid as long as the blob; copying it copies no data.
// Readers on a wrong type assert and, if the report returns, give the type's
// empty value.
class ConstConfigItem {
public:
	// NIL.
	ConstConfigItem() : _base(nullptr), _type(const_config::NIL) { _value.i = 0; }
	explicit ConstConfigItem(ConstConfigRoot const& root)
	    : _base(reinterpret_cast<const char*>(&root)), _type(static_cast<int>(root.type)), _value(root.value)
	{
	}
	ConstConfigItem(const char* base, const_config::ValueType type, const_config::Value value)
	    : _base(base), _type(type), _value(value)
	{
	}

	const_config::ValueType type() const { return static_cast<const_config::ValueType>(_type); }
	bool is_nil() const { return _type == const_config::NIL; }
	bool is_bool() const { return _type == const_config::BOOL; }
	bool is_integer() const { return _type == const_config::INTEGER; }
	bool is_float() const { return _type == const_config::FLOAT; }
	bool is_number() const { return _type == const_config::INTEGER || _type == const_config::FLOAT; }
	bool is_string() const { return _type == const_config::STRING; }
	bool is_array() const { return _type == const_config::ARRAY; }
	bool is_object() const { return _type == const_config::OBJECT; }

	// The value of the type named; to_float also takes an INTEGER. Text points
	// into the blob.
	bool to_bool() const;
	int to_integer() const;
	float to_float() const;
	const char* to_string() const;
	ConstString to_const_string() const { return ConstString(to_string()); }
	IdString32 to_idstring32() const { return IdString32(to_string()); }
	IdString64 to_idstring64() const { return IdString64(to_string()); }

	// The blocks behind a string, array or object; no type check.
	const char* raw_s() const { return _base + _value.s; }
	const ConstConfigArray* raw_a() const { return reinterpret_cast<const ConstConfigArray*>(_base + _value.a); }
	const ConstConfigObject* raw_o() const { return reinterpret_cast<const ConstConfigObject*>(_base + _value.o); }

	// The element count of an array, the entry count of an object; asserted types.
	int size() const;
	int n_items() const;
	// Element i, or the entry named key; NIL when out of range, absent, or not an
	// array or object.
	ConstConfigItem operator[](int i) const;
	ConstConfigItem operator[](const char* key) const;
	// Entry i of an object and, when key is not null, its name; NIL out of range.
	ConstConfigItem item(int i, const char** key) const;

	// The value when it has the type asked for (a float also from an INTEGER),
	// else the default; an item default stands in for NIL only.
	bool operator||(bool default_value) const { return is_bool() ? _value.b != 0 : default_value; }
	int operator||(int default_value) const { return is_integer() ? _value.i : default_value; }
	float operator||(float default_value) const
	{
		return is_float() ? _value.f : is_integer() ? static_cast<float>(_value.i) : default_value;
	}
	const char* operator||(const char* default_value) const { return is_string() ? raw_s() : default_value; }
	ConstString operator||(ConstString default_value) const { return is_string() ? ConstString(raw_s()) : default_value; }
	IdString32 operator||(IdString32 default_value) const { return is_string() ? IdString32(raw_s()) : default_value; }
	IdString64 operator||(IdString64 default_value) const { return is_string() ? IdString64(raw_s()) : default_value; }
	ConstConfigItem operator||(ConstConfigItem const& default_value) const { return is_nil() ? default_value : *this; }

private:
	const char* _base;
	int _type;
	const_config::Value _value;
};

}  // namespace kelvaron

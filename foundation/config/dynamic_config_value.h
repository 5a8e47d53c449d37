#pragma once
// DynamicConfigValue: the editable JSON-like value (nil, bool, integer, float,
// string, data, array, object) of settings and console messages.

#include "foundation/collection/const_string.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/functors.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/map.h"
#include "foundation/collection/string_functions.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

// Not thread-safe. Strings, data, arrays and objects are owned containers on the
// value's allocator; references into a value last until it changes. Readers on
// a wrong type assert and, if the report returns, give the type's empty value.
class DynamicConfigValue {
public:
	enum ValueType { NIL = 0, BOOL = 1, INTEGER = 2, FLOAT = 3, STRING = 4, DATA = 5, ARRAY = 6, OBJECT = 7 };
	static constexpr unsigned TYPE_BITS = 3;
	static constexpr unsigned TAG_BITS = 29;
	static constexpr unsigned TAG_MASK = 536870911;

	using Object = Map<DynamicString, DynamicConfigValue, less>;

	// Walks of an object's entries in ascending key order.
	class iterator;
	class const_iterator;

	// NIL, keeping a for the containers to come.
	explicit DynamicConfigValue(Allocator& a);
	// A deep copy on the source's allocator.
	DynamicConfigValue(const DynamicConfigValue& v);
	// A deep copy on the allocator this value held; v may be this value or one of
	// its descendants.
	DynamicConfigValue& operator=(const DynamicConfigValue& v);
	~DynamicConfigValue() { destroy(); }

	// Frees the content: NIL, keeping the allocator allocator() gave (none after a
	// scalar).
	void destroy();
	// The allocator a NIL holds or a container lives on; null for scalars.
	Allocator* allocator() const;
	ValueType type() const { return static_cast<ValueType>(_type); }
	// Exchanges the whole contents (type, tag, owned containers) with o; lets a
	// finished child be attached to its parent without a deep copy.
	void swap(DynamicConfigValue& o);

	// A shared NIL that reads of missing entries hand back.
	static const DynamicConfigValue& static_nil();

	// Every setter frees the old content first. Strings, data, arrays and objects
	// need an allocator (asserted).
	void set_nil();
	void set_nil(Allocator& a);
	void set_false() { set_bool(false); }
	void set_true() { set_bool(true); }
	void set_bool(bool b);
	void set_integer(int i);
	void set_float(float f);
	void set_string(const char* s);
	void set_data(const void* p, unsigned n);
	void set_empty_array();
	void set_empty_object();

	DynamicConfigValue& operator=(bool b)
	{
		set_bool(b);
		return *this;
	}
	DynamicConfigValue& operator=(int i)
	{
		set_integer(i);
		return *this;
	}
	DynamicConfigValue& operator=(float f)
	{
		set_float(f);
		return *this;
	}
	DynamicConfigValue& operator=(const char* s)
	{
		set_string(s);
		return *this;
	}

	bool is_nil() const { return _type == NIL; }
	bool is_bool() const { return _type == BOOL; }
	bool is_integer() const { return _type == INTEGER; }
	bool is_float() const { return _type == FLOAT; }
	bool is_string() const { return _type == STRING; }
	bool is_data() const { return _type == DATA; }
	bool is_array() const { return _type == ARRAY; }
	bool is_object() const { return _type == OBJECT; }
	bool is_number() const { return _type == INTEGER || _type == FLOAT; }
	// Only a BOOL: the integer 1 is not true.
	bool is_true() const { return _type == BOOL && _bool; }
	bool is_false() const { return _type == BOOL && !_bool; }

	// The value of the type named; another type is an assertion. to_float_unsafe
	// also takes an INTEGER. Text is the value's own, valid until it changes.
	bool to_bool_unsafe() const;
	int to_integer_unsafe() const;
	float to_float_unsafe() const;
	const char* to_string_unsafe() const;
	ConstString to_const_string_unsafe() const { return ConstString(to_string_unsafe()); }
	IdString32 to_idstring32_unsafe() const { return IdString32(to_string_unsafe()); }
	IdString64 to_idstring64_unsafe() const { return IdString64(to_string_unsafe()); }
	const Vector<char>& to_data_unsafe() const;

	// The text of a STRING; "" for another type, and error set. error is never
	// cleared, so one flag collects several reads.
	const char* to_string(bool& error) const;
	ConstString to_const_string(bool& error) const { return ConstString(to_string(error)); }
	IdString64 to_idstring64(bool& error) const { return IdString64(to_string(error)); }

	// The value when it has the type asked for (a float also from an INTEGER),
	// else the default.
	const char* operator||(const char* default_value) const { return is_string() ? _data->begin() : default_value; }
	float operator||(float default_value) const
	{
		return _type == FLOAT ? _float : _type == INTEGER ? static_cast<float>(_integer) : default_value;
	}
	IdString64 operator||(IdString64 default_value) const
	{
		return is_string() ? IdString64(_data->begin()) : default_value;
	}

	bool equals_string(const char* s) const;

	// Element count of an ARRAY, else 0.
	unsigned size() const { return _type == ARRAY ? _array->size() : 0; }
	// Element i, or static_nil() past the end, for a negative i and for a non-array.
	const DynamicConfigValue& operator[](unsigned i) const;
	const DynamicConfigValue& operator[](int i) const;
	// A NIL becomes an empty ARRAY and the array grows to hold i with NIL elements;
	// another type, or a negative i, is an assertion.
	DynamicConfigValue& operator[](unsigned i);
	DynamicConfigValue& operator[](int i);
	// Appends a NIL element, turning a NIL into an ARRAY first.
	DynamicConfigValue& push();

	// Entry count of an OBJECT, else 0.
	unsigned num_keys() const { return _type == OBJECT ? _object->size() : 0; }
	bool has(const char* k) const;
	// The entry, or static_nil() when absent or not an object.
	const DynamicConfigValue& operator[](const char* k) const;
	// A NIL becomes an empty OBJECT and a missing entry is added as NIL; another
	// type is an assertion.
	DynamicConfigValue& operator[](const char* k);
	// The entry must exist.
	void remove_key(const char* k);

	// An object's entries in ascending key order; nothing for other types.
	iterator begin();
	iterator end();
	const_iterator begin() const;
	const_iterator end() const;

private:
	void copy_content(const DynamicConfigValue& v, Allocator& a);

	unsigned _type : TYPE_BITS;
	unsigned _tag : TAG_BITS;
	union {
		Allocator* _allocator;
		bool _bool;
		int _integer;
		float _float;
		Vector<char>* _data;
		Vector<DynamicConfigValue>* _array;
		Object* _object;
	};
};

class DynamicConfigValue::iterator {
public:
	iterator() : _it() {}
	explicit iterator(DynamicConfigValue::Object::ItemPointer it) : _it(it) {}
	iterator& operator++()
	{
		++_it;
		return *this;
	}
	bool operator!=(const iterator& o) const { return _it != o._it; }
	const char* key() const { return _it->first.c_str(); }
	DynamicConfigValue& value() const { return _it->second; }

private:
	DynamicConfigValue::Object::ItemPointer _it;
};

class DynamicConfigValue::const_iterator {
public:
	const_iterator() : _it() {}
	explicit const_iterator(DynamicConfigValue::Object::ConstItemPointer it) : _it(it) {}
	const_iterator& operator++()
	{
		++_it;
		return *this;
	}
	bool operator!=(const const_iterator& o) const { return _it != o._it; }
	const char* key() const { return _it->first.c_str(); }
	const DynamicConfigValue& value() const { return _it->second; }

private:
	DynamicConfigValue::Object::ConstItemPointer _it;
};

}  // namespace kelvaron

#pragma once
// Render settings and render caps: small tables of named, typed values (a
// number, a bool, a string or an array of numbers) filled from the render
// configuration and looked up by name. An absent name reads as one shared nil
// value, so every reader supplies its own default without testing first.

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/key_directory.h"

#include <cstdint>

namespace kelvaron {

class ConstConfigItem;
class DynamicConfigValue;
class RenderSettings;

namespace render_settings {

class Variable {
public:
	enum Type : unsigned { NIL = 0, NUMBER = 1, NUMBER_ARRAY = 2, STRING = 3, BOOL = 4 };

	// Nil, with no allocator for string and array values: the shared nil value.
	Variable();
	// `table` is the table the variable belongs to, whose version each write
	// moves; null for one of its own.
	explicit Variable(Allocator& allocator, RenderSettings* table = nullptr);
	~Variable() { destroy(); }

	// Frees a string or array payload; the variable becomes nil. The allocator
	// stays with the variable whatever type it held, so that any later value
	// can be given to it.
	void destroy();

	// Leave nil for a type; the value is written afterwards.
	void set_number();
	void set_bool();
	void set_string();
	void set_array();

	Variable& operator=(float value);
	Variable& operator=(bool value);
	Variable& operator=(const char* value);
	Variable& operator=(const Array<float>& value);
	// Numbers, bools, strings and arrays of numbers; any other kind leaves nil.
	Variable& operator=(const DynamicConfigValue& value);

	IdString32 key() const { return _key; }
	void set_key(const char* name) { set_key(IdString32(name)); }
	void set_key(IdString32 key);

	Type type() const { return _type; }
	bool is_nil() const { return _type == NIL; }
	bool is_number() const { return _type == NUMBER; }
	bool is_bool() const { return _type == BOOL; }
	bool is_string() const { return _type == STRING; }
	bool is_array() const { return _type == NUMBER_ARRAY; }

	// Typed reads assert the type (and then answer 0, false or "").
	float to_number() const;
	bool to_bool() const;
	const char* to_string() const;
	IdString32 to_id_string() const { return IdString32(to_string()); }
	float operator[](unsigned i) const;
	float operator[](int i) const { return (*this)[static_cast<unsigned>(i)]; }
	// Elements of an array; 0 for every other type.
	unsigned size() const { return _type == NUMBER_ARRAY ? _array->size() : 0; }

	// The value when it has that type, else the default; never asserts.
	float operator||(float d) const { return _type == NUMBER ? _number : d; }
	bool operator||(bool d) const { return _type == BOOL ? _bool : d; }

	// Variables live in a bytewise-copied array: only the table moves them.
	Variable(const Variable&) = delete;
	Variable& operator=(const Variable&) = delete;

private:
	bool has_allocator_for_payload() const;
	void set_array_elements(const float* elements, unsigned n);
	void changed();

	// The key beside the type, so that the table pointer costs no room.
	Type _type;
	IdString32 _key;
	union {
		bool _bool;
		float _number;
		Array<float>* _array;
		DynamicString* _string;
	};
	Allocator* _allocator;
	RenderSettings* _table;
};

}  // namespace render_settings

class RenderSettings {
public:
	using Variable = render_settings::Variable;

	// What lookups of absent names answer; nothing ever assigns to it.
	static const Variable NIL_VALUE;

	explicit RenderSettings(Allocator& allocator);
	~RenderSettings() { clear(); }

	// A search of the sorted keys from the range the directory gives for the
	// key's top bits (keys are hashes, so most ranges hold one key or none).
	// The directory's first guess is tested inline; the rest of the search is not.
	Variable* find(IdString32 key) { return const_cast<Variable*>(static_cast<const RenderSettings*>(this)->find(key)); }
	const Variable* find(IdString32 key) const
	{
		const Variable* v = _variables.begin();
		const unsigned h = _directory.first_guess(key.id());
		if (h < _variables.size() && v[h].key() == key)
			return v + h;
		return search(key);
	}
	bool has(const char* name) const { return find(IdString32(name)) != nullptr; }

	// The variable, or NIL_VALUE for an absent name; never null. Assign through
	// the non-const forms only after testing `has`.
	const Variable& operator[](const char* name) const;
	Variable& operator[](const char* name);
	Variable& operator[](IdString32 key);
	const Variable& operator[](unsigned i) const { return _variables[i]; }
	unsigned size() const { return _variables.size(); }

	// Adds a new BOOL setting and keeps the table sorted.
	void set(const char* name, bool value);
	// Appends a nil variable bound to the table's allocator; lookups see it
	// after the next sort.
	Variable& grow();
	// Orders the variables by key, as lookups need.
	void sort();
	// Destroys every variable and empties the table.
	void clear();

	Allocator& allocator() const { return _variables.allocator(); }

	// Moves with every write of the table or of one of its variables, to a
	// value no table showed before: an answer read from the table stands while
	// the table shows the version it was read at.
	uint64_t version() const { return _version; }

	RenderSettings(const RenderSettings&) = delete;
	RenderSettings& operator=(const RenderSettings&) = delete;

private:
	friend class render_settings::Variable;
	void changed();

	// find past the directory's first guess.
	const Variable* search(IdString32 key) const;
	void build_directory();

	Array<Variable> _variables;
	KeyDirectory _directory;
	uint64_t _version;
};

namespace render_settings {

// Replaces what the table held with the members of a configuration object.
void parse(RenderSettings& settings, const ConstConfigItem& source);
// A new table on the allocator, owned by the caller.
RenderSettings* parse(Allocator& allocator, const ConstConfigItem& source);

}  // namespace render_settings

}  // namespace kelvaron

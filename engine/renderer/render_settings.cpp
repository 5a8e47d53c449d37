/*
 * Stores render settings as an array of tagged variables sorted by the hash of their names, with a
 * directory over the sorted keys to speed up lookups. A table is filled by growing it, giving each
 * new variable a key and a value, and then sorting; until that sort, lookups may miss the new
 * entries. Each variable points back at its table, so writing a value moves the table's version
 * too, and a reader that kept an earlier answer can tell that it is stale. String and array
 * payloads live on the table's allocator and belong to their variable.
 */
#include "engine/renderer/render_settings.h"

#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace kelvaron {

namespace render_settings {

Variable::Variable() : _type(NIL), _array(nullptr), _allocator(nullptr), _table(nullptr) {}

Variable::Variable(Allocator& allocator, RenderSettings* table)
    : _type(NIL), _array(nullptr), _allocator(&allocator), _table(table)
{
}

void Variable::changed()
{
	// A variable that belongs to no table, such as the shared nil value, has no version to move.
	if (_table)
		_table->changed();
}

// Every assignment starts here or moves the version itself.
void Variable::destroy()
{
	if (_type == STRING)
		_allocator->make_delete(_string);
	else if (_type == NUMBER_ARRAY)
		_allocator->make_delete(_array);
	// The payload pointer and the type are reset together, so a second destroy, such as the one in
	// the destructor, finds nil and frees nothing.
	_array = nullptr;
	_type = NIL;
	changed();
}

void Variable::set_key(IdString32 key)
{
	_key = key;
	changed();
}

// Numbers and bools sit inside the variable itself, so only strings and arrays depend on this
// test.
bool Variable::has_allocator_for_payload() const
{
	KV_ASSERT(_allocator, "The shared nil render setting cannot hold a value.");
	return _allocator != nullptr;
}

void Variable::set_number()
{
	KV_ASSERT(is_nil(), "");
	_type = NUMBER;
	_number = 0.0f;
	changed();
}

void Variable::set_bool()
{
	KV_ASSERT(is_nil(), "");
	_type = BOOL;
	_bool = false;
	changed();
}

void Variable::set_string()
{
	KV_ASSERT(is_nil(), "");
	if (!is_nil() || !has_allocator_for_payload())
		return;
	_string = _allocator->make_new<DynamicString>(*_allocator);
	_type = STRING;
	changed();
}

void Variable::set_array()
{
	KV_ASSERT(is_nil(), "");
	if (!is_nil() || !has_allocator_for_payload())
		return;
	_array = _allocator->make_new<Array<float>>(*_allocator);
	_type = NUMBER_ARRAY;
	changed();
}

Variable& Variable::operator=(float value)
{
	destroy();
	_type = NUMBER;
	_number = value;
	return *this;
}

Variable& Variable::operator=(bool value)
{
	destroy();
	_type = BOOL;
	_bool = value;
	return *this;
}

Variable& Variable::operator=(const char* value)
{
	// The string's own text (or part of it) may be what is assigned.
	if (_type == STRING) {
		*_string = value;
		changed();
		return *this;
	}
	destroy();
	set_string();
	// Without an allocator set_string leaves the variable nil, and _string then points at nothing
	// that could be written.
	if (_type == STRING)
		*_string = value;
	return *this;
}

void Variable::set_array_elements(const float* elements, unsigned n)
{
	if (_type != NUMBER_ARRAY)
		return;
	_array->resize(n);
	if (n)
		memcpy(_array->begin(), elements, sizeof(float) * n);
	changed();
}

Variable& Variable::operator=(const Array<float>& value)
{
	if (_type == NUMBER_ARRAY) {
		// Assigning a variable's own array to itself is no write, so the version stays put. Any
		// other array is copied into the payload already there.
		if (&value != _array)
			set_array_elements(value.begin(), value.size());
		return *this;
	}
	destroy();
	set_array();
	set_array_elements(value.begin(), value.size());
	return *this;
}

Variable& Variable::operator=(const DynamicConfigValue& value)
{
	destroy();
	if (value.is_number()) {
		*this = value.to_float_unsafe();
	} else if (value.is_bool()) {
		*this = value.to_bool_unsafe();
	} else if (value.is_string()) {
		*this = value.to_string_unsafe();
	} else if (value.is_array()) {
		// The elements are gathered in a temporary array, and the array overload then allocates
		// the payload. Elements that are not numbers are dropped where execution goes on past the
		// assert: 1, "a", 3 becomes the two elements 1 and 3, so later indices shift.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<float> elements(ta);
		for (unsigned i = 0; i < value.size(); ++i) {
			const DynamicConfigValue& el = value[i];
			KV_ASSERT(el.is_number(), "Non-numeric element in value of setting.");
			if (el.is_number())
				elements.push_back(el.to_float_unsafe());
		}
		*this = elements;
	}
	return *this;
}

float Variable::to_number() const
{
	KV_ASSERT(is_number(), "");
	return is_number() ? _number : 0.0f;
}

bool Variable::to_bool() const
{
	KV_ASSERT(is_bool(), "");
	return is_bool() && _bool;
}

const char* Variable::to_string() const
{
	KV_ASSERT(is_string(), "");
	return is_string() ? _string->c_str() : "";
}

float Variable::operator[](unsigned i) const
{
	KV_ASSERT(is_array(), "");
	return is_array() ? (*_array)[i] : 0.0f;
}

}  // namespace render_settings

namespace render_settings_internal {

// Compares instead of subtracting because the ids are unsigned: for keys 1 and 0xFFFFFFFF the
// difference wraps to 2, which would order them the wrong way round.
int id_less(const void* a, const void* b)
{
	const unsigned ka = static_cast<const render_settings::Variable*>(a)->key().id();
	const unsigned kb = static_cast<const render_settings::Variable*>(b)->key().id();
	return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// Versions are handed out across all tables, so that a table made where
// another one was never shows a version seen before.
std::atomic<uint64_t> next_version{1};

}  // namespace render_settings_internal

using namespace render_settings_internal;

const render_settings::Variable RenderSettings::NIL_VALUE;

const render_settings::Variable& RenderSettings::operator[](const char* name) const
{
	const Variable* v = find(IdString32(name));
	return v ? *v : NIL_VALUE;
}

render_settings::Variable& RenderSettings::operator[](const char* name) { return (*this)[IdString32(name)]; }

render_settings::Variable& RenderSettings::operator[](IdString32 key)
{
	Variable* v = find(key);
	// Callers test `has` before they assign; reads of the nil value only read.
	return v ? *v : const_cast<Variable&>(NIL_VALUE);
}

void RenderSettings::set(const char* name, bool value)
{
	KV_ASSERT_TEXT(!has(name), "!has(key)", "");
	// A name already in the table keeps its old value and type.
	if (has(name))
		return;
	Variable& v = grow();
	v = value;
	v.set_key(name);
	sort();
}

RenderSettings::RenderSettings(Allocator& allocator) : _variables(allocator), _directory(allocator, true), _version(0)
{
	changed();
}

// Relaxed order is enough, since the counter only has to hand out distinct numbers and publishes
// no other data. It starts at 1, so the 0 the constructor stores is replaced before anyone can
// read it.
void RenderSettings::changed() { _version = next_version.fetch_add(1, std::memory_order_relaxed); }

render_settings::Variable& RenderSettings::grow()
{
	// The returned reference holds only until the next grow or sort, as either may move the
	// variables. Payloads stay where they are; only the pointers to them are moved.
	Variable& v = _variables.extend();
	new (&v) Variable(_variables.allocator(), this);
	changed();
	return v;
}

void RenderSettings::sort()
{
	// qsort moves variables as raw bytes, running no constructors or destructors, so each payload
	// keeps exactly one owner. The directory is rebuilt afterwards even for zero or one variable,
	// because it describes positions in the sorted array.
	if (_variables.size() > 1)
		qsort(_variables.begin(), _variables.size(), sizeof(Variable), id_less);
	build_directory();
	changed();
}

const render_settings::Variable* RenderSettings::search(IdString32 key) const
{
	const Variable* v = _variables.begin();
	const unsigned n = _variables.size();
	// The directory reads keys through the callback and answers n, one past the last index, when
	// the key is absent.
	const unsigned i = _directory.find(key.id(), n, [v](unsigned k) { return v[k].key().id(); });
	return i == n ? nullptr : v + i;
}

void RenderSettings::build_directory()
{
	const Variable* v = _variables.begin();
	_directory.build(_variables.size(), [v](unsigned i) { return v[i].key().id(); });
}

void RenderSettings::clear()
{
	// The destructors free the payloads and call back into this table to move its version, so they
	// must run while the table is still whole.
	for (Variable& v : _variables)
		v.~Variable();
	_variables.clear();
	_directory.clear();
	changed();
}

namespace render_settings {

void parse(RenderSettings& settings, const ConstConfigItem& source)
{
	KV_ASSERT(source.is_object(), "Render settings can only be initialized from objects.");
	// The old contents go even when the source turns out not to be an object, which leaves an
	// empty table.
	settings.clear();
	if (!source.is_object())
		return;
	const int n = source.n_items();
	for (int i = 0; i < n; ++i) {
		const char* name = nullptr;
		ConstConfigItem value = source.item(i, &name);
		Variable& v = settings.grow();
		v.set_key(name);
		if (value.is_bool()) {
			v = value.to_bool();
		} else if (value.is_float() || value.is_integer()) {
			v = value.to_float();
		} else if (value.is_string()) {
			v = value.to_string();
		} else if (value.is_array()) {
			TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
			Array<float> elements(ta);
			const int count = value.size();
			for (int e = 0; e < count; ++e) {
				ConstConfigItem el = value[e];
				KV_ASSERT(el.is_float() || el.is_integer(), "Non-numeric element in value of setting '%s'", name);
				if (el.is_float() || el.is_integer())
					elements.push_back(el.to_float());
			}
			v = elements;
		} else {
			// The variable stays in the table as nil under its name: has answers true for it,
			// while reads with a default still give the default.
			KV_ERROR("Unsupported value type for setting '%s'", name);
		}
	}
	settings.sort();
}

RenderSettings* parse(Allocator& allocator, const ConstConfigItem& source)
{
	RenderSettings* settings = allocator.make_new<RenderSettings>(allocator);
	parse(*settings, source);
	return settings;
}

}  // namespace render_settings

}  // namespace kelvaron

#include "foundation/config/dynamic_config_value.h"

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

namespace dynamic_config_value_internal {

// What a mutable lookup hands back after its assertion, when the error
// strategy lets the program go on: a value of no consequence, never the shared nil.
DynamicConfigValue& scratch_value()
{
	static thread_local DynamicConfigValue scratch = DynamicConfigValue::static_nil();
	scratch.set_nil();
	return scratch;
}

const Vector<char>& empty_bytes()
{
	static const Vector<char> empty{NoAllocator()};
	return empty;
}

// Hands out one fixed address: lets a vector take, as its buffer, the bytes that
// follow it in its own block.
class PlacedBuffer : public Allocator {
public:
	explicit PlacedBuffer(void* p) : Allocator(nullptr), _p(p) {}
	AllocateResult allocate_with_result(size_t size, unsigned) override { return AllocateResult{_p, size}; }
	size_t deallocate(void*) override { return 0; }
	size_t allocated_size(void*) override { return 0; }

private:
	void* _p;
};

// The vector of a string or data value and its n bytes share one block from a,
// the header first: a value's text is never resized in place, so one block saves
// an allocation and a free per string. Only free_bytes gives such a block back.
Vector<char>* make_bytes(Allocator& a, const void* p, unsigned n)
{
	void* block = a.allocate(sizeof(Vector<char>) + n, alignof(Vector<char>));
	if (!block)
		return nullptr;
	PlacedBuffer placed(memory_utilities::pointer_add(block, sizeof(Vector<char>)));
	Vector<char>* bytes = new (block) Vector<char>(placed);
	bytes->set_capacity(n);
	bytes->resize(n);
	bytes->set_allocator(a);
	if (n)
		memcpy(bytes->begin(), p, n);
	return bytes;
}

// The vector owns no buffer of its own, so its block goes back whole.
void free_bytes(Vector<char>* bytes)
{
	Allocator& a = bytes->allocator();
	a.deallocate(bytes);
}

using Elements = Vector<DynamicConfigValue>;

// An array's vector and its first few elements share one block too, the header
// first: most arrays of settings and messages are short. One that outgrows the
// block moves its elements to a vector of its own, whose capacity is never this
// small, so the capacity tells the two kinds apart.
constexpr unsigned INLINE_ELEMENTS = 4;

bool is_inline(const Elements* v)
{
	return v->capacity() == INLINE_ELEMENTS && v->begin() == reinterpret_cast<const DynamicConfigValue*>(v + 1);
}

// n nil elements on a.
Elements* make_elements(Allocator& a, unsigned n)
{
	if (n > INLINE_ELEMENTS) {
		Elements* v = a.make_new<Elements>(a);
		if (!v)
			return nullptr;
		v->reserve(n);
		v->resize(n);
		return v;
	}
	void* block = a.allocate(sizeof(Elements) + INLINE_ELEMENTS * sizeof(DynamicConfigValue), alignof(Elements));
	if (!block)
		return nullptr;
	PlacedBuffer placed(memory_utilities::pointer_add(block, sizeof(Elements)));
	Elements* v = new (block) Elements(placed);
	v->set_capacity(INLINE_ELEMENTS);
	v->set_allocator(a);
	v->resize(n);
	return v;
}

void free_elements(Elements* v)
{
	Allocator& a = v->allocator();
	if (!is_inline(v)) {
		a.make_delete(v);
		return;
	}
	// The elements own their trees; the header's buffer is part of the block.
	v->clear();
	a.deallocate(v);
}

// Room for n elements. Values relocate bitwise, so an array leaving its block
// exchanges its elements with nils in the new vector.
bool reserve_elements(Elements*& v, unsigned n)
{
	if (n <= v->capacity() || !is_inline(v))
		return true;
	Allocator& a = v->allocator();
	Elements* grown = a.make_new<Elements>(a);
	if (!grown)
		return false;
	grown->reserve(n);
	grown->resize(v->size());
	for (unsigned i = 0; i < v->size(); ++i)
		(*grown)[i].swap((*v)[i]);
	free_elements(v);
	v = grown;
	return true;
}

}  // namespace dynamic_config_value_internal

using namespace dynamic_config_value_internal;

DynamicConfigValue::DynamicConfigValue(Allocator& a) : _type(NIL), _tag(0), _allocator(&a) {}

DynamicConfigValue::DynamicConfigValue(const DynamicConfigValue& v) : _type(NIL), _tag(v._tag), _allocator(nullptr)
{
	switch (v._type) {
	case NIL:
		_allocator = v._allocator;
		break;
	case BOOL:
	case INTEGER:
	case FLOAT:
		_type = v._type;
		_integer = v._integer;
		if (v._type == BOOL)
			_bool = v._bool;
		break;
	default:
		copy_content(v, *v.allocator());
		break;
	}
}

void DynamicConfigValue::copy_content(const DynamicConfigValue& v, Allocator& a)
{
	switch (v._type) {
	case STRING:
	case DATA:
		_data = make_bytes(a, v._data->begin(), v._data->size());
		if (!_data) {
			_allocator = &a;
			return;
		}
		break;
	case ARRAY: {
		_array = make_elements(a, v._array->size());
		if (!_array) {
			_allocator = &a;
			return;
		}
		for (unsigned i = 0; i < v._array->size(); ++i)
			(*_array)[i] = (*v._array)[i];
		break;
	}
	case OBJECT: {
		_object = a.make_new<Object>(a);
		for (auto it = v._object->begin(); it != v._object->end(); ++it)
			(*_object)[it->first.c_str()] = it->second;
		break;
	}
	default:
		break;
	}
	_type = v._type;
}

DynamicConfigValue& DynamicConfigValue::operator=(const DynamicConfigValue& v)
{
	if (this == &v)
		return *this;
	if (v._type == STRING || v._type == DATA || v._type == ARRAY || v._type == OBJECT) {
		Allocator* a = allocator();
		KV_ASSERT(a, "");
		if (!a)
			return *this;
		// Copy before freeing: v may be one of our own descendants.
		DynamicConfigValue copy(*a);
		copy.copy_content(v, *a);
		copy._tag = v._tag;
		swap(copy);
		return *this;
	}
	destroy();
	_tag = v._tag;
	switch (v._type) {
	case BOOL:
		set_bool(v._bool);
		break;
	case INTEGER:
		set_integer(v._integer);
		break;
	case FLOAT:
		set_float(v._float);
		break;
	default:
		break;
	}
	return *this;
}

void DynamicConfigValue::swap(DynamicConfigValue& o)
{
	// Both halves are plain words and pointers to owned containers, which do not
	// point back, so the bytes can change places.
	char bytes[sizeof(DynamicConfigValue)];
	memcpy(bytes, static_cast<void*>(this), sizeof bytes);
	memcpy(static_cast<void*>(this), static_cast<void*>(&o), sizeof bytes);
	memcpy(static_cast<void*>(&o), bytes, sizeof bytes);
}

Allocator* DynamicConfigValue::allocator() const
{
	switch (_type) {
	case NIL:
		return _allocator;
	case STRING:
	case DATA:
		return &_data->allocator();
	case ARRAY:
		return &_array->allocator();
	case OBJECT:
		return &_object->allocator();
	default:
		return nullptr;
	}
}

void DynamicConfigValue::destroy()
{
	Allocator* a = allocator();
	switch (_type) {
	case STRING:
	case DATA:
		free_bytes(_data);
		break;
	case ARRAY:
		free_elements(_array);
		break;
	case OBJECT:
		a->make_delete(_object);
		break;
	default:
		break;
	}
	_type = NIL;
	_allocator = a;
}

const DynamicConfigValue& DynamicConfigValue::static_nil()
{
	static const DynamicConfigValue nil = [] {
		// A nil without an allocator is what a scalar leaves behind.
		DynamicConfigValue v(memory_globals::default_allocator());
		v.set_integer(0);
		v.set_nil();
		return v;
	}();
	return nil;
}

void DynamicConfigValue::set_nil() { destroy(); }

void DynamicConfigValue::set_nil(Allocator& a)
{
	destroy();
	_allocator = &a;
}

void DynamicConfigValue::set_bool(bool b)
{
	destroy();
	_type = BOOL;
	_integer = 0;
	_bool = b;
}

void DynamicConfigValue::set_integer(int i)
{
	destroy();
	_type = INTEGER;
	_integer = i;
}

void DynamicConfigValue::set_float(float f)
{
	destroy();
	_type = FLOAT;
	_float = f;
}

void DynamicConfigValue::set_string(const char* s)
{
	destroy();
	KV_ASSERT(_allocator, "");
	if (!_allocator)
		return;
	Vector<char>* data = make_bytes(*_allocator, s, static_cast<unsigned>(strlen(s)) + 1);
	if (!data)
		return;
	_data = data;
	_type = STRING;
}

void DynamicConfigValue::set_data(const void* p, unsigned n)
{
	destroy();
	KV_ASSERT(_allocator, "");
	if (!_allocator)
		return;
	Vector<char>* data = make_bytes(*_allocator, p, n);
	if (!data)
		return;
	_data = data;
	_type = DATA;
}

void DynamicConfigValue::set_empty_array()
{
	destroy();
	KV_ASSERT(_allocator, "");
	if (!_allocator)
		return;
	Elements* elements = make_elements(*_allocator, 0);
	if (!elements)
		return;
	_array = elements;
	_type = ARRAY;
}

void DynamicConfigValue::set_empty_object()
{
	destroy();
	KV_ASSERT(_allocator, "");
	if (!_allocator)
		return;
	_object = _allocator->make_new<Object>(*_allocator);
	_type = OBJECT;
}

bool DynamicConfigValue::to_bool_unsafe() const
{
	KV_ASSERT(is_bool(), "");
	return is_bool() && _bool;
}

int DynamicConfigValue::to_integer_unsafe() const
{
	KV_ASSERT(is_integer(), "");
	return is_integer() ? _integer : 0;
}

float DynamicConfigValue::to_float_unsafe() const
{
	if (_type == FLOAT)
		return _float;
	KV_ASSERT(is_integer(), "");
	return is_integer() ? static_cast<float>(_integer) : 0.0f;
}

const char* DynamicConfigValue::to_string_unsafe() const
{
	KV_ASSERT(is_string(), "");
	return is_string() ? _data->begin() : "";
}

const Vector<char>& DynamicConfigValue::to_data_unsafe() const
{
	KV_ASSERT(is_data(), "");
	return is_data() ? *_data : empty_bytes();
}

const char* DynamicConfigValue::to_string(bool& error) const
{
	if (is_string())
		return _data->begin();
	error = true;
	return "";
}

bool DynamicConfigValue::equals_string(const char* s) const { return is_string() && strcmp(_data->begin(), s) == 0; }

const DynamicConfigValue& DynamicConfigValue::operator[](unsigned i) const
{
	if (_type == ARRAY && i < _array->size())
		return (*_array)[i];
	return static_nil();
}

const DynamicConfigValue& DynamicConfigValue::operator[](int i) const
{
	if (i < 0)
		return static_nil();
	return (*this)[static_cast<unsigned>(i)];
}

DynamicConfigValue& DynamicConfigValue::operator[](unsigned i)
{
	if (_type == NIL)
		set_empty_array();
	if (_type != ARRAY) {
		KV_ASSERT(is_nil(), "");
		return scratch_value();
	}
	if (i >= _array->size()) {
		// The last index has no size that holds it: i + 1 would wrap to an empty array.
		KV_ASSERT(i != 0xFFFFFFFFu, "Array index %u out of range", i);
		if (i == 0xFFFFFFFFu || !reserve_elements(_array, i + 1))
			return scratch_value();
		_array->resize(i + 1);
	}
	return (*_array)[i];
}

DynamicConfigValue& DynamicConfigValue::operator[](int i)
{
	KV_ASSERT(i >= 0, "Negative array index %d", i);
	if (i < 0)
		return scratch_value();
	return (*this)[static_cast<unsigned>(i)];
}

DynamicConfigValue& DynamicConfigValue::push()
{
	if (_type == NIL)
		set_empty_array();
	if (_type != ARRAY) {
		KV_ASSERT(is_nil(), "");
		return scratch_value();
	}
	if (!reserve_elements(_array, _array->size() + 1))
		return scratch_value();
	return _array->extend();
}

bool DynamicConfigValue::has(const char* k) const { return _type == OBJECT && _object->has(k); }

const DynamicConfigValue& DynamicConfigValue::operator[](const char* k) const
{
	if (_type != OBJECT)
		return static_nil();
	auto it = _object->find(k);
	if (it == _object->end())
		return static_nil();
	return it->second;
}

DynamicConfigValue& DynamicConfigValue::operator[](const char* k)
{
	if (_type == NIL)
		set_empty_object();
	if (_type != OBJECT) {
		KV_ASSERT(is_nil(), "");
		return scratch_value();
	}
	return (*_object)[k];
}

void DynamicConfigValue::remove_key(const char* k)
{
	KV_ASSERT(is_object(), "remove entry must be done on object");
	if (!is_object())
		return;
	const char* s = k;
	KV_ASSERT(_object->has(s), "remove nonexisting entry");
	_object->erase(s);
}

DynamicConfigValue::iterator DynamicConfigValue::begin()
{
	return _type == OBJECT ? iterator(_object->begin()) : iterator();
}

DynamicConfigValue::iterator DynamicConfigValue::end() { return _type == OBJECT ? iterator(_object->end()) : iterator(); }

DynamicConfigValue::const_iterator DynamicConfigValue::begin() const
{
	return _type == OBJECT ? const_iterator(static_cast<const Object*>(_object)->begin()) : const_iterator();
}

DynamicConfigValue::const_iterator DynamicConfigValue::end() const
{
	return _type == OBJECT ? const_iterator(static_cast<const Object*>(_object)->end()) : const_iterator();
}

}  // namespace kelvaron

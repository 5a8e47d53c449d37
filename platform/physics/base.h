#pragma once
// What every kit object is: a concrete type that type tests read, and
// release(). Shared objects (materials and cooked geometry) count their users:
// release() gives up the creator's reference and the object goes with the last
// shape that uses it.

#include <cstdint>

namespace platform::physics {

struct ConcreteType {
	enum Enum : uint16_t {
		UNDEFINED = 0,
		HEIGHT_FIELD = 1,
		CONVEX_MESH = 2,
		TRIANGLE_MESH = 3,
		CLOTH_FABRIC = 4,
		RIGID_DYNAMIC = 5,
		RIGID_STATIC = 6,
		SHAPE = 7,
		MATERIAL = 8,
		CONSTRAINT = 9,
		// Types that build on the kit (joints, ...) number from here.
		FIRST_EXTENSION = 16,
		SPHERICAL_JOINT = FIRST_EXTENSION,
	};
};

class Base {
public:
	virtual void release() = 0;
	ConcreteType::Enum get_concrete_type() const { return _concrete_type; }
	// True when the object is a T: T::is_kind_of decides for the object's type.
	template <class T>
	bool is() const
	{
		return T::is_kind_of(_concrete_type);
	}
	template <class T>
	T* as()
	{
		return is<T>() ? static_cast<T*>(this) : nullptr;
	}
	template <class T>
	const T* as() const
	{
		return is<T>() ? static_cast<const T*>(this) : nullptr;
	}
	// The type's name as the metadata dump lists it.
	const char* get_concrete_type_name() const;

protected:
	explicit Base(ConcreteType::Enum type) : _concrete_type(type) {}
	virtual ~Base() = default;

private:
	ConcreteType::Enum _concrete_type;
};

// A shared object: its creator's reference and one per shape that uses it.
class RefCounted : public Base {
public:
	uint32_t get_reference_count() const { return _reference_count; }
	// Gives up the creator's reference; a second call is an invalid operation.
	void release() override;

	// Kit-internal: shapes take and drop their references through these.
	void acquire_reference() { ++_reference_count; }
	void release_reference();
	// Made by a collection: the last reference leaves the object for
	// destroy_in_place (collection.h).
	void hold_in_place() { _in_place = true; }
	bool held_in_place() const { return _in_place; }

protected:
	explicit RefCounted(ConcreteType::Enum type) : Base(type) {}
	// Called when the last reference goes; deletes the object.
	virtual void on_last_reference() = 0;

private:
	friend void destroy_in_place(Base& object);
	uint32_t _reference_count = 1;
	bool _released_by_user = false;
	bool _in_place = false;
};

void destroy_in_place(Base& object);

}  // namespace platform::physics

/*
 * Grows a byte buffer on demand and prints a text table of object sizes into any output stream.
 * The table goes out through the write interface one formatted line at a time, so the memory
 * stream is just one possible target. The buffer belongs to the stream and is given back to the
 * same allocator.
 */
#include "platform/physics/metadata.h"

#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/shape.h"
#include "platform/physics/triangle_mesh.h"

#include <cstdio>
#include <cstring>

namespace platform::physics {

DefaultMemoryOutputStream::~DefaultMemoryOutputStream()
{
	if (_data)
		_allocator.deallocate(_data);
}

uint32_t DefaultMemoryOutputStream::write(const void* source, uint32_t count)
{
	// The sum is taken in 64 bits so that it can't wrap. Capacity doubles from 256: with 250 bytes
	// held and 300 more to write, 550 are needed and it goes 256, 512, 1024. Failure returns 0 and
	// leaves the old contents untouched.
	if (_size + uint64_t(count) > _capacity) {
		uint64_t capacity = _capacity ? _capacity : 256;
		while (capacity < _size + uint64_t(count))
			capacity *= 2;
		if (capacity > UINT32_MAX)
			return 0;
		auto* data = static_cast<uint8_t*>(_allocator.allocate(capacity, "DefaultMemoryOutputStream", __FILE__, __LINE__));
		if (!data)
			return 0;
		if (_size)
			memcpy(data, _data, _size);
		if (_data)
			_allocator.deallocate(_data);
		_data = data;
		_capacity = uint32_t(capacity);
	}
	memcpy(_data + _size, source, count);
	_size += count;
	return count;
}

void dump_meta_data(OutputStream& stream, const Physics&)
{
	struct Type {
		ConcreteType::Enum type;
		const char* name;
		size_t size;
	};
	const Type types[] = {
	    {ConcreteType::HEIGHT_FIELD, "HeightField", sizeof(HeightField)},
	    {ConcreteType::CONVEX_MESH, "ConvexMesh", sizeof(ConvexMesh)},
	    {ConcreteType::TRIANGLE_MESH, "TriangleMesh", sizeof(TriangleMesh)},
	    {ConcreteType::CLOTH_FABRIC, "ClothFabric", sizeof(ClothFabric)},
	    {ConcreteType::RIGID_DYNAMIC, "RigidDynamic", sizeof(RigidDynamic)},
	    {ConcreteType::RIGID_STATIC, "RigidStatic", sizeof(RigidStatic)},
	    {ConcreteType::SHAPE, "Shape", sizeof(Shape)},
	    {ConcreteType::MATERIAL, "Material", sizeof(Material)},
	};
	char line[128];
	int n = snprintf(line, sizeof(line), "physics kit metadata 1\n");
	stream.write(line, uint32_t(n));
	for (const Type& t : types) {
		// The longest name has 12 characters, so a line always fits and n is its exact length
		// without the terminating null.
		n = snprintf(line, sizeof(line), "%d %s %zu\n", int(t.type), t.name, t.size);
		stream.write(line, uint32_t(n));
	}
}

}  // namespace platform::physics

#pragma once
// The kit's serialisation metadata: a description of the kit's object types
// for the developer tools, written to an output stream. Ours is a text table,
// one line per type after the heading "physics kit metadata 1":
// "<concrete type number> <type name> <size in bytes>".

#include "platform/physics/foundation.h"

#include <cstdint>

namespace platform::physics {

class Physics;

class OutputStream {
public:
	virtual ~OutputStream() = default;
	// Returns the bytes taken.
	virtual uint32_t write(const void* source, uint32_t count) = 0;
};

// Bytes in memory of the allocator callback.
class DefaultMemoryOutputStream final : public OutputStream {
public:
	explicit DefaultMemoryOutputStream(AllocatorCallback& allocator) : _allocator(allocator) {}
	~DefaultMemoryOutputStream() override;
	DefaultMemoryOutputStream(const DefaultMemoryOutputStream&) = delete;
	DefaultMemoryOutputStream& operator=(const DefaultMemoryOutputStream&) = delete;

	uint32_t write(const void* source, uint32_t count) override;
	const uint8_t* get_data() const { return _data; }
	uint32_t get_size() const { return _size; }

private:
	AllocatorCallback& _allocator;
	uint8_t* _data = nullptr;
	uint32_t _size = 0;
	uint32_t _capacity = 0;
};

void dump_meta_data(OutputStream& stream, const Physics& physics);

}  // namespace platform::physics

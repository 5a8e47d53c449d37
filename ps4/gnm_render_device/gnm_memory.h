#pragma once
// The two GPU heaps, reserved once when the render device opens: garlic
// (write-combined, for what the GPU reads at speed) and onion (processor-cached,
// for what the processor writes every frame). Each is a heap over one block of
// direct memory, wrapped in a GNMAllocator that holds every freed block back
// until the GPU can no longer be reading it.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/config/const_config.h"
#include "foundation/memory/allocator.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

// Frees are kept in one list per frame: a block freed while list i receives
// frees returns to the delegate when the device flips for the second time
// after that frame.
class GNMAllocator final : public Allocator {
public:
	GNMAllocator(unsigned num_buffers, Allocator& allocator, Allocator& delegate);
	// Returns every held block to the delegate.
	~GNMAllocator() override;

	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	// Holds the block back (see above); the user's count drops at once. Null
	// returns 0 and changes nothing.
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override { return _delegate.allocated_size(p); }
	size_t total_allocated() override { return _delegate.total_allocated(); }
	void backing_allocators(Vector<Allocator*>& out) override { _delegate.backing_allocators(out); }

	// Gives the list after the current one back to the delegate.
	void free_buffer();
	// The next list receives frees from now on.
	void flip();
	// Bytes handed out and not yet freed by the user.
	size_t get_used_memory_size();
	// True: frees go to the delegate at once.
	void set_immediate(bool immediate) { _immediate = immediate; }
	// Blocks held back in all lists.
	unsigned held_blocks();

	GNMAllocator(const GNMAllocator&) = delete;
	GNMAllocator& operator=(const GNMAllocator&) = delete;

private:
	Allocator& _delegate;
	CriticalSection _cs;
	unsigned _buffer_index;
	unsigned _num_buffers;
	Vector<Array<void*>> _buffers;
	size_t _used_memory;
	bool _immediate;
};

namespace gnm_memory {

// Reserves, maps and wraps both heaps; the bookkeeping lives on `allocator`.
// `config` holds "garlic_size" and "onion_size" in MiB (default 1024 and 512).
// A failed reservation or mapping is a fatal error; false when it returns.
bool init(Allocator& allocator, ConstConfigItem config);
void shutdown(Allocator& allocator);
// Once per presented frame: each heap gives back its oldest list and moves on.
void flip();
GNMAllocator* garlic_allocator();
GNMAllocator* onion_allocator();
// The sizes init reserved, in bytes.
uint64_t garlic_size();
uint64_t onion_size();

}  // namespace gnm_memory

}  // namespace kelvaron

/*
 * Hands out memory that both CPU and GPU can reach, from two heaps called garlic and onion, and
 * holds freed blocks back while the GPU may still be using them. Init reserves and maps a block
 * for each heap, puts a HeapAllocator on it and a GNMAllocator over that. Outside immediate mode a
 * deallocation only queues the block on the current list, and gnm_memory::flip() later returns it
 * to the heap. flip() uses both allocators without a null test, so it may run only between a
 * successful init and shutdown.
 */
#include "ps4/gnm_render_device/gnm_memory.h"

#include "foundation/error/error.h"
#include "foundation/memory/heap_allocator.h"
#include "platform/gnm/gpu.h"
#include "platform/kernel/kernel.h"

namespace kelvaron {

GNMAllocator::GNMAllocator(unsigned num_buffers, Allocator& allocator, Allocator& delegate)
    : Allocator("GNMAllocator"),
      _delegate(delegate),
      _buffer_index(0),
      _num_buffers(num_buffers),
      _buffers(num_buffers, allocator),
      _used_memory(0),
      _immediate(false)
{
	register_named();
}

GNMAllocator::~GNMAllocator()
{
	unregister_named();
	// One round per list empties them all, whichever is current. The delegate must still be alive,
	// since the blocks go back to it here.
	for (unsigned i = 0; i < _num_buffers; ++i) {
		free_buffer();
		flip();
	}
}

AllocateResult GNMAllocator::allocate_with_result(size_t size, unsigned align)
{
	AllocateResult r = _delegate.allocate_with_result(size, align);
	CriticalSectionHolder hold(_cs);
	// Counts the size the delegate reports, not the one requested, because deallocate also
	// subtracts the delegate's figure.
	_used_memory += r.size;
	return r;
}

size_t GNMAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	CriticalSectionHolder hold(_cs);
	if (_immediate) {
		// The GPU side lets go first, while the block is still allocated and the delegate can
		// still tell its size.
		platform::gnm::release_memory(p, _delegate.allocated_size(p));
		size_t size = _delegate.deallocate(p);
		_used_memory -= size;
		return size;
	}
	size_t size = _delegate.allocated_size(p);
	// The count drops as soon as the block is queued, although the heap gets it back later;
	// held_blocks() tells how many are still waiting.
	_used_memory -= size;
	_buffers[_buffer_index].push_back(p);
	return size;
}

// Empties the list after the current one, which is the oldest and the one flip() makes current
// next. With three lists, a block queued at index 0 survives two rounds, which empty lists 1 and
// 2, and is released in the third.
void GNMAllocator::free_buffer()
{
	CriticalSectionHolder hold(_cs);
	Array<void*>& list = _buffers[(_buffer_index + 1) % _num_buffers];
	// The GPU is done with these blocks: what it keeps of them goes too.
	for (void* p : list) {
		platform::gnm::release_memory(p, _delegate.allocated_size(p));
		_delegate.deallocate(p);
	}
	list.clear();
}

void GNMAllocator::flip()
{
	CriticalSectionHolder hold(_cs);
	_buffer_index = (_buffer_index + 1) % _num_buffers;
}

size_t GNMAllocator::get_used_memory_size()
{
	CriticalSectionHolder hold(_cs);
	return _used_memory;
}

unsigned GNMAllocator::held_blocks()
{
	CriticalSectionHolder hold(_cs);
	unsigned n = 0;
	for (const Array<void*>& list : _buffers)
		n += list.size();
	return n;
}

namespace gnm_memory_internal {

constexpr uint64_t MIB = 1048576;
constexpr size_t ALIGNMENT = 0x200000;
// Sets how long freed blocks are held: more lists give the GPU more flips to finish but keep
// memory occupied longer.
constexpr unsigned NUM_BUFFERS = 3;

uint64_t _garlic_size = 0;
uint64_t _onion_size = 0;
int64_t _garlic_offset = 0;
int64_t _onion_offset = 0;
void* _garlic = nullptr;
void* _onion = nullptr;
HeapAllocator* _garlic_heap_allocator = nullptr;
HeapAllocator* _onion_heap_allocator = nullptr;
GNMAllocator* _garlic_allocator = nullptr;
GNMAllocator* _onion_allocator = nullptr;

// Reserves and maps one heap's block; null after a reported failure.
void* reserve(uint64_t size, int memory_type, int64_t* offset, const char* allocate_failed, const char* map_failed)
{
	namespace kernel = platform::kernel;
	// Searches all of direct memory for a free range. The offset it stores is needed for the
	// mapping below and for the release in shutdown.
	int ret = kernel::allocate_direct_memory(0, static_cast<int64_t>(kernel::get_direct_memory_size()), size,
	                                         ALIGNMENT, memory_type, offset);
	if (ret != kernel::OK) {
		KV_ERROR("%s", allocate_failed);
		return nullptr;
	}
	void* address = nullptr;
	int protection = kernel::PROT_CPU_READ | kernel::PROT_CPU_WRITE | kernel::PROT_GPU_READ | kernel::PROT_GPU_WRITE;
	ret = kernel::map_direct_memory(&address, size, protection, 0, *offset, ALIGNMENT);
	if (ret != kernel::OK) {
		KV_ERROR("%s", map_failed);
		// The reservation had already succeeded, so it is given back here; callers release nothing
		// when they get null.
		kernel::release_direct_memory(*offset, size);
		return nullptr;
	}
	return address;
}

// A size in MiB from the settings; what is not a whole number takes the
// default, and a size direct memory cannot give fails in the reservation.
uint64_t size_setting(ConstConfigItem config, const char* key, int default_mib)
{
	int mib = config[key] || default_mib;
	// The product is formed in 64 bits: 2048 MiB is 2147483648 bytes, one more than a 32-bit int
	// can hold.
	return static_cast<uint64_t>(static_cast<int64_t>(mib)) * MIB;
}

}  // namespace gnm_memory_internal

using namespace gnm_memory_internal;

bool gnm_memory::init(Allocator& allocator, ConstConfigItem config)
{
	_garlic_size = size_setting(config, "garlic_size", 1024);
	_onion_size = size_setting(config, "onion_size", 512);

	void* garlic = reserve(_garlic_size, platform::kernel::WC_GARLIC, &_garlic_offset, "Failed allocating garlic memory",
	                       "Failed to map garlic memory");
	if (!garlic)
		return false;
	_garlic = garlic;
	_garlic_heap_allocator = allocator.make_new<HeapAllocator>("garlic_allocator", garlic, _garlic_size, true);
	_garlic_allocator = allocator.make_new<GNMAllocator>(NUM_BUFFERS, allocator, *_garlic_heap_allocator);

	void* onion = reserve(_onion_size, platform::kernel::WB_ONION, &_onion_offset, "Failed allocating onion memory",
	                      "Failed to map onion memory");
	// Returning here leaves the garlic heap built and its globals set.
	if (!onion)
		return false;
	_onion = onion;
	_onion_heap_allocator = allocator.make_new<HeapAllocator>("onion_allocator", onion, _onion_size, true);
	_onion_allocator = allocator.make_new<GNMAllocator>(NUM_BUFFERS, allocator, *_onion_heap_allocator);
	return true;
}

void gnm_memory::shutdown(Allocator& allocator)
{
	// These go before the heap allocators, because their destructors return the queued blocks to
	// those heaps.
	allocator.make_delete(_garlic_allocator);
	allocator.make_delete(_onion_allocator);
	allocator.make_delete(_garlic_heap_allocator);
	allocator.make_delete(_onion_heap_allocator);
	// Whatever the GPU still keeps of the heaps (blocks never freed) goes with them.
	platform::gnm::release_memory(_garlic, _garlic_heap_allocator ? _garlic_size : 0);
	platform::gnm::release_memory(_onion, _onion_heap_allocator ? _onion_size : 0);
	// The heap allocator pointer now serves only as a mark that this heap was built, which is why
	// the pointers are cleared at the very end.
	if (_garlic_heap_allocator) {
		int ret = platform::kernel::release_direct_memory(_garlic_offset, _garlic_size);
		KV_ASSERT(ret == 0, "");
	}
	if (_onion_heap_allocator) {
		int ret = platform::kernel::release_direct_memory(_onion_offset, _onion_size);
		KV_ASSERT(ret == 0, "");
	}
	_garlic_allocator = nullptr;
	_onion_allocator = nullptr;
	_garlic = nullptr;
	_onion = nullptr;
	_garlic_heap_allocator = nullptr;
	_onion_heap_allocator = nullptr;
}

void gnm_memory::flip()
{
	// Freeing comes before advancing, so the list that becomes current is already empty when new
	// blocks are queued on it.
	_garlic_allocator->free_buffer();
	_garlic_allocator->flip();
	_onion_allocator->free_buffer();
	_onion_allocator->flip();
}

GNMAllocator* gnm_memory::garlic_allocator() { return _garlic_allocator; }
GNMAllocator* gnm_memory::onion_allocator() { return _onion_allocator; }
uint64_t gnm_memory::garlic_size() { return _garlic_size; }
uint64_t gnm_memory::onion_size() { return _onion_size; }

}  // namespace kelvaron

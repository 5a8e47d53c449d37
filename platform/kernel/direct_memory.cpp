// Direct memory on Linux: 64 KiB granules handed out from large address-space
// reservations. Released granules stay mapped (up to a bound) so that the engine's
// page allocator, which takes and gives back single pages all the time, does not
// pay a system call and fresh page faults for every page.

#include "platform/kernel/kernel.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KV_DIRECT_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define KV_DIRECT_MEMORY_ASAN 1
#endif
#endif

namespace platform::kernel {

namespace direct_memory_internal {

constexpr size_t GRANULE = 65536;
// Each reservation is 1 GiB of address space, aligned to its size so that any
// alignment up to that is a matter of the granule index.
constexpr size_t ARENA_SIZE = size_t(1) << 30;
constexpr unsigned ARENA_GRANULES = ARENA_SIZE / GRANULE;
constexpr unsigned WORDS = ARENA_GRANULES / 64;
constexpr unsigned MAX_ARENAS = 256;
// Ranges of a quarter arena and more get a reservation of their own.
constexpr size_t PRIVATE_THRESHOLD = ARENA_SIZE / 4;
// Released granules kept mapped before they are all given back to the system.
constexpr size_t RETAIN_LIMIT = size_t(64) << 20;

struct Arena {
	uintptr_t base;  // 0 for an unused record
	size_t size;     // ARENA_SIZE, or the length of a private range
	bool is_private;
	unsigned first_free;  // no granule below this index is free
	uint64_t used[WORDS];
	uint64_t mapped[WORDS];  // readable and writable right now
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
Arena arenas[MAX_ARENAS];
// Records at and above this index are unused.
unsigned high_water = 0;
// Bytes of released granules that are still mapped.
size_t retained = 0;
std::atomic<unsigned> failures_to_inject{0};
// Counts every change that took access away from direct memory.
std::atomic<uint64_t> access_losses{0};

struct Lock {
	Lock() { pthread_mutex_lock(&lock); }
	~Lock() { pthread_mutex_unlock(&lock); }
};

void poison(uintptr_t p, size_t size)
{
#ifdef KV_DIRECT_MEMORY_ASAN
	ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(p), size);
#else
	(void)p;
	(void)size;
#endif
}

void unpoison(uintptr_t p, size_t size)
{
#ifdef KV_DIRECT_MEMORY_ASAN
	ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(p), size);
#else
	(void)p;
	(void)size;
#endif
}

bool test(const uint64_t* bits, unsigned i) { return (bits[i / 64] >> (i % 64)) & 1; }

// Sets (or clears) bits [i, i + n).
void set_range(uint64_t* bits, unsigned i, unsigned n, bool value)
{
	while (n > 0) {
		unsigned bit = i % 64;
		unsigned take = 64 - bit < n ? 64 - bit : n;
		uint64_t mask = (take == 64 ? ~0ull : ((1ull << take) - 1)) << bit;
		if (value)
			bits[i / 64] |= mask;
		else
			bits[i / 64] &= ~mask;
		i += take;
		n -= take;
	}
}

// The first set bit in [i, i + n), or -1.
long first_set(const uint64_t* bits, unsigned i, unsigned n)
{
	unsigned end = i + n;
	while (i < end) {
		unsigned bit = i % 64;
		unsigned take = 64 - bit < end - i ? 64 - bit : end - i;
		uint64_t mask = (take == 64 ? ~0ull : ((1ull << take) - 1)) << bit;
		uint64_t hit = bits[i / 64] & mask;
		if (hit)
			return long(i / 64 * 64 + unsigned(__builtin_ctzll(hit)));
		i += take;
	}
	return -1;
}

// Whether every bit in [i, i + n) is set.
bool all_set(const uint64_t* bits, unsigned i, unsigned n)
{
	unsigned end = i + n;
	while (i < end) {
		unsigned bit = i % 64;
		unsigned take = 64 - bit < end - i ? 64 - bit : end - i;
		uint64_t mask = (take == 64 ? ~0ull : ((1ull << take) - 1)) << bit;
		if ((bits[i / 64] & mask) != mask)
			return false;
		i += take;
	}
	return true;
}

unsigned count_set(const uint64_t* bits, unsigned i, unsigned n)
{
	unsigned count = 0;
	unsigned end = i + n;
	while (i < end) {
		unsigned bit = i % 64;
		unsigned take = 64 - bit < end - i ? 64 - bit : end - i;
		uint64_t mask = (take == 64 ? ~0ull : ((1ull << take) - 1)) << bit;
		count += unsigned(__builtin_popcountll(bits[i / 64] & mask));
		i += take;
	}
	return count;
}

// First fit: the lowest free run of n granules starting on a multiple of align.
long find_run(Arena& a, unsigned n, unsigned align)
{
	unsigned i = (a.first_free + align - 1) / align * align;
	while (i + n <= ARENA_GRANULES) {
		// Skip whole words of used granules quickly.
		if (a.used[i / 64] == ~0ull) {
			i = (i / 64 + 1) * 64;
			i = (i + align - 1) / align * align;
			continue;
		}
		long hit = first_set(a.used, i, n);
		if (hit < 0)
			return long(i);
		i = (unsigned(hit) + 1 + align - 1) / align * align;
	}
	return -1;
}

// Reserves `size` bytes of inaccessible address space aligned to `align`.
uintptr_t reserve(size_t size, size_t align)
{
	size_t span = size + align;
	void* p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (p == MAP_FAILED)
		return 0;
	uintptr_t start = reinterpret_cast<uintptr_t>(p);
	uintptr_t aligned = (start + align - 1) & ~uintptr_t(align - 1);
	if (aligned > start)
		munmap(p, aligned - start);
	uintptr_t end = aligned + size;
	if (start + span > end)
		munmap(reinterpret_cast<void*>(end), start + span - end);
	return aligned;
}

Arena* new_arena()
{
	for (unsigned k = 0; k < MAX_ARENAS; ++k) {
		Arena& a = arenas[k];
		if (a.base == 0) {
			memset(&a, 0, sizeof(a));
			if (k >= high_water)
				high_water = k + 1;
			return &a;
		}
	}
	return nullptr;
}

Arena* arena_of(uintptr_t p)
{
	for (unsigned k = 0; k < high_water; ++k) {
		Arena& a = arenas[k];
		if (a.base != 0 && p >= a.base && p < a.base + a.size)
			return &a;
	}
	return nullptr;
}

// Gives every released granule that is still mapped back to the system.
void purge()
{
	for (unsigned k = 0; k < high_water; ++k) {
		Arena& a = arenas[k];
		if (a.base == 0 || a.is_private)
			continue;
		unsigned i = 0;
		while (i < ARENA_GRANULES) {
			if (i % 64 == 0 && (a.mapped[i / 64] & ~a.used[i / 64]) == 0) {
				i += 64;
				continue;
			}
			if (!test(a.mapped, i) || test(a.used, i)) {
				++i;
				continue;
			}
			unsigned j = i;
			while (j < ARENA_GRANULES && test(a.mapped, j) && !test(a.used, j))
				++j;
			uintptr_t p = a.base + size_t(i) * GRANULE;
			size_t size = size_t(j - i) * GRANULE;
			unpoison(p, size);
			// Replacing the range drops its pages and its access in one call.
			mmap(reinterpret_cast<void*>(p), size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
			set_range(a.mapped, i, j - i, false);
			i = j;
		}
	}
	retained = 0;
}

int allocate_private(size_t length, size_t align, int64_t* physical_offset)
{
	Arena* a = new_arena();
	if (!a)
		return ERROR_ENOMEM;
	uintptr_t base = reserve(length, align);
	if (!base)
		return error_from_errno(errno);
	a->base = base;
	a->size = length;
	a->is_private = true;
	*physical_offset = static_cast<int64_t>(base);
	return OK;
}

}  // namespace direct_memory_internal

using namespace direct_memory_internal;

// Asked once: the answer is a system call and the engine asks on every page.
uint64_t get_direct_memory_size()
{
	static const uint64_t size = []() -> uint64_t {
		long pages = sysconf(_SC_PHYS_PAGES);
		long page = sysconf(_SC_PAGESIZE);
		if (pages <= 0 || page <= 0)
			return 8ull << 30;
		return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
	}();
	return size;
}

void inject_direct_memory_failures(unsigned count) { failures_to_inject = count; }

// The physical offset is the address the range will be mapped at.
int allocate_direct_memory(int64_t search_start, int64_t search_end, size_t length, size_t alignment, int,
                           int64_t* physical_offset)
{
	unsigned pending = failures_to_inject.load();
	while (pending > 0) {
		if (failures_to_inject.compare_exchange_weak(pending, pending - 1))
			return ERROR_ENOMEM;
	}
	if (length == 0 || physical_offset == nullptr || length % GRANULE != 0)
		return ERROR_EINVAL;
	// Direct memory comes in 64 KiB granules, so every range starts on one.
	size_t align = alignment < GRANULE ? GRANULE : alignment;
	if ((align & (align - 1)) != 0 || align > ARENA_SIZE)
		return ERROR_EINVAL;
	// A range longer than the span searched cannot be found in it; the span is
	// not checked further, since every range here comes from the process.
	if (search_end > search_start && length > static_cast<uint64_t>(search_end - search_start))
		return ERROR_ENOMEM;
	Lock hold;
	if (length >= PRIVATE_THRESHOLD)
		return allocate_private(length, align, physical_offset);
	unsigned n = static_cast<unsigned>(length / GRANULE);
	unsigned granule_align = static_cast<unsigned>(align / GRANULE);
	for (unsigned k = 0; k < high_water; ++k) {
		Arena& a = arenas[k];
		if (a.base == 0 || a.is_private)
			continue;
		long i = find_run(a, n, granule_align);
		if (i < 0)
			continue;
		set_range(a.used, unsigned(i), n, true);
		// Granules still mapped from an earlier use are no longer idle.
		retained -= size_t(count_set(a.mapped, unsigned(i), n)) * GRANULE;
		if (unsigned(i) == a.first_free)
			a.first_free = unsigned(i) + n;
		*physical_offset = static_cast<int64_t>(a.base + size_t(i) * GRANULE);
		return OK;
	}
	Arena* a = new_arena();
	if (!a)
		return ERROR_ENOMEM;
	uintptr_t base = reserve(ARENA_SIZE, ARENA_SIZE);
	if (!base)
		return error_from_errno(errno);
	a->base = base;
	a->size = ARENA_SIZE;
	set_range(a->used, 0, n, true);
	a->first_free = n;
	*physical_offset = static_cast<int64_t>(base);
	return OK;
}

int map_direct_memory(void** address, size_t length, int protection, int, int64_t physical_offset, size_t)
{
	if (address == nullptr)
		return ERROR_EINVAL;
	int prot = 0;
	if (protection & 1)
		prot |= PROT_READ;
	if (protection & 2)
		prot |= PROT_WRITE;
	uintptr_t p = static_cast<uintptr_t>(physical_offset);
	Lock hold;
	Arena* a = arena_of(p);
	if (!a || p + length > a->base + a->size || (p - a->base) % GRANULE != 0 || length % GRANULE != 0)
		return ERROR_EINVAL;
	unsigned i = static_cast<unsigned>((p - a->base) / GRANULE);
	unsigned n = static_cast<unsigned>(length / GRANULE);
	bool read_write = prot == (PROT_READ | PROT_WRITE);
	if (a->is_private) {
		if (mprotect(reinterpret_cast<void*>(p), length, prot) != 0)
			return error_from_errno(errno);
	} else {
		if (!all_set(a->used, i, n))
			return ERROR_EINVAL;
		if (!read_write || !all_set(a->mapped, i, n)) {
			if (mprotect(reinterpret_cast<void*>(p), length, prot) != 0)
				return error_from_errno(errno);
			if (!read_write)
				access_losses.fetch_add(1, std::memory_order_release);
			set_range(a->mapped, i, n, read_write);
		}
		unpoison(p, length);
	}
	*address = reinterpret_cast<void*>(p);
	return OK;
}

uint64_t direct_memory_access_losses() { return access_losses.load(std::memory_order_acquire); }

DirectMemoryState direct_memory_state(const void* address, size_t size)
{
	uintptr_t p = reinterpret_cast<uintptr_t>(address);
	if (size == 0 || p + size < p)
		return DIRECT_MEMORY_NONE;
	uintptr_t last = p + size - 1;
	Lock hold;
	Arena* a = arena_of(p);
	Arena* b = arena_of(last);
	if (!a && !b)
		return DIRECT_MEMORY_NONE;
	if (a != b)
		return DIRECT_MEMORY_UNMAPPED;
	// A reservation of its own is mapped whole by its one user.
	if (a->is_private)
		return DIRECT_MEMORY_MAPPED;
	unsigned i = static_cast<unsigned>((p - a->base) / GRANULE);
	unsigned n = static_cast<unsigned>((last - a->base) / GRANULE) - i + 1;
	return all_set(a->used, i, n) && all_set(a->mapped, i, n) ? DIRECT_MEMORY_MAPPED : DIRECT_MEMORY_UNMAPPED;
}

int release_direct_memory(int64_t physical_offset, size_t length)
{
	uintptr_t p = static_cast<uintptr_t>(physical_offset);
	Lock hold;
	Arena* a = arena_of(p);
	if (!a || length == 0 || p + length > a->base + a->size || (p - a->base) % GRANULE != 0 || length % GRANULE != 0)
		return ERROR_EINVAL;
	access_losses.fetch_add(1, std::memory_order_release);
	if (a->is_private) {
		if (p != a->base || length != a->size)
			return ERROR_EINVAL;
		if (munmap(reinterpret_cast<void*>(p), length) != 0)
			return error_from_errno(errno);
		a->base = 0;
		return OK;
	}
	unsigned i = static_cast<unsigned>((p - a->base) / GRANULE);
	unsigned n = static_cast<unsigned>(length / GRANULE);
	if (!all_set(a->used, i, n))
		return ERROR_EINVAL;
	set_range(a->used, i, n, false);
	if (i < a->first_free)
		a->first_free = i;
	unsigned kept = count_set(a->mapped, i, n);
	if (kept) {
		poison(p, length);
		retained += size_t(kept) * GRANULE;
		if (retained > RETAIN_LIMIT)
			purge();
	}
	return OK;
}

}  // namespace platform::kernel

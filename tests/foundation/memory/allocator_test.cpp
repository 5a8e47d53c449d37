/*
 * Exercises the basic allocator interface: typed creation and deletion, shared ownership,
 * reallocation, address arithmetic, registration, and a small offset-based allocator over a
 * vector. Most tests own a local SystemAllocator and end by requiring its total to be zero, which
 * catches a leaked helper block as well as a leaked object. Cases that must assert run through
 * EXPECT_EXIT in a child process, so the parent's objects stay intact.
 */
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/mini_memory.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvaron;

namespace {

// The counters are static and carry over between tests. A test must leave alive at zero for the
// next one, while destroyed only grows until a test sets it back.
struct Counted {
	static inline int alive = 0;
	static inline int destroyed = 0;
	Counted() { ++alive; }
	~Counted()
	{
		--alive;
		++destroyed;
	}
};

struct SecondBase {
	virtual ~SecondBase() {}
	int a = 1;
};
struct Other {
	virtual ~Other() {}
	int b = 2;
};
// Other comes first in the layout, so a SecondBase pointer to a Derived points inside the block,
// not at its start. Deleting through it works only if the allocated address is recovered first.
struct Derived : Other, SecondBase {
	static inline bool destroyed = false;
	~Derived() override { destroyed = true; }
};

}  // namespace

TEST(Allocator, make_new_and_make_delete)
{
	SystemAllocator a("test");
	Counted* c = a.make_new<Counted>();
	EXPECT_EQ(1, Counted::alive);
	a.make_delete(c);
	EXPECT_EQ(0, Counted::alive);
	a.make_delete<Counted>(nullptr);
	EXPECT_EQ(0u, a.total_allocated());

	// Deleting through a second base frees the block that was allocated.
	SecondBase* b = a.make_new<Derived>();
	a.make_delete(b);
	EXPECT_TRUE(Derived::destroyed);
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(Allocator, shared_ptr_deletes_once_on_last_reset)
{
	SystemAllocator a("test");
	Counted::destroyed = 0;
	SharedPtr<Counted> p(a.make_new<Counted>(), a);
	SharedPtr<Counted> q(p);
	SharedPtr<Counted> r;
	// Assignment takes a reference just as copying does, so p, q and r make three. The first two
	// resets bring the count to one and must leave the object alive.
	r = q;
	EXPECT_EQ(3u, *p.counter());
	p.reset();
	q.reset();
	EXPECT_EQ(0, Counted::destroyed);
	r.reset();
	EXPECT_EQ(1, Counted::destroyed);
	EXPECT_EQ(0u, a.total_allocated());

	Counted local;
	{
		// Built from a reference, the pointer only borrows: it has no counter, and its end leaves
		// the object alone. The destroyed count below therefore stays at 1.
		SharedPtr<Counted> borrowed(local);
		EXPECT_EQ(nullptr, borrowed.counter());
	}
	EXPECT_EQ(1, Counted::destroyed);

	SharedPtr<Counted> single(a.make_new<Counted>(), a);
	// Detaching hands the object to the caller, who must delete it. The zero total afterwards
	// shows that nothing else from the allocator is still held for the pointer.
	Counted* detached = single.detach();
	EXPECT_EQ(nullptr, single.get());
	a.make_delete(detached);
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(Allocator, shared_ptr_detach_of_shared_object_asserts)
{
	SystemAllocator a("test");
	SharedPtr<int> p(a.make_new<int>(3), a);
	SharedPtr<int> q(p);
	EXPECT_EXIT(p.detach(), testing::ExitedWithCode(1), "Assertion failed: \\*_counter == 1");
}

TEST(Allocator, malloc_adapter_realloc_copies_the_smaller_size)
{
	SystemAllocator a("test");
	char* p = static_cast<char*>(malloc_adapter::realloc(a, nullptr, 100, 4));
	for (int i = 0; i < 100; ++i)
		p[i] = static_cast<char>(i);
	// This overload takes the old size before the new one. Shrinking from 100 to 40 and then
	// growing back to 100 each keep 40 bytes; what lies beyond them after growing is not checked.
	char* q = static_cast<char*>(malloc_adapter::realloc(a, p, 100, 40, 4));
	for (int i = 0; i < 40; ++i)
		EXPECT_EQ(i, q[i]);
	char* r = static_cast<char*>(malloc_adapter::realloc(a, q, 40, 100, 4));
	for (int i = 0; i < 40; ++i)
		EXPECT_EQ(i, r[i]);
	// An unchanged size returns the same block.
	EXPECT_EQ(r, malloc_adapter::realloc(a, r, 100, 100, 4));
	a.deallocate(r);
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(Allocator, memory_utilities)
{
	using namespace memory_utilities;
	// The multiple need not be a power of two: 10 rounds up to 12.
	EXPECT_EQ(12u, round_up_to(10u, 12u));
	EXPECT_EQ(12u, round_up_to(12u, 12u));
	EXPECT_EQ(0u, round_up_to(0u, 8u));
	// The result needs 34 bits, so any 32-bit step in the computation would show.
	EXPECT_EQ(uint64_t(1) << 33, round_up_to((uint64_t(1) << 33) - 5, uint64_t(64)));
	char buf[64];
	// An aligned address plus 3, so it lies 3 bytes past one 16-byte boundary and 13 before the
	// next. At most 15 + 3 + 13 = 31 bytes into buf, every address used stays inside it.
	char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(buf) + 15) & ~uintptr_t(15)) + 3;
	EXPECT_EQ(3u, bytes_from_aligned_address(p, 16));
	EXPECT_EQ(13u, bytes_to_aligned_address(p, 16));
	EXPECT_TRUE(is_aligned(round_up_to_aligned_address(p, 16), 16));
	EXPECT_EQ(p - 3, round_down_to_aligned_address(p, 16));
	EXPECT_EQ(0u, bytes_to_aligned_address(p - 3, 16));
}

TEST(Allocator, system_allocator_fills_new_blocks_in_debug)
{
	SystemAllocator a("test");
	AllocateResult r = a.allocate_with_result(32, 4);
	// The block may be larger than requested. The total, the fill and the value returned on
	// freeing all go by the actual size.
	EXPECT_GE(r.size, 32u);
	EXPECT_EQ(r.size, a.total_allocated());
	unsigned char* bytes = static_cast<unsigned char*>(r.p);
	bool all_66 = true;
	for (size_t i = 0; i < r.size; ++i)
		all_66 = all_66 && bytes[i] == 0x66;
	// This checks both ways: with debug_checks off, the block must not be filled with 0x66
	// throughout.
	EXPECT_EQ(debug_checks, all_66);
	EXPECT_EQ(r.size, a.deallocate(r.p));
	EXPECT_EQ(0u, a.deallocate(nullptr));
}

TEST(Allocator, none_allocator_refuses)
{
	NoneAllocator none;
	EXPECT_STREQ("no_allocator", none.name());
	EXPECT_EXIT(none.allocate(8), testing::ExitedWithCode(1), "Assertion failed: false");
}

TEST(Allocator, named_allocators_register_while_they_live)
{
	// Other allocators are already registered, so the test compares with the count at its start.
	unsigned before = memory_globals::allocator_registry().count();
	{
		SystemAllocator named("named");
		EXPECT_EQ(before + 1, memory_globals::allocator_registry().count());
		// A null name keeps an allocator out of the registry.
		SystemAllocator anonymous(nullptr);
		EXPECT_EQ(before + 1, memory_globals::allocator_registry().count());
	}
	EXPECT_EQ(before, memory_globals::allocator_registry().count());
}

TEST(MiniMemory, exact_fit_reuse_by_offset)
{
	SystemAllocator a("test");
	{
		Vector<char> data(a);
		MiniMemory m(data);
		EXPECT_EQ(0u, m.allocate(16));
		EXPECT_EQ(16u, m.allocate(16));
		m.deallocate(0, 16);
		// The freed range 0 to 16 is too small for 24 bytes, so the block goes at the end, 32 to
		// 56. The next request of 16 fits the hole exactly and gets offset 0 again.
		EXPECT_EQ(32u, m.allocate(24));
		EXPECT_EQ(0u, m.allocate(16));
		EXPECT_EQ(56u, data.size());
		// Offsets survive the vector moving.
		*m.pointer(16) = 0xdeadbeef;
		data.reserve(1000);
		EXPECT_EQ(0xdeadbeefu, *m.pointer(16));
		EXPECT_EQ(16u, m.offset(m.pointer(16)));
	}
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(MiniMemory, below_eight_bytes_asserts)
{
	SystemAllocator a("test");
	Vector<char> data(a);
	MiniMemory m(data);
	EXPECT_EXIT(m.allocate(4), testing::ExitedWithCode(1), "Assertion failed: size >= 8\n\nMust allocate at least 8 bytes.");
}

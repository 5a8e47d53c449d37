/*
 * Writes create, update and destroy packages into a set of streams, replays them with an applier
 * and checks what reached the render-side objects. The applier takes the create stream first, then
 * the active update streams by index, then the destroy stream, whatever order they were written
 * in. Probes note their updates and their own deletion in a vector of the test, which therefore
 * has to outlive them. Other tests look at stream reservation, the bytes of a package, handlers
 * per object type and jobs writing in parallel.
 */
#include "engine/renderer/render_object.h"
#include "engine/renderer/state_reflection_stream.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/engine/support/golden_bytes.h"
#include "tests/engine/support/state_reflection_applier.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned RENDER_WORLD_TYPE = 0;
constexpr unsigned PROBE_TYPE = 6;

// A render-side object that remembers what reached it.
class Probe : public RenderObject {
public:
	explicit Probe(std::vector<std::string>& seen) : RenderObject(PROBE_TYPE), _seen(seen) {}
	~Probe() override { _seen.push_back("deleted"); }
	void update(unsigned type, const RenderStatePackageHeader* header) override
	{
		// The value is read from directly behind the header, which matches the layout of
		// ProbeState.
		const auto* value = reinterpret_cast<const unsigned*>(header + 1);
		_seen.push_back("update " + std::to_string(type) + " " + std::to_string(*value));
	}

private:
	std::vector<std::string>& _seen;
};

// A state package as the main-thread half of a probe writes it.
struct ProbeState {
	// Has to stay the first member: the receiver gets a pointer to the header and finds the value
	// at header + 1.
	RenderStatePackageHeader header;
	unsigned value;
};

// The object type and handle travel in the state header, while package_type is the message type
// and comes out as the first argument of update().
void send(RenderPackageStream& rps, unsigned handle, unsigned package_type, unsigned value)
{
	ProbeState s{{PROBE_TYPE, handle}, value};
	rps.post_message(package_type, &s);
}

class StateReflection : public testing::Test {
protected:
	StateReflection() : allocator("test", memory_globals::default_allocator(), true), srs(allocator)
	{
		// object_allocator() asserts while none is set. The probes are made with this same
		// allocator.
		srs.set_object_allocator(&allocator);
	}
	// The applier deletes the probes it still holds, which report to `seen`.
	std::vector<std::string> seen;
	// Members are destroyed in reverse order: the applier, the streams, this allocator, then
	// `seen`. Probes deleted by the applier came from here, so the allocator has to be declared
	// before the applier.
	TraceAllocator allocator;
	StateReflectionStream srs;
	test::StateReflectionApplier applier{RENDER_WORLD_TYPE};
};

}  // namespace

TEST_F(StateReflection, a_new_set_has_one_update_stream_and_reserves_more_on_demand)
{
	EXPECT_EQ(1u, srs.n_active_streams());
	// The result is the index of the first reserved stream. Stream 0 exists from the start, so
	// three more take 1 to 3 and the count becomes 4.
	EXPECT_EQ(1u, srs.alloc_streams(3));
	EXPECT_EQ(4u, srs.n_active_streams());
	// Reserving none gives the index the next stream would get and changes nothing.
	EXPECT_EQ(4u, srs.alloc_streams(0));
	EXPECT_EQ(4u, srs.n_active_streams());

	send(srs.render_package_stream(3), 1, 0, 0);
	srs.reset();
	EXPECT_EQ(1u, srs.n_active_streams());
	EXPECT_EQ(0u, srs.render_package_stream(3).write_head());

	// The four streams stay allocated: reserving three again allocates nothing.
	size_t live = allocator.allocations();
	EXPECT_EQ(1u, srs.alloc_streams(3));
	EXPECT_EQ(live, allocator.allocations());
	// Index 4 lies past the four streams kept from before the reset, so this one has to be
	// allocated.
	EXPECT_EQ(4u, srs.alloc_streams(1));
	EXPECT_EQ(live + 1, allocator.allocations());
}

TEST_F(StateReflection, reset_empties_every_stream_and_keeps_their_capacity)
{
	test::write_create(srs, RENDER_WORLD_TYPE, 5, allocator.make_new<Probe>(seen));
	// Enough packages to outgrow the initial size; otherwise a kept capacity could not be told
	// from a fresh stream.
	for (unsigned i = 0; i < 100; ++i)
		send(srs.render_package_stream(0), 5, 1, i);
	test::write_destroy(srs, RENDER_WORLD_TYPE, 5);
	unsigned capacity = srs.render_package_stream(0).size();
	EXPECT_GT(capacity, StateReflectionStream::INITIAL_STREAM_SIZE);
	// The create package holds the sole pointer to the probe, so it is applied before the reset
	// discards it.
	applier.apply(srs);
	srs.reset();
	for (RenderPackageStream* s : {&srs.create_package_stream(), &srs.render_package_stream(0), &srs.destroy_package_stream()}) {
		EXPECT_EQ(0u, s->write_head());
		EXPECT_EQ(0u, s->read_head());
	}
	EXPECT_EQ(capacity, srs.render_package_stream(0).size());
}

TEST_F(StateReflection, creation_updates_and_destruction_apply_in_that_order)
{
	// Written in the opposite order: the destruction first, the creation last.
	test::write_destroy(srs, RENDER_WORLD_TYPE, 7);
	// Stream 0 is in use already, so first is 1. The updates are written to streams 2, 1 and 0 but
	// applied as 0, 1, 2, which gives 10, 20, 30.
	unsigned first = srs.alloc_streams(2);
	send(srs.render_package_stream(first + 1), 7, 3, 30);
	send(srs.render_package_stream(first), 7, 2, 20);
	send(srs.render_package_stream(0), 7, 1, 10);
	test::write_create(srs, RENDER_WORLD_TYPE, 7, allocator.make_new<Probe>(seen));

	applier.apply(srs);
	EXPECT_EQ((std::vector<std::string>{"create 7 type 6", "update 7 type 1", "update 7 type 2", "update 7 type 3",
	                                    "destroy 7"}),
	          applier.log());
	EXPECT_EQ((std::vector<std::string>{"update 1 10", "update 2 20", "update 3 30", "deleted"}), seen);
	EXPECT_EQ(0u, applier.n_objects());
}

TEST_F(StateReflection, an_update_stream_may_create_and_destroy_through_the_render_world)
{
	Probe* probe = allocator.make_new<Probe>(seen);
	// The header addresses the render world and carries the handle of the object to make. In an
	// update stream the package takes effect in sequence, so the update posted after it already
	// finds handle 3.
	test::ObjectManagementPackage create{{RENDER_WORLD_TYPE, 3}, PROBE_TYPE, probe};
	srs.render_package_stream(0).post_message(test::ObjectManagementPackage::CREATE, &create);
	send(srs.render_package_stream(0), 3, 4, 44);
	applier.apply(srs);
	EXPECT_EQ(probe, applier.object(3));
	EXPECT_EQ(probe, applier.lookup_object(3));
	EXPECT_EQ(0u, applier.lookup_id(3));
	EXPECT_EQ((std::vector<std::string>{"update 4 44"}), seen);

	srs.reset();
	test::ObjectManagementPackage destroy{{RENDER_WORLD_TYPE, 3}, 0xFFFFFFFFu, nullptr};
	srs.render_package_stream(0).post_message(test::ObjectManagementPackage::DESTROY, &destroy);
	// By the time this is read handle 3 is gone: the applier logs it as unknown and the value 45
	// reaches no probe.
	send(srs.render_package_stream(0), 3, 4, 45);
	applier.apply(srs);
	// The log runs on over both apply calls, so it still starts with the first creation.
	EXPECT_EQ((std::vector<std::string>{"create 3 type 6", "update 3 type 4", "destroy 3", "unknown 3 type 4"}),
	          applier.log());
}

TEST_F(StateReflection, creation_and_destruction_packages_carry_the_object)
{
	Probe* probe = allocator.make_new<Probe>(seen);
	test::write_create(srs, RENDER_WORLD_TYPE, 0x0102, probe);
	test::write_destroy(srs, RENDER_WORLD_TYPE, 0x0102);
	const char* c = srs.create_package_stream().data();
	const char* d = srs.destroy_package_stream().data();
	uint64_t p = reinterpret_cast<uintptr_t>(probe);
	char pointer[17];
	// The golden text lists bytes in memory order. On a little-endian machine, swapping before
	// printing gives that order: 0x0102 becomes 0x0201000000000000 and prints as
	// "0201000000000000". Sixteen digits and the terminator fill the 17 characters.
	snprintf(pointer, sizeof(pointer), "%016llx", static_cast<unsigned long long>(__builtin_bswap64(p)));
	// Header {CREATE, 40, 16}; payload {world type 0, handle, object type 6, fill, pointer}.
	EXPECT_GOLDEN_BYTES("00000000 28000000 10000000 ........ 00000000 02010000 06000000 ........" + std::string(pointer),
	                    c);
	// A destruction has the same layout, with all ones as the object type and a null pointer.
	EXPECT_GOLDEN_BYTES("01000000 28000000 10000000 ........ 00000000 02010000 ffffffff ........ 0000000000000000", d);
	// Creates and then destroys the probe, which would otherwise not be freed.
	applier.apply(srs);
}

TEST_F(StateReflection, a_kind_without_a_handler_reaches_the_base_update)
{
	// The base ignores every package.
	class Quiet : public RenderObject {
	public:
		Quiet() : RenderObject(PROBE_TYPE + 1) {}
	};
	test::write_create(srs, RENDER_WORLD_TYPE, 9, allocator.make_new<Quiet>());
	ProbeState s{{PROBE_TYPE + 1, 9}, 1};
	srs.render_package_stream(0).post_message(5, &s);
	applier.apply(srs);
	EXPECT_EQ("update 9 type 5", applier.log().back());
}

TEST_F(StateReflection, handlers_route_the_packages_of_one_object_type)
{
	struct Routed {
		unsigned packages = 0;
		unsigned handle = 0;
	} routed;
	// The address of routed comes back to the handler as user, so routed has to live until apply()
	// has returned.
	applier.set_handler(
	    PROBE_TYPE,
	    [](void* user, RenderObject& object, unsigned, const RenderStatePackageHeader* header) {
		    auto* r = static_cast<Routed*>(user);
		    ++r->packages;
		    r->handle = header->handle;
	    },
	    &routed);
	test::write_create(srs, RENDER_WORLD_TYPE, 11, allocator.make_new<Probe>(seen));
	send(srs.render_package_stream(0), 11, 1, 1);
	applier.apply(srs);
	EXPECT_EQ(1u, routed.packages);
	EXPECT_EQ(11u, routed.handle);
	// The handler runs in place of the probe's own update(). The missing "deleted" also shows that
	// the applier still holds the object.
	EXPECT_TRUE(seen.empty());
}

TEST(RenderObjects, new_halves_have_no_twin_yet)
{
	RenderStateObject main_half;
	EXPECT_EQ(0u, main_half._marker);
	EXPECT_EQ(0xFFFFFFFFu, main_half.render_handle);
	EXPECT_EQ(nullptr, main_half.sri);

	RenderObject render_half(12);
	RenderObject copy = render_half;
	EXPECT_EQ(12u, copy.type);
	RenderStatePackageHeader header{12, 1};
	// The base class has to accept a bare header without a payload, and below it a null resource
	// context.
	render_half.update(0, &header);
	render_half.alloc_resources(nullptr);
	render_half.dealloc_resources(nullptr);
}

TEST(StateReflectionDeathTest, the_object_allocator_must_be_set_before_use)
{
	StateReflectionStream srs(memory_globals::default_allocator());
	EXPECT_EXIT(srs.object_allocator(), testing::ExitedWithCode(1), "Assertion failed: _object_allocator\n\n\n");
}

// Jobs fill the update streams reserved for them at once; each stream has one writer.
TEST(StateReflectionThreaded, jobs_write_their_reserved_streams_in_parallel)
{
	TraceAllocator allocator("test", memory_globals::default_allocator(), true);
	StateReflectionStream srs(allocator);
	srs.set_object_allocator(&allocator);
	std::vector<std::string> seen;
	const unsigned n_jobs = 4;
	// The creations share one stream, so they are written here, before the threads start.
	for (unsigned j = 0; j < n_jobs; ++j)
		test::write_create(srs, RENDER_WORLD_TYPE, j, allocator.make_new<Probe>(seen));
	// Reserved before the first thread starts; the jobs themselves just look up a stream by index
	// and write to it.
	unsigned first = srs.alloc_streams(n_jobs);
	std::vector<std::thread> jobs;
	for (unsigned j = 0; j < n_jobs; ++j)
		jobs.emplace_back([&srs, first, j] {
			for (unsigned i = 0; i < 500; ++i)
				send(srs.render_package_stream(first + j), j, 1, j * 1000 + i);
		});
	for (std::thread& t : jobs)
		t.join();

	// Declared last and so destroyed first, while `seen` and the allocator that made the probes
	// still exist.
	test::StateReflectionApplier applier(RENDER_WORLD_TYPE);
	applier.apply(srs);
	// The applier is still alive, so no "deleted" entry is mixed in: 4 jobs of 500 updates make
	// 2000.
	ASSERT_EQ(n_jobs * 500u, seen.size());
	// Stream first + j holds job j's packages, in its own order.
	for (unsigned j = 0; j < n_jobs; ++j)
		for (unsigned i = 0; i < 500; ++i)
			ASSERT_EQ("update 1 " + std::to_string(j * 1000 + i), seen[j * 500 + i]);
}

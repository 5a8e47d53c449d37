/*
 * Follows render resources from the handle they are given to the package the device receives.
 * Allocating through a context takes a handle, stores it in the resource and appends a package to
 * the context's stream; deallocating appends another and clears the handle at once. The index
 * inside the handle stays taken until the context that recorded the deallocation is reset or
 * released, so contexts recorded meanwhile cannot reuse it. Dispatching lets the test device
 * replay the packages into a log that the tests compare. The last test adds a second thread, since
 * recording has to wait while a context is write protected.
 */
#include "engine/renderer/resources/render_resource_context.h"

#include "engine/renderer/resources/render_resource_handle_allocator.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_data.h"
#include "foundation/memory/memory_globals.h"
#include "platform/kernel/pthread.h"
#include "tests/engine/support/golden_bytes.h"
#include "tests/engine/support/test_render_device.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kelvaron;

namespace {

using test::TestRenderDevice;
using Header = RenderPackageStream::MessageHeader;

// One package as read from the stream; payload counts the bytes after the header, from data_offset
// to the end.
struct Recorded {
	unsigned type;
	unsigned payload;
	unsigned data_offset;
};

// Lists the packages without using them up. The read head goes back to the start before and after,
// so a later dispatch still sees the whole stream, and a second call lists the earlier packages
// again.
std::vector<Recorded> packages(RenderResourceContext& rrc)
{
	std::vector<Recorded> out;
	RenderPackageStream& rps = rrc.render_package_stream();
	Header* h;
	void* data;
	rps.reset_read_head();
	while (rps.get_message(&h, &data))
		out.push_back({h->type, h->size - h->data_offset, h->data_offset});
	rps.reset_read_head();
	return out;
}

// The loop runs to the end and data keeps what the last successful get_message gave it. An empty
// stream gives null. The pointer refers to the recorded package, so use it before recording more
// or resetting.
const char* last_payload(RenderResourceContext& rrc)
{
	RenderPackageStream& rps = rrc.render_package_stream();
	Header* h;
	void* data = nullptr;
	rps.reset_read_head();
	while (rps.get_message(&h, &data)) {
	}
	rps.reset_read_head();
	return static_cast<const char*>(data);
}

class ResourceContext : public testing::Test {
protected:
	// Member initialisers run before this body, so the context exists before the device is opened.
	// The back buffer takes index 0, and the first resource of a test gets index 1.
	ResourceContext() { device.open(nullptr); }
	~ResourceContext() override
	{
		// A test that releases the context itself has to set rrc to null, or it would be released
		// twice.
		if (rrc)
			device.release_resource_context(rrc);
	}
	// Has to stay above rrc, whose initialiser calls into it.
	TestRenderDevice device;
	RenderResourceContext* rrc = device.new_resource_context();
};

}  // namespace

TEST(RenderResourceHandles, indices_are_shared_by_all_types_and_reused_last_first)
{
	RenderResourceHandleAllocator handles(memory_globals::default_allocator());
	// The top byte is the resource type and the low 24 bits are the index: 0x05000000 is type 5
	// with index 0. TEXTURE is type 0, so its handle is the bare index.
	EXPECT_EQ(0x05000000u, handles.new_handle(RenderResource::VERTEX_STREAM));
	EXPECT_EQ(0x00000001u, handles.new_handle(RenderResource::TEXTURE));
	EXPECT_EQ(0x09000002u, handles.new_handle(RenderResource::VERTEX_DECLARATION));
	// Indices 0 and 1 are released in that order and come back as 1, then 0. After that the
	// counter goes on at 3. The type byte is that of the new request, not of the handle released.
	handles.release_handle(0x05000000u);
	handles.release_handle(0x00000001u);
	EXPECT_EQ(0x07000001u, handles.new_handle(RenderResource::RAW_BUFFER));
	EXPECT_EQ(0x07000000u, handles.new_handle(RenderResource::RAW_BUFFER));
	EXPECT_EQ(0x07000003u, handles.new_handle(RenderResource::RAW_BUFFER));
	EXPECT_EXIT(handles.release_handle(RenderResource::NOT_INITIALIZED), testing::ExitedWithCode(1),
	            "Assertion failed: handle != RenderResource::NOT_INITIALIZED\n\n");
}

// More indices than 24 bits hold would spill into the type byte.
TEST(RenderResourceHandles, slow_the_index_space_ends_in_a_fatal_error)
{
	// Runs inside EXPECT_EXIT, in a child process, so neither the fatal error nor the used up
	// allocator reaches the other tests.
	auto exhaust = [] {
		RenderResourceHandleAllocator handles(memory_globals::default_allocator());
		for (unsigned i = 0; i < RenderResourceHandleAllocator::MAX_INDICES; ++i)
			handles.new_handle(RenderResource::RAW_BUFFER);
		// Proves that all 16777216 indices, 0 to 0xFFFFFF, could be had, and that only the request
		// after them fails. The expected output below begins with this line.
		fprintf(stderr, "all indices handed out\n");
		handles.new_handle(RenderResource::RAW_BUFFER);
	};
	EXPECT_EXIT(exhaust(), testing::ExitedWithCode(1),
	            "all indices handed out\n.*Assertion failed: _current_handle < MAX_INDICES\n\n"
	            "More than 16777216 render resources at once");
}

TEST_F(ResourceContext, a_released_index_returns_only_with_the_deallocating_context)
{
	VertexStream a(geometry::STATIC, 1, 4, nullptr), b(geometry::STATIC, 1, 4, nullptr);
	rrc->alloc(&a);
	rrc->alloc(&b);
	EXPECT_EQ(0x05000001u, a.render_resource_handle);  // index 0 is the back buffer's
	EXPECT_EQ(0x05000002u, b.render_resource_handle);
	rrc->dealloc(&a);
	rrc->dealloc(&b);
	// The resource loses its handle as soon as the deallocation is recorded, although the index is
	// not free yet.
	EXPECT_EQ(RenderResource::NOT_INITIALIZED, a.render_resource_handle);

	// Both contexts take their handles from the one allocator of the device, which is why this one
	// can see whether indices 1 and 2 have come back.
	RenderResourceContext* next = device.new_resource_context();
	VertexStream c(geometry::STATIC, 1, 4, nullptr);
	next->alloc(&c);
	EXPECT_EQ(0x05000003u, c.render_resource_handle);  // nothing reused yet
	device.dispatch(1, &rrc);
	device.release_resource_context(rrc);
	// Keeps the fixture's destructor from releasing the context again.
	rrc = nullptr;
	// Released in the order 1 then 2: 2 comes back first.
	VertexStream d(geometry::STATIC, 1, 4, nullptr), e(geometry::STATIC, 1, 4, nullptr);
	next->alloc(&d);
	next->alloc(&e);
	EXPECT_EQ(0x05000002u, d.render_resource_handle);
	EXPECT_EQ(0x05000001u, e.render_resource_handle);
	device.dispatch(1, &next);
	device.release_resource_context(next);
	// The log has the order of dispatch, not of recording across contexts: c was allocated before
	// the first dispatch but appears after both deallocations, because its context was dispatched
	// second.
	EXPECT_EQ((std::vector<std::string>{"ALLOC_VERTEX_BUFFER 0x05000001", "ALLOC_VERTEX_BUFFER 0x05000002",
	                                    "DEALLOC_VERTEX_BUFFER 0x05000001", "DEALLOC_VERTEX_BUFFER 0x05000002",
	                                    "ALLOC_VERTEX_BUFFER 0x05000003", "ALLOC_VERTEX_BUFFER 0x05000002",
	                                    "ALLOC_VERTEX_BUFFER 0x05000001"}),
	          device.resource_lines());
	EXPECT_TRUE(device.errors().empty());
}

TEST_F(ResourceContext, every_kind_records_its_package)
{
	Array<char> bytes(memory_globals::default_allocator());
	bytes.resize(16);
	VertexStream vs(geometry::STATIC, 4, 4, &bytes);
	IndexStream is;
	is.stream_type = geometry::ARRAY;
	is.index_data = &bytes;
	VertexDeclaration vd;
	RawBuffer rb;
	rb.buffer_data = nullptr;
	ShaderConstantBuffer cb;
	ShaderData shader_data(memory_globals::default_allocator());
	Shader shader(memory_globals::default_allocator(), shader_data);
	TextureImage texture(memory_globals::default_allocator());
	RenderTarget target(RenderResource::RENDER_TARGET);
	// expected below and the log indices further down follow this order.
	RenderResource* resources[] = {&vs, &is, &vd, &rb, &cb, &shader, &texture, &target};
	for (RenderResource* r : resources)
		rrc->alloc(r);

	struct Expected {
		unsigned type;
		unsigned payload;
		unsigned handle_type;
	};
	// Package type, payload bytes and type byte of the handle. The texture has no surfaces here,
	// so its 48 bytes are the header alone.
	const Expected expected[] = {
	    {RenderResourceContext::ALLOC_VERTEX_BUFFER, 56, 5},      {RenderResourceContext::ALLOC_INDEX_BUFFER, 48, 6},
	    {RenderResourceContext::ALLOC_VERTEX_DECLARATION, 332, 9}, {RenderResourceContext::ALLOC_RAW_BUFFER, 40, 7},
	    {RenderResourceContext::ALLOC_CONSTANT_BUFFER, 24, 4},    {RenderResourceContext::ALLOC_SHADER, 8, 10},
	    {RenderResourceContext::ALLOC_TEXTURE, 48, 0},            {RenderResourceContext::ALLOC_RENDER_TARGET, 68, 1},
	};
	std::vector<Recorded> got = packages(*rrc);
	ASSERT_EQ(8u, got.size());
	for (unsigned i = 0; i < 8; ++i) {
		EXPECT_EQ(expected[i].type, got[i].type) << i;
		EXPECT_EQ(expected[i].payload, got[i].payload) << i;
		EXPECT_EQ(expected[i].handle_type, render_resource::handle_type(resources[i]->render_resource_handle)) << i;
	}
	device.dispatch(1, &rrc);
	const auto& log = device.resource_log();
	// The package carries the address of the data, not a copy, so the array has to live until the
	// context has been dispatched.
	EXPECT_EQ(bytes.begin(), log[0].package.as<RenderResourceContext::VertexBuffer>().data);
	EXPECT_EQ(bytes.begin(), log[1].package.as<RenderResourceContext::IndexBuffer>().data);
	EXPECT_EQ(nullptr, log[3].package.as<RenderResourceContext::RawBufferRes>().data);
	EXPECT_EQ(&shader, log[5].package.as<RenderResourceContext::ShaderRes>().shader);
	EXPECT_EQ(shader.render_resource_handle, log[5].handle);

	for (RenderResource* r : resources)
		rrc->dealloc(r);
	// The context was dispatched but not reset, so the eight allocations are still in the stream
	// and the deallocations start at index 8.
	std::vector<Recorded> all = packages(*rrc);
	for (unsigned i = 0; i < 8; ++i) {
		// Each deallocation type is the allocation type plus one; new kinds have to be added in
		// such pairs for this to hold.
		EXPECT_EQ(expected[i].type + 1, all[8 + i].type);
		EXPECT_EQ(8u, all[8 + i].payload);
		EXPECT_EQ(RenderResource::NOT_INITIALIZED, resources[i]->render_resource_handle);
	}
	// Only the back buffer's target is left registered.
	EXPECT_EQ(1u, device.render_targets().size());
}

TEST_F(ResourceContext, a_texture_lists_its_surfaces_after_the_header)
{
	TextureImage texture(memory_globals::default_allocator());
	texture.format.pixel_format = ImageFormat::PF_BC1;
	texture.format.type = ImageFormat::IMAGE2D;
	texture.format.validity = ImageFormat::STATIC;
	texture.format.width = 256;
	texture.format.height = 128;
	texture.format.layers = 1;
	texture.format.mip_levels = 0;
	// Only the addresses matter; the bytes are never read.
	unsigned char surfaces[3];
	for (unsigned char& s : surfaces)
		texture.surfaces.push_back(&s);
	rrc->alloc(&texture);

	std::vector<Recorded> got = packages(*rrc);
	ASSERT_EQ(1u, got.size());
	// 48 bytes of header and three pointers of 8 bytes, so 48 + 3 * 8 = 72.
	EXPECT_EQ(72u, got[0].payload);
	// {TEXTURE, handle 1}, {PF_BC1, IMAGE2D, STATIC, 256, 128, 1, 0}, 3 surfaces at 48.
	const char* p = last_payload(*rrc);
	EXPECT_GOLDEN_BYTES("00000000 01000000 04000000 00000000 00000000 00010000 80000000 01000000 00000000"
	                    "03000000 30000000 ........",
	                    p);
	auto* res = reinterpret_cast<const RenderResourceContext::TextureImageRes*>(p);
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_EQ(&surfaces[i], RenderResourceContext::surface(res, i));
}

TEST_F(ResourceContext, render_targets_are_registered_and_copied_whole)
{
	RenderTarget base(RenderResource::RENDER_TARGET);
	base.format.pixel_format = ImageFormat::PF_R8G8B8A8;
	base.format.width = 1280;
	base.format.height = 720;
	base.format.layers = 1;
	base.set_msaa(4, 0);
	// Halves the base: 1280 * 0.5 = 640 and 720 * 0.5 = 360. The sample count comes from the base
	// too, while the mip count set below is its own.
	DependentRenderTarget half(&base, vector2(0.5f, 0.5f));
	half.format.mip_levels = 3;
	rrc->alloc(&base);
	rrc->alloc(&half);
	// The two targets and the back buffer.
	EXPECT_EQ(3u, device.render_targets().size());
	// Every kind of target has the RENDER_TARGET type byte.
	EXPECT_EQ(1u, render_resource::handle_type(half.render_resource_handle));

	std::vector<Recorded> got = packages(*rrc);
	ASSERT_EQ(2u, got.size());
	EXPECT_EQ(68u, got[0].payload);
	EXPECT_EQ(96u, got[1].payload);
	// Starts with other values for base and scale, so what is checked below can only come from the
	// recorded bytes. The cast to void pointer tells the compiler that overwriting the object
	// bytewise is intended.
	DependentRenderTarget copy(nullptr, vector2(0, 0));
	memcpy(static_cast<void*>(&copy), last_payload(*rrc), sizeof(copy));
	EXPECT_EQ(640u, copy.format.width);
	EXPECT_EQ(360u, copy.format.height);
	EXPECT_EQ(3u, copy.format.mip_levels);
	EXPECT_TRUE(copy.msaa());
	EXPECT_EQ(&base, copy.depends_on());
	EXPECT_EQ(half.render_resource_handle, copy.render_resource_handle);

	rrc->dealloc(&half);
	EXPECT_EQ(2u, device.render_targets().size());
	rrc->dealloc(&base);
	// The back buffer is the device's: nothing is recorded, the handle goes.
	BackBufferWrapper back;
	// Set by hand, since alloc gives this kind no handle. An unchanged write head then shows that
	// neither call recorded a package.
	back.render_resource_handle = 0x03000000;
	unsigned head = rrc->render_package_stream().write_head();
	rrc->alloc(&back);
	rrc->dealloc(&back);
	EXPECT_EQ(head, rrc->render_package_stream().write_head());
	EXPECT_EQ(RenderResource::NOT_INITIALIZED, back.render_resource_handle);
}

TEST_F(ResourceContext, reset_returns_the_deallocated_index_and_frees_resource_memory)
{
	// One block is given back early and one is left over, so reset has to free the second without
	// touching the first again.
	void* block = rrc->resource_allocator().allocate(64, 16);
	rrc->resource_allocator().allocate(32, 4);
	rrc->resource_allocator().deallocate(block);
	VertexStream vs(geometry::STATIC, 1, 4, nullptr);
	rrc->alloc(&vs);
	unsigned index = render_resource::handle_index(vs.render_resource_handle);
	rrc->dealloc(&vs);
	// Nothing was dispatched: reset alone returns the index of the recorded deallocation.
	rrc->reset();
	EXPECT_EQ(0u, rrc->render_package_stream().write_head());
	// Exactly one index came back: the next handle takes it, the one after is new.
	RenderResourceHandleAllocator& handles = device.handle_allocator();
	EXPECT_EQ(index, render_resource::handle_index(handles.new_handle(RenderResource::RAW_BUFFER)));
	// Had the index been returned twice, it would come out here a second time instead of index +
	// 1.
	EXPECT_EQ(index + 1, render_resource::handle_index(handles.new_handle(RenderResource::RAW_BUFFER)));
	// An empty context resets only its memory.
	rrc->resource_allocator().allocate(8, 4);
	rrc->reset();
	EXPECT_EQ(0u, rrc->render_package_stream().write_head());
}

TEST(RenderResourceAllocator, frees_what_is_left_and_refuses_strangers)
{
	TraceAllocator backing("backing", memory_globals::default_allocator(), false);
	RenderResourceAllocator a(backing);
	void* x = a.allocate(10);
	void* y = a.allocate(20);
	a.allocate(30);
	// Three blocks and the allocator's own record make 4 allocations in the backing allocator.
	EXPECT_EQ(3u, backing.allocations() - 1);  // the record itself is one
	a.deallocate(y);
	// Null is accepted and ignored, unlike an address that was never handed out, which ends in the
	// assertion below.
	a.deallocate(nullptr);
	EXPECT_EQ(&backing, [&] {
		Vector<Allocator*> out(memory_globals::default_allocator());
		a.backing_allocators(out);
		return out[0];
	}());
	a.reset();
	// The blocks of 10 and 30 bytes are gone and only the record remains.
	EXPECT_EQ(1u, backing.allocations());
	int stranger = 0;
	EXPECT_EXIT(a.deallocate(&stranger), testing::ExitedWithCode(1),
	            "Assertion failed: it != _resource_allocations.end\\(\\)\n\n");
	(void)x;
}

namespace render_resource_context_test_internal {

// Set on the recording thread: its waits are the ones the test looks for.
thread_local bool recording_thread = false;
// Written on the recording thread and polled by the test, hence atomic.
std::atomic<bool> recorder_waits{false};

// Called for waits on any thread. The thread local flag filters out those that do not come from
// the recorder, such as waits of the test thread itself.
void note_recorder_wait(platform::kernel::Cond*)
{
	if (recording_thread)
		recorder_waits = true;
}

}  // namespace render_resource_context_test_internal

// While the render thread holds a context, recording on other threads waits:
// the recorder comes to block on the context before anything is allocated,
// and goes on only once the protection ends.
TEST(ResourceContextThreaded, alloc_waits_for_the_end_of_write_protection)
{
	using namespace render_resource_context_test_internal;
	TestRenderDevice device;
	RenderResourceContext* rrc = device.new_resource_context();
	rrc->write_protect(true);
	// False means the context is still protected; the same question is answered with true after
	// the protection has ended.
	EXPECT_FALSE(rrc->wait(1u));
	std::atomic<bool> allocated{false};
	VertexStream vs(geometry::STATIC, 1, 4, nullptr);
	recorder_waits = false;
	// Installed before the thread starts, so the recorder's wait cannot be missed.
	platform::kernel::set_cond_wait_observer(&note_recorder_wait);
	std::thread recorder([&] {
		// Has to come before alloc, or the observer would ignore the wait.
		recording_thread = true;
		rrc->alloc(&vs);
		allocated = true;
	});
	// Without the wait the allocation ends the polling instead.
	EXPECT_TRUE(test::eventually([&] { return recorder_waits.load() || allocated.load(); }));
	EXPECT_TRUE(recorder_waits.load());
	// The recorder is blocked and cannot get on before write_protect(false), so this check and the
	// next do not race with it.
	EXPECT_FALSE(allocated.load());
	EXPECT_EQ(RenderResource::NOT_INITIALIZED, vs.render_resource_handle);
	rrc->write_protect(false);
	// Joined before the observer is removed and before the results are read; the thread also
	// refers to locals of this test.
	recorder.join();
	platform::kernel::set_cond_wait_observer(nullptr);
	EXPECT_TRUE(allocated.load());
	EXPECT_NE(RenderResource::NOT_INITIALIZED, vs.render_resource_handle);
	EXPECT_TRUE(rrc->wait(0u));
	device.release_resource_context(rrc);
}

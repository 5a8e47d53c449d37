// Baked lighting: the resource's vertex streams made and released on the
// device, every record of the blob checked against its size, and the mapping
// that swaps a vertex-lit mesh's default stream for the resource's and back.

#include "application/rendering/baked_light_world.h"
#include "application/rendering/baked_lighting_resource.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/mesh_object.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/engine/support/test_render_device.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/baked_lighting_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <tuple>
#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace kelvaron;
using namespace datagen;

namespace baked_lighting_test {

// The handle map() passes as the default stream. No device object is made for it here; the tests
// only look for its value in the packages sent to the render side.
constexpr RenderResource::Handle DEFAULT_STREAM = 0x05000077u;
// Both the records from three_meshes() and the keys of TestMeshes use this id, so a mesh is found
// only when it is registered under the same unit.
const uint64_t LAMP = id64("units/lamp#1");

// Loads through the resource callback, allocating on `device` when given.
BakedLightingResource* load_baked(const Bytes& bytes, test::TestRenderDevice* device = nullptr)
{
	Allocator& a = memory_globals::default_allocator();
	// The input buffer takes a mutable pointer and gets no ownership of the bytes, so the local
	// copy has to outlive the load call below.
	Bytes copy = bytes;
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(copy.data(), static_cast<unsigned>(copy.size())), a);
	InputArchive archive(buffer);
	// With no device the resource callback gets a null context, which lets the death tests run the
	// header and blob checks without any rendering.
	RenderResourceContext* rrc = device ? device->new_resource_context() : nullptr;
	void* r = baked_lighting_resource::load(nullptr, IdString64("lighting/level"), archive, a, rrc);
	if (rrc) {
		// The context only collects the work; dispatching it is what makes the vertex buffers show
		// up in the device's log. It must come before the context is released.
		device->dispatch(1, &rrc);
		device->release_resource_context(rrc);
	}
	return static_cast<BakedLightingResource*>(r);
}

void destroy_baked(BakedLightingResource* r, test::TestRenderDevice* device = nullptr)
{
	RenderResourceContext* rrc = device ? device->new_resource_context() : nullptr;
	baked_lighting_resource::destroy(nullptr, r, memory_globals::default_allocator(), rrc);
	if (rrc) {
		// As in load_baked(), the releases reach the device through this dispatch, so the same
		// device that loaded the resource has to be passed here.
		device->dispatch(1, &rrc);
		device->release_resource_context(rrc);
	}
}

// What a walk sees of the vertex meshes.
struct VertexRecords : baked_lighting::Visitor {
	struct Seen {
		IdString32 mesh;
		RenderResource::Handle handle;
		// The pointer stored in the stream record, kept beside the one the walk computed so that a
		// test can compare the two.
		const void* data;
		const char* vertices;
	};
	std::vector<Seen> seen;
	unsigned units = 0;
	unsigned texture_meshes = 0;
	void unit(const baked_lighting::MappedUnit&) override { ++units; }
	void texture_mesh(const baked_lighting::MappedMesh&, const baked_lighting::LightmapTexture*, uint32_t,
	                  const baked_lighting::LightmapVariable*, uint32_t) override
	{
		++texture_meshes;
	}
	void vertex_mesh(const baked_lighting::MappedMesh& m, VertexStream& vs, char* vertices) override
	{
		// Entries are added in walk order, and texture meshes are only counted, so `seen` holds
		// vertex-lit records alone.
		seen.push_back({m.name, vs.render_resource_handle, vs.raw_data, vertices});
	}
};

// A light-mapped mesh, then two vertex-lit ones whose records need padding
// before them (3 x 2 vertex bytes, then 5 x 4).
BakedLightingRecord three_meshes()
{
	BakedMeshRecord lightmapped;
	lightmapped.name = id32("floor");
	lightmapped.type = BAKED_TEXTURE_MESH;
	lightmapped.textures = {{id32("lightmap"), id64("textures/floor_lm")}};
	lightmapped.variables = {{id32("lightmap_scale"), 0.5f, 0.25f}};
	BakedLightingRecord r;
	// The first vertex mesh has 3 x 2 = 6 bytes, which leaves the next record off a multiple of 4
	// unless padding is written. "bulb" comes last, so its 5 x 4 = 20 bytes end the blob; the
	// tests that shorten vertex data rely on that.
	r.units = {{LAMP, {lightmapped, baked_vertex_mesh(id32("shade"), 3, 2), baked_vertex_mesh(id32("bulb"), 5, 4)}}};
	return r;
}

// The meshes a test maps onto, by unit id and name.
struct TestMeshes : baked_lighting::MeshLookup {
	// The pointers are borrowed: a mesh registered here must stay alive for as long as map() may
	// look it up.
	std::map<std::pair<uint64_t, unsigned>, MeshObject*> meshes;
	MeshObject* find(IdString64 unit, IdString32 mesh) override
	{
		auto it = meshes.find({unit.id(), mesh.id()});
		// Null tells the mapping that this unit and mesh pair is not present, and it then passes
		// over the record.
		return it == meshes.end() ? nullptr : it->second;
	}
};

// One mesh object with a render side to send packages to, over a geometry of
// `vertices` vertices with one channel of `component` in `set`.
struct ReflectedMesh {
	ReflectedMesh(StateReflectionInterface& sri, const char* name, unsigned vertices,
	              geometry::VertexComponent component, unsigned set)
	    : geometry(memory_globals::default_allocator()), mesh(memory_globals::default_allocator())
	{
		// One channel is enough to decide how the mesh is lit: colour in set 1 makes it
		// vertex-lit, a texture coordinate in set 4 makes it light-mapped.
		geometry.vertex_declaration.n_channels = 1;
		geometry.vertex_declaration.channels[0] = {component, geometry::CT_UBYTE4, set, 0, false};
		geometry.vertex_stream.vertices = vertices;
		mesh.set_geometry(&geometry);
		mesh.set_name(IdString32(name));
		// The mesh keeps a pointer to the fixture's interface. Setting it back to null gives a
		// mesh without a render side.
		mesh.sri = &sri;
		mesh.render_handle = 7;
	}
	// Declared before the mesh that points at it, so it is destroyed after that mesh.
	MeshGeometry geometry;
	MeshObject mesh;
};

using Sent = std::vector<std::pair<unsigned, unsigned>>;

class BakedLightingMapping : public testing::Test {
protected:
	BakedLightingMapping() : srs(memory_globals::default_allocator()), sri{&srs} {}
	~BakedLightingMapping() override
	{
		// This body runs before any member is destroyed, so the device is still there to take the
		// releases.
		if (resource)
			destroy_baked(resource, &device);
	}

	void load(const BakedLightingRecord& r)
	{
		// Meant to be called once per test: a second call would overwrite the pointer that the
		// destructor frees.
		resource = load_baked(baked_lighting_file(r), &device);
		ASSERT_TRUE(resource->usable);
	}
	// The record streams' handles, by mesh name.
	RenderResource::Handle record_handle(const char* mesh)
	{
		// The handles are written into the blob's own stream records at load, so walking the
		// loaded blob again is enough to find them.
		VertexRecords records;
		baked_lighting::walk(resource->blob, resource->size, &records);
		for (const auto& s : records.seen)
			if (s.mesh == IdString32(mesh))
				return s.handle;
		// Reached for a name with no vertex record, "floor" among them, since light-mapped meshes
		// are not put in `seen`.
		return RenderResource::NOT_INITIALIZED;
	}
	void map(baked_lighting::Action action)
	{
		// Drops the packages of earlier calls, so that the two readers below see just what this
		// action sent.
		srs.reset();
		baked_lighting::manage_mesh_mapping(*resource, lookup, DEFAULT_STREAM, services.rm, action);
	}
	// {ADD_RESOURCE or REMOVE_RESOURCE, resource handle} in the order sent.
	Sent resources_sent()
	{
		Sent out;
		RenderPackageStream& rps = srs.create_package_stream();
		// Reading starts at the first message, wherever an earlier reader stopped.
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		while (rps.get_message(&h, &data)) {
			// There is no filter on the type: each message is read as an add or remove package, so
			// an unexpected kind would turn up in the result and fail the comparison.
			MeshObject::AddRemoveResourcePackage p;
			memcpy(&p, data, sizeof(p));
			out.push_back({h->type, p.resource_handle});
		}
		return out;
	}
	// The answer of each intrinsic sent by shader updates (0 for none sent).
	std::vector<unsigned> intrinsics_sent()
	{
		std::vector<unsigned> out;
		RenderPackageStream& rps = srs.render_package_stream(0);
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		while (rps.get_message(&h, &data)) {
			// Unlike resources_sent(), this passes over other kinds of message in the stream.
			if (h->type != MeshObject::UPDATE_SHADERS)
				continue;
			MeshObject::UpdateShadersPackage p;
			memcpy(&p, data, sizeof(p));
			// Keeps two outcomes apart: an update that carries no intrinsic gives {0}, as after
			// unmapping, while no update at all gives an empty list.
			if (p.num_intrinsics == 0)
				out.push_back(0);
			for (unsigned i = 0; i < p.num_intrinsics; ++i) {
				condition_language::Intrinsic in(IdString32(), nullptr);
				// The payload at data_offset holds the material template pointers first and the
				// intrinsics packed after them. With 2 templates and 8-byte pointers, intrinsic 0
				// starts 16 bytes past data_offset. The constructed value is just storage for the
				// copied bytes.
				memcpy(static_cast<void*>(&in),
				       static_cast<const char*>(data) + p.data_offset + p.num_material_templates * sizeof(void*) +
				           i * sizeof(in),
				       sizeof(in));
				// An intrinsic is a function, so its answer is compared instead of its address:
				// the id of "vertex" or "lightmap".
				out.push_back(in.function(nullptr, 0, nullptr));
			}
		}
		return out;
	}

	test::WorldServices services{1};
	test::ScopedErrorContextStack contexts;
	test::TestRenderDevice device;
	StateReflectionStream srs;
	StateReflectionInterface sri;
	TestMeshes lookup;
	BakedLightingResource* resource = nullptr;
};

}  // namespace baked_lighting_test

using namespace baked_lighting_test;

TEST(BakedLightingResource, vertex_streams_are_made_at_load_over_their_bytes_and_released_at_destroy)
{
	test::ScopedErrorContextStack contexts;
	test::TestRenderDevice device;
	BakedLightingResource* r = load_baked(baked_lighting_file(three_meshes()), &device);
	ASSERT_TRUE(r->usable);
	VertexRecords records;
	// walk() returns null when the blob is whole, otherwise a text naming the first problem it
	// met.
	EXPECT_EQ(nullptr, baked_lighting::walk(r->blob, r->size, &records));
	EXPECT_EQ(1u, records.units);
	EXPECT_EQ(1u, records.texture_meshes);
	ASSERT_EQ(2u, records.seen.size());
	for (const auto& s : records.seen) {
		// Each record names its own bytes, which the data compiler filled 0, 1, 2, ...
		EXPECT_EQ(static_cast<const void*>(s.vertices), s.data);
		EXPECT_EQ(0, s.vertices[0]);
		// Index 5 is the last byte of the smaller mesh, 3 x 2 = 6 bytes, so the check stays in
		// range for both.
		EXPECT_EQ(5, s.vertices[5]);
		EXPECT_EQ(0u, (s.vertices - r->blob) % 4);
	}
	std::vector<std::string> lines = device.resource_lines();
	ASSERT_EQ(2u, lines.size());
	// A result of 0 means the line begins with this word, not merely that it contains it.
	EXPECT_EQ(0u, lines[0].find("ALLOC_VERTEX_BUFFER"));
	EXPECT_NE(records.seen[0].handle, records.seen[1].handle);
	// Without this the allocation lines would still be in the log, and the count after destroy
	// would be 4 instead of 2.
	device.clear_resource_log();
	destroy_baked(r, &device);
	lines = device.resource_lines();
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ(0u, lines[1].find("DEALLOC_VERTEX_BUFFER"));
	EXPECT_TRUE(device.errors().empty());
	EXPECT_TRUE(device.live_objects().empty());
}

TEST(BakedLightingResource, every_record_and_vertex_range_is_checked_against_the_blob)
{
	auto with = [](const std::function<void(BakedLightingRecord&)>& edit) {
		BakedLightingRecord r = three_meshes();
		edit(r);
		return baked_lighting_file(r);
	};
	const Bytes good = baked_lighting_file(three_meshes());
	// Keeps the first n bytes of a good blob. cut(0) gives an empty vector, so walk() must check
	// the size before it reads anything.
	auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
	// The cuts end inside successive records. The unit count is at byte 4, so 7 bytes split it;
	// the first unit's mesh count is at 16, so 12 bytes miss it; the texture mesh's variable count
	// is at 36, so 36 bytes stop just before it. A null text marks a blob that must pass, here one
	// with an extra unit that has no meshes.
	const std::pair<Bytes, const char*> cases[] = {
	    {cut(0), "the data is shorter than its header"},
	    {cut(7), "the data is shorter than its header"},
	    {cut(12), "a unit record lies outside the data"},
	    {cut(26), "a mesh record lies outside the data"},
	    {cut(36), "a texture mesh record lies outside the data"},
	    {with([](auto& r) { r.units.push_back({1, {}}); }), nullptr},
	    {with([](auto& r) { r.units[0].meshes[2].vertex_data.pop_back(); }), "vertex data lies outside the data"},
	    {with([](auto& r) {
		     r.units[0].meshes[2].vertices = 0x10000;
		     r.units[0].meshes[2].stride = 0x10000;  // 4 GiB: wraps in 32 bits
	     }),
	     "vertex data lies outside the data"},
	    {with([](auto& r) { r.units[0].meshes[1].stream_type = 0; }),
	     "a vertex stream record that is not a raw vertex stream"},
	    {with([](auto& r) { r.units[0].meshes[1].resource_type = 0; }),
	     "a vertex stream record that is not a raw vertex stream"},
	    {with([](auto& r) { r.units[0].meshes[1].validity = 9; }),
	     "a vertex stream record that is not a raw vertex stream"},
	};
	for (size_t i = 0; i < std::size(cases); ++i) {
		Bytes b = cases[i].first;
		// With a null visitor walk() only checks. It takes a mutable pointer, hence the copy in
		// `b`.
		EXPECT_STREQ(cases[i].second, baked_lighting::walk(reinterpret_cast<char*>(b.data()), b.size(), nullptr))
		    << i;
	}
	// Counts past the data, patched into a written blob: the unit count, a
	// mesh count, and a texture mesh's slot and variable counts.
	const std::tuple<size_t, uint32_t, const char*> counts[] = {
	    {4, 2, "a unit record lies outside the data"},
	    {16, 4, "a mesh record lies outside the data"},
	    {32, 0x20000000u, "a texture mesh's resources lie outside the data"},
	    {36, 0x40000000u, "a texture mesh's variables lie outside the data"},
	};
	for (const auto& [at, value, problem] : counts) {
		Bytes b = good;
		// Writes the count in little-endian order: 0x20000000 becomes the bytes 00 00 00 20.
		for (int k = 0; k < 4; ++k)
			b[at + k] = static_cast<uint8_t>(value >> (8 * k));
		EXPECT_STREQ(problem, baked_lighting::walk(reinterpret_cast<char*>(b.data()), b.size(), nullptr)) << at;
	}
	// Cut short anywhere: something is found outside.
	for (size_t n = 0; n < good.size(); ++n) {
		Bytes b = cut(n);
		EXPECT_NE(nullptr, baked_lighting::walk(reinterpret_cast<char*>(b.data()), b.size(), nullptr)) << n;
	}
}

namespace baked_lighting_test {

// Under reports that return: a broken blob is kept but makes no device
// objects and maps nothing.
void load_refused_baked_lighting()
{
	// Lets a failed assertion return to its caller instead of ending the process, so the code
	// after the checks in load is reached.
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	test::TestRenderDevice device;
	BakedLightingRecord header = three_meshes();
	header.vs_size = 40;
	BakedLightingRecord short_data = three_meshes();
	// Leaves 3 of the 20 bytes that "bulb" claims, while `header` fails earlier, on the stream
	// size alone.
	short_data.units[0].meshes[2].vertex_data.resize(3);
	unsigned refused = 0;
	for (const BakedLightingRecord& r : {header, short_data}) {
		BakedLightingResource* loaded = load_baked(baked_lighting_file(r), &device);
		// The log is never cleared, so the second blob counts as refused only if loading and
		// destroying the first also left no line.
		if (!loaded->usable && device.resource_lines().empty())
			++refused;
		destroy_baked(loaded, &device);
	}
	// The size printed here also covers the last destroy: releasing a refused resource must not
	// touch the device either.
	fprintf(stderr, "refused=%u of 2, device objects=%zu\n", refused, device.resource_lines().size());
	fflush(stderr);
	// Ends the death test's child process at once, without running destructors; the parent matches
	// the exit code and the line printed above.
	_exit(0);
}

}  // namespace baked_lighting_test

TEST(BakedLightingResourceDeathTest, broken_resources_are_reported_and_kept_unused)
{
	test::ScopedErrorContextStack contexts;
	BakedLightingRecord aligned = three_meshes();
	aligned.vs_aligned = 4;
	// EXPECT_EXIT runs the load in a child process, so the failed assertion ends that child with
	// code 1 and the test goes on.
	EXPECT_EXIT(load_baked(baked_lighting_file(aligned)), testing::ExitedWithCode(1),
	            test::literal("Assertion failed: resource->vs_aligned == alignof(VertexStream)\n\n"));
	BakedLightingRecord sized = three_meshes();
	sized.vs_size = 40;
	EXPECT_EXIT(load_baked(baked_lighting_file(sized)), testing::ExitedWithCode(1),
	            test::literal("Assertion failed: resource->vs_size == sizeof(VertexStream)\n\n"));
	BakedLightingRecord past = three_meshes();
	// 1000 vertices of 2 bytes ask for 2000 bytes, far past the end of the small blob.
	past.units[0].meshes[1].vertices = 1000;
	EXPECT_EXIT(load_baked(baked_lighting_file(past)), testing::ExitedWithCode(1),
	            test::literal("Assertion failed: problem == nullptr\n\nBroken baked lighting: vertex data lies outside "
	                          "the data"));
	EXPECT_EXIT(load_refused_baked_lighting(), testing::ExitedWithCode(0), "refused=2 of 2, device objects=0\n");
}

TEST_F(BakedLightingMapping, mapping_swaps_the_default_stream_for_the_records_and_unmapping_swaps_it_back)
{
	ReflectedMesh bulb(sri, "bulb", 5, geometry::VC_COLOR, 1);
	// The mesh matches its record in unit, name and vertex count (5) and has colour in set 1; the
	// swap needs all of these.
	lookup.meshes[{LAMP, id32("bulb")}] = &bulb.mesh;
	load(three_meshes());
	const RenderResource::Handle record = record_handle("bulb");
	ASSERT_NE(RenderResource::NOT_INITIALIZED, record);

	map(baked_lighting::MAP);
	// The order is part of the check: the old stream is removed before the new one is added, in
	// both directions.
	EXPECT_EQ((Sent{{MeshObject::REMOVE_RESOURCE, DEFAULT_STREAM}, {MeshObject::ADD_RESOURCE, record}}),
	          resources_sent());
	EXPECT_EQ(std::vector<unsigned>{IdString32("vertex").id()}, intrinsics_sent());

	map(baked_lighting::UNMAP);
	EXPECT_EQ((Sent{{MeshObject::REMOVE_RESOURCE, record}, {MeshObject::ADD_RESOURCE, DEFAULT_STREAM}}),
	          resources_sent());
	// Unmapping still sends a shader update, but an empty one, which takes the "vertex" answer
	// away again.
	EXPECT_EQ(std::vector<unsigned>{0}, intrinsics_sent());
}

TEST_F(BakedLightingMapping, meshes_the_records_do_not_fit_keep_their_streams)
{
	const unsigned big = baked_lighting::MAX_VERTICES + 1;
	BakedLightingRecord r = three_meshes();
	// This record fits its mesh exactly, so the size of the default stream is the only thing left
	// to stop the mapping. A stride of 1 keeps the blob small.
	r.units[0].meshes.push_back(baked_vertex_mesh(id32("tower"), big, 1));
	load(r);
	struct Case {
		const char* what;
		uint64_t unit;
		const char* mesh;
		unsigned vertices;
		geometry::VertexComponent component;
		unsigned set;
		bool attached;
		// What the shader updates must answer; empty means no update may be sent. A wrong vertex
		// count still gets the "vertex" answer, although its streams stay as they were.
		std::vector<unsigned> intrinsics;
	};
	const unsigned vertex = IdString32("vertex").id();
	const unsigned lightmap = IdString32("lightmap").id();
	const Case cases[] = {
	    {"another vertex count", LAMP, "bulb", 6, geometry::VC_COLOR, 1, true, {vertex}},
	    {"more vertices than the default stream covers", LAMP, "tower", big, geometry::VC_COLOR, 1, true, {}},
	    {"not vertex-lit", LAMP, "bulb", 5, geometry::VC_TEXCOORD, 4, true, {}},
	    {"colour in another set", LAMP, "bulb", 5, geometry::VC_COLOR, 0, true, {}},
	    {"another unit", LAMP + 1, "bulb", 5, geometry::VC_COLOR, 1, true, {}},
	    {"no render side", LAMP, "bulb", 5, geometry::VC_COLOR, 1, false, {}},
	    {"a light-mapped mesh", LAMP, "floor", 5, geometry::VC_TEXCOORD, 4, true, {lightmap}},
	};
	for (const Case& c : cases) {
		ReflectedMesh m(sri, c.mesh, c.vertices, c.component, c.set);
		if (!c.attached)
			m.mesh.sri = nullptr;
		// The mesh of the previous round is already destroyed, so its entry must go before map()
		// can look it up.
		lookup.meshes.clear();
		lookup.meshes[{c.unit, id32(c.mesh)}] = &m.mesh;
		map(baked_lighting::MAP);
		EXPECT_EQ(Sent{}, resources_sent()) << c.what;
		EXPECT_EQ(c.intrinsics, intrinsics_sent()) << c.what;
	}
	// A mesh with both channels counts as vertex-lit.
	ReflectedMesh both(sri, "bulb", 5, geometry::VC_COLOR, 1);
	both.geometry.vertex_declaration.n_channels = 2;
	both.geometry.vertex_declaration.channels[1] = {geometry::VC_TEXCOORD, geometry::CT_FLOAT2, 4, 0, false};
	EXPECT_EQ(1u, baked_lighting::bake_type(both.mesh));
	// Colour counts only in set 1. Once it moves to set 2, the texture coordinate in set 4
	// decides, and the answer changes from 1 to 2.
	both.geometry.vertex_declaration.channels[0].set = 2;
	EXPECT_EQ(2u, baked_lighting::bake_type(both.mesh));
}

TEST_F(BakedLightingMapping, a_broken_resource_maps_nothing)
{
	ReflectedMesh bulb(sri, "bulb", 5, geometry::VC_COLOR, 1);
	lookup.meshes[{LAMP, id32("bulb")}] = &bulb.mesh;
	load(three_meshes());
	// The blob itself is good and the mesh fits, so the flag alone has to stop the mapping.
	resource->usable = false;
	map(baked_lighting::MAP);
	EXPECT_EQ(Sent{}, resources_sent());
	EXPECT_EQ(std::vector<unsigned>{}, intrinsics_sent());
	// Restored so that the fixture's destructor destroys the resource in the state it was loaded
	// in, with its streams to release.
	resource->usable = true;
}

TEST(BakedLightWorld, units_take_part_once_and_only_with_an_id)
{
	test::WorldServices services(1);
	test::TestWorld world(services);
	test::LoadedUnit lamp(test::three_node_unit());
	BakedLightWorld& baked = *world->baked_light_world();
	Unit* anonymous = test::spawn(*world, *lamp.resource);
	Unit* named = test::spawn(*world, *lamp.resource);
	named->set_id(IdString64("units/lamp#1"));
	// The unit has no id yet, so adding it must change nothing; there would be no key to match it
	// with a record.
	baked.add_unit(*anonymous);
	EXPECT_EQ(0u, baked.num_units());
	baked.add_unit(*named);
	// The second add of the same unit is deliberate: the count must stay at 1, and one remove
	// below must bring it to 0.
	baked.add_unit(*named);
	EXPECT_EQ(1u, baked.num_units());
	// Removing a unit that never took part must leave the others alone.
	baked.remove_unit(*anonymous);
	EXPECT_EQ(1u, baked.num_units());
	baked.remove_unit(*named);
	EXPECT_EQ(0u, baked.num_units());
	// A removed unit can be added again, and reset_units() then drops it without a remove_unit()
	// call.
	baked.add_unit(*named);
	baked.reset_units();
	EXPECT_EQ(0u, baked.num_units());
	// Without a renderer there is no default stream to hand out.
	EXPECT_EQ(RenderResource::NOT_INITIALIZED, baked.default_stream().render_resource_handle);
}

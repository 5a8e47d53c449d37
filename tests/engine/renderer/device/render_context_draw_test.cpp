// Draws and compute dispatches recorded as RENDER packages: the payload layout
// for each kind of input, one command per applicable pass, nothing at all when
// no pass applies.

#include "engine/renderer/device/render_context.h"

#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_data.h"
#include "foundation/memory/memory_globals.h"
#include "tests/engine/renderer/device/render_context_test_support.h"
#include "tests/engine/support/golden_bytes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvaron;
using test::no_resource_set;

namespace {

using Header = RenderPackageStream::MessageHeader;

Allocator& heap() { return memory_globals::default_allocator(); }

// A shader of two passes in layer configuration 1, a third pass without a
// layer there, and shader resource data of `srd` bytes counting up from 0x40.
struct Drawable {
	// The shader is built on `data`, so `data` has to stay declared before it. `srd` must not
	// exceed the 96 bytes of `bytes`, which back the shader resource data.
	explicit Drawable(unsigned srd = 48)
	    : data(heap()), shader(heap(), data), lc(heap()), reflection(heap()), rc(heap())
	{
		// Selects slot 1 of each pass's sort_keys, the only slot the fixture fills.
		lc.layer_config_index = 1;
		// A zero key means the pass has no layer in this configuration. With the zero in the
		// middle, a draw gives two commands, whose keys end in 1 and 2.
		for (uint64_t key : {(1ull << 55) | 1, 0ull, (1ull << 55) | 2})
			data.passes.extend().sort_keys[1] = key;
		shader.render_resource_handle = 0x0A000007;
		reflection.size = srd;
		for (unsigned i = 0; i < sizeof(bytes); ++i)
			bytes[i] = static_cast<unsigned char>(0x40 + i);
		// From here on the members point at each other, so a Drawable must stay where it was
		// built; a copy would still refer to the first one's shader and resources.
		resources.resource_reflection = &reflection;
		resources.data = bytes;
		context.shader = &shader;
		context.resources = &resources;
		rc.setup(lc, no_resource_set());
	}

	const Header& header(unsigned offset)
	{
		return *reinterpret_cast<const Header*>(rc.render_package_stream().data() + offset);
	}
	// The payload starts data_offset bytes after the header. Offsets stored in a package count
	// from here, not from the start of the stream.
	const char* payload(unsigned offset) { return rc.render_package_stream().data() + offset + header(offset).data_offset; }
	const RenderJobPackage& package(unsigned offset)
	{
		return *reinterpret_cast<const RenderJobPackage*>(payload(offset));
	}

	ShaderData data;
	Shader shader;
	LayerConfiguration lc;
	ShaderResourceReflection reflection;
	ShaderResources resources;
	ShaderTemplate::Context context;
	unsigned char bytes[96];
	RenderContext rc;
};

}  // namespace

TEST(DrawRecording, a_job_with_one_resource_lays_out_package_resources_and_data)
{
	Drawable d;
	RenderJob job(heap());
	job.resources.push_back(RenderResource(RenderResource::VERTEX_STREAM, 0x05000003));
	// The fields get distinct values, so one written to the wrong place changes the golden bytes.
	// They appear there in little-endian order: the uid 0x1122334455667788 reads 88776655
	// 44332211.
	job.batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 1, 2, 3, 4);
	job.uid = 0x1122334455667788ull;
	job.compute_info = ComputeInfo{{5, 6, 7}};
	job.resource_tag = IdString64(0x0102030405060708ull);
	job.object_tag = IdString32(0x0A0B0C0Du);
	job.batch_tag = IdString32(0x0E0F1011u);

	void* srd = d.rc.render(job, d.context, 0x300000, 0, 0.5f);

	// Both applicable passes name the one package, with the depth folded in.
	ASSERT_EQ(2u, d.rc.commands().size());
	for (unsigned i = 0; i < 2; ++i) {
		// Passes share one recorded package: the commands have the same offset and size and differ
		// only in their sort key.
		EXPECT_EQ(0u, d.rc.commands()[i].offset);
		EXPECT_EQ(160u, d.rc.commands()[i].size);
		EXPECT_EQ(0u, d.rc.commands()[i].command_flags);
	}
	// Depth 0.5 becomes 0x8000 and sits three bits up as 0x40000, below the caller's 0x300000 and
	// above the pass's own low bits. The whole key is 0x0080000000340001.
	EXPECT_EQ((1ull << 55) | 0x300000 | (0x8000ull << 3) | 1, d.rc.commands()[0].sort_key);
	EXPECT_EQ((1ull << 55) | 0x300000 | (0x8000ull << 3) | 2, d.rc.commands()[1].sort_key);

	EXPECT_EQ(unsigned(RenderContext::RENDER), d.header(0).type);
	// The size in the header counts the header as well, so data_offset is taken off to get the
	// payload.
	EXPECT_EQ(160u, d.header(0).size - d.header(0).data_offset);
	const char* p = d.payload(0);
	// One 8-byte resource after the 104-byte package ends at 112, already a multiple of 16, so the
	// data follows without a gap.
	EXPECT_EQ(p + 112, srd);
	// The package: batch, compute, uid, 1 resource at 104, size 160, data at
	// 112, no platform data, no bind offsets, the shader's handle and the
	// context's shader resources; then the resource and the 48 bytes.
	EXPECT_GOLDEN_BYTES("00000000 01000000 02000000 03000000 04000000 01000000"
	                    "05000000 06000000 07000000 ........"
	                    "88776655 44332211 01000000 68000000 a0000000 ........"
	                    "08070605 04030201 0d0c0b0a 11100f0e"
	                    "70000000 00000000 00000000 0700000a ................"
	                    "05000000 03000005"
	                    "40414243 44454647 48494a4b 4c4d4e4f 50515253 54555657"
	                    "58595a5b 5c5d5e5f 60616263 64656667 68696a6b 6c6d6e6f",
	                    p);
	// The golden bytes have dots for this pointer, since an address differs between runs. The
	// other dots, at 36 and 60, are the gaps that align the 64-bit uid at 40 and the resource tag
	// at 64.
	EXPECT_EQ(&d.resources, d.package(0).shader_resource);
	// The data is a copy: per-object values go there, not into the shader's block.
	EXPECT_NE(static_cast<void*>(d.bytes), srd);
}

TEST(DrawRecording, the_data_starts_on_sixteen_and_platform_data_follows_it)
{
	struct Case {
		unsigned n_resources;
		unsigned srd;
		unsigned platform;
		// Expected offsets of the shader data and the platform data, then the total size. The data
		// offset is 104 + 8 * n_resources raised to 16. For two resources, 20 bytes of data and 12
		// of platform data: 120 is raised to 128, 128 + 20 = 148, and 148 + 12 = 160.
		unsigned s, p, l;
	};
	const Case cases[] = {
	    {0, 48, 0, 112, 0, 160},    // nothing to raise: 104 is raised to 112
	    {1, 48, 0, 112, 0, 160},
	    {2, 48, 0, 128, 0, 176},    // 120 raised to 128
	    {2, 20, 12, 128, 148, 160},  // platform data right behind the data, unaligned
	    {3, 0, 8, 128, 128, 136},
	};
	for (const Case& c : cases) {
		Drawable d(c.srd);
		RenderJob job(heap());
		for (unsigned i = 0; i < c.n_resources; ++i)
			job.resources.push_back(RenderResource(RenderResource::TEXTURE, 0x01000000 + i));
		char platform[16];
		memset(platform, 0xA5, sizeof(platform));
		if (c.platform) {
			job.platform_data.size = c.platform;
			job.platform_data.data = platform;
		}
		char* srd = static_cast<char*>(d.rc.render(job, d.context, 0, 0, 0.0f));
		const RenderJobPackage& pk = d.package(0);
		EXPECT_EQ(c.s, pk.shader_resource_data_offset) << c.n_resources << " " << c.srd;
		// An offset of 0 means there is no platform data; it can't be a real position, as the
		// package itself starts there.
		EXPECT_EQ(c.p, pk.platform_data_offset) << c.n_resources << " " << c.srd;
		EXPECT_EQ(c.l, pk.size) << c.n_resources << " " << c.srd;
		// For a RenderJob the package's own size covers everything behind it, so it equals the
		// command's size. A ready package differs, as the next test shows.
		EXPECT_EQ(c.l, d.rc.commands()[0].size);
		EXPECT_EQ(c.n_resources, pk.n_resources);
		EXPECT_EQ(104u, pk.resource_offset);
		EXPECT_EQ(d.payload(0) + c.s, srd);
		EXPECT_EQ(0, memcmp(srd, d.bytes, c.srd));
		if (c.platform) {
			EXPECT_EQ(0, memcmp(d.payload(0) + c.p, platform, c.platform));
		}
	}
}

TEST(DrawRecording, a_ready_package_keeps_its_size_and_gets_its_parts_placed)
{
	Drawable d(20);
	RenderResource bound[3] = {RenderResource(RenderResource::VERTEX_STREAM, 0x05000001),
	                           RenderResource(RenderResource::INDEX_STREAM, 0x06000002),
	                           RenderResource(RenderResource::TEXTURE, 0x01000003)};
	// Three resources of 8 bytes behind the 104-byte package make it 128 bytes, a multiple of 16,
	// so the shader data needs no padding.
	RenderJobPackage* job = render_job::create(heap(), BatchInfo(BatchInfo::LINE_LIST, 0, 8, 0, 16), bound, 3);
	// The render call takes no count for this array, so it has to hold one entry for each resource
	// of the package.
	unsigned bind_offsets[3] = {0x10, 0x20, 0x30};
	char platform_bytes[6] = {1, 2, 3, 4, 5, 6};
	PlatformData platform;
	platform.size = sizeof(platform_bytes);
	platform.data = platform_bytes;

	// The package (128 bytes), data (20) at 128, bind offsets (12) at 148,
	// platform data (6) at 160: 166 bytes.
	char* srd = static_cast<char*>(d.rc.render(job, d.context, bind_offsets, &platform, 0x500000, 0, 0.25f));
	ASSERT_EQ(2u, d.rc.commands().size());
	EXPECT_EQ(166u, d.rc.commands()[0].size);
	// Depth 0.25 becomes 0x4000, which is 0x20000 once shifted, so the key is 0x0080000000520001.
	EXPECT_EQ((1ull << 55) | 0x500000 | (0x4000ull << 3) | 1, d.rc.commands()[0].sort_key);
	const RenderJobPackage& pk = d.package(0);
	// Still the size it was created with. The parts placed behind it count only in the command's
	// 166 bytes, so the end of the payload can't be found from this field.
	EXPECT_EQ(128u, pk.size);
	EXPECT_EQ(104u, pk.resource_offset);
	EXPECT_EQ(3u, pk.n_resources);
	EXPECT_EQ(128u, pk.shader_resource_data_offset);
	EXPECT_EQ(148u, pk.resource_bind_offsets_offset);
	EXPECT_EQ(160u, pk.platform_data_offset);
	// The job was created without a shader; the handle and the resources pointer are filled in
	// from the context when it is recorded.
	EXPECT_EQ(0x0A000007u, pk.shader);
	EXPECT_EQ(&d.resources, pk.shader_resource);
	EXPECT_EQ(BatchInfo::LINE_LIST, pk.batch_info.primitive_type);
	EXPECT_EQ(d.payload(0) + 128, srd);
	EXPECT_EQ(0, memcmp(d.payload(0) + 104, bound, sizeof(bound)));
	EXPECT_EQ(0, memcmp(d.payload(0) + 148, bind_offsets, sizeof(bind_offsets)));
	EXPECT_EQ(0, memcmp(d.payload(0) + 160, platform_bytes, sizeof(platform_bytes)));

	// Without bind offsets and platform data both offsets stay 0.
	Drawable plain(48);
	// The same job is recorded a second time, into another context. The zero offsets below show
	// that nothing of the first call's 148 and 160 carries over.
	srd = static_cast<char*>(plain.rc.render(job, plain.context, 0, 0, 0.0f));
	EXPECT_EQ(176u, plain.rc.commands()[0].size);
	EXPECT_EQ(128u, plain.package(0).shader_resource_data_offset);
	EXPECT_EQ(0u, plain.package(0).resource_bind_offsets_offset);
	EXPECT_EQ(0u, plain.package(0).platform_data_offset);
	EXPECT_EQ(plain.payload(0) + 128, srd);
	// Recording copies the package into the stream, so the job still belongs to the test and is
	// destroyed here.
	render_job::destroy(heap(), job);
}

TEST(DrawRecording, a_compute_dispatch_is_a_zeroed_package_and_its_platform_data)
{
	Drawable d;
	char platform_bytes[12];
	for (unsigned i = 0; i < sizeof(platform_bytes); ++i)
		platform_bytes[i] = static_cast<char>(0xC0 + i);
	PlatformData platform;
	platform.size = sizeof(platform_bytes);
	platform.data = platform_bytes;
	// A dispatch has no shader passes to go through: it gives one command, whose key is the 0x77
	// passed in, unchanged.
	d.rc.dispatch(platform, 0x77);

	ASSERT_EQ(1u, d.rc.commands().size());
	EXPECT_EQ(0x77u, d.rc.commands()[0].sort_key);
	EXPECT_EQ(116u, d.rc.commands()[0].size);
	EXPECT_EQ(0u, d.rc.commands()[0].command_flags);
	EXPECT_EQ(116u, d.header(0).size - d.header(0).data_offset);
	// Two hex digits per byte, so byte 84 starts at character 168 and its four bytes take 8
	// characters. 0x68 is 104, the end of the package, where the platform data begins. Everything
	// else in the package is zero, its size field included, so only the command and the header
	// tell that the payload is 116 bytes.
	std::string expected(104 * 2, '0');
	expected.replace(84 * 2, 8, "68000000");  // platform_data_offset
	expected += "c0c1c2c3 c4c5c6c7 c8c9cacb";
	EXPECT_GOLDEN_BYTES(expected.c_str(), d.payload(0));

	// Without platform data only the zeroed package is recorded.
	d.rc.reset();
	// After the reset, recording starts at offset 0 again, so command 0 and package(0) are those
	// of this second dispatch.
	d.rc.dispatch(PlatformData(), 0x78);
	EXPECT_EQ(104u, d.rc.commands()[0].size);
	EXPECT_EQ(0u, d.package(0).platform_data_offset);
}

TEST(DrawRecording, a_shader_without_a_pass_here_records_nothing)
{
	Drawable d;
	// The keys are cleared after the context was set up and still take effect, because passes are
	// looked up when a draw is recorded.
	for (ShaderData::Pass& p : d.data.passes)
		p.sort_keys[1] = 0;
	RenderJob job(heap());
	job.resources.push_back(RenderResource(RenderResource::TEXTURE, 0x01000001));
	RenderJobPackage* package = render_job::create(heap(), BatchInfo(), nullptr, 0);
	// Null is the normal answer when no pass applies, so a caller has to check it before writing
	// per-object values through the pointer. Both overloads behave alike.
	EXPECT_EQ(nullptr, d.rc.render(job, d.context, 0, 0, 0.5f));
	EXPECT_EQ(nullptr, d.rc.render(package, d.context, 0, 0, 0.5f));
	EXPECT_EQ(0u, d.rc.commands().size());
	// Not even a header was written: whether a pass applies is settled before any space in the
	// stream is taken.
	EXPECT_EQ(0u, d.rc.render_package_stream().write_head());

	// A pass whose branch mask the caller's flags miss is no pass either.
	Drawable masked;
	for (ShaderData::Pass& p : masked.data.passes)
		p.shader_pass_branch_key[1] = 0x4;
	// 0x3 & 0x4 is 0, so each pass is skipped; with 0x4 the mask is met and the draw is recorded.
	EXPECT_EQ(nullptr, masked.rc.render(package, masked.context, 0, 0x3, 0.5f));
	EXPECT_NE(nullptr, masked.rc.render(package, masked.context, 0, 0x4, 0.5f));
	// Both commands come from the second call. The middle pass has the mask too, but its zero sort
	// key still keeps it out.
	EXPECT_EQ(2u, masked.rc.commands().size());
	render_job::destroy(heap(), package);
}

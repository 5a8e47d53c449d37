#pragma once
// What drawing particles needs around it in tests: the render globals, a test
// device, a shader manager holding the billboard shaders of our data, a
// render world over it, and a render context of the "default" shader context
// whose recorded vertex uploads and draws the tests read back.

#include "application/particle/particle_system.h"
#include "application/world/render_world.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/render_sorting.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/scene/render_camera.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "tests/application/particle/particle_test_support.h"
#include "tests/engine/renderer/resources/shader_library_support.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/shader_library_samples.h"

#include <memory>
#include <vector>

namespace kelvaron::test {

// One vertex upload of a context: its stride and its bytes.
struct MappedStream {
	unsigned stride;
	unsigned vertices;
	std::vector<float> floats;
	float at(unsigned vertex, unsigned f) const { return floats[vertex * (stride / 4) + f]; }
};

// Every vertex upload a context recorded, in order.
inline std::vector<MappedStream> mapped_streams(RenderContext& rc)
{
	std::vector<MappedStream> out;
	RenderPackageStream& rps = rc.render_package_stream();
	rps.reset_read_head();
	RenderPackageStream::MessageHeader* h;
	void* data;
	while (rps.get_message(&h, &data)) {
		if (h->type != RenderContext::MAP_UPDATE_VERTEX_BUFFER)
			continue;
		const auto* p = static_cast<const RenderContext::MapVertexBufferUpdate*>(data);
		MappedStream m{p->vs.stride, p->vs.vertices, {}};
		m.floats.resize(size_t(p->vs.vertices) * p->vs.stride / 4);
		if (!m.floats.empty())
			memcpy(m.floats.data(), static_cast<const char*>(data) + p->data_offset, m.floats.size() * 4);
		out.push_back(m);
	}
	return out;
}

// One draw of a context: its sort key, the depth its key holds and what it draws.
struct RecordedDraw {
	uint64_t sort_key;
	unsigned depth;  // trunc(depth x 65536), low 16 bits
	BatchInfo batch;
	IdString32 batch_tag;
	IdString32 object_tag;
};

class ParticleRendering : public ShaderManagerFixture {
protected:
	// The billboard shaders draw in the first layer of the test's layer
	// configuration, sorted front to back.
	explicit ParticleRendering(bool with_billboard_shaders = true)
	    : billboards(memory_globals::default_allocator()), resource_world(), loader(resource_world.thread_manager(), nullptr),
	      rm(loader), profiler(memory_globals::debug_allocator(), resource_world.thread_manager()),
	      pool(1, resource_world.thread_manager(), profiler), jobs(pool), world(allocator, *manager, jobs, rm),
	      rc(allocator), layers(allocator), resources(allocator),
	      camera(CameraData{0.1f, 100.0f, 1.0f, -1, 1, -1, 1, CameraData::PERSPECTIVE_PROJECTION}, matrix4x4_identity()),
	      external(allocator), meshes(allocator)
	{
		if (with_billboard_shaders) {
			const datagen::ShaderLibraryRecord lib = datagen::billboard_library("transparent");
			billboards.read_all(lib.shaders, lib.templates);
			manager->add_shaders_and_templates(billboards.template_array->begin(), billboards.template_array->size(),
			                                   billboards.shader_array->begin(), billboards.shader_array->size(),
			                                   nullptr);
			for (ShaderData& s : *billboards.shader_array)
				s.passes[0].sort_keys[0] = 1ull << render_sorting::LAYER_START_BIT;
		}
		rc.setup(layers, resources);
		rc.set_shader_context(context("default"));
		rrc = device.new_resource_context();
		camera.update(1280.0f, 720.0f, -1.0f);
	}
	~ParticleRendering() override
	{
		for (auto& s : systems)
			s->dealloc_resources(rrc);
		systems.clear();
		device.release_resource_context(rrc);
		rc.reset();
		if (billboards.shader_array) {
			manager->remove_shaders(billboards.shader_array->begin(), billboards.shader_array->size());
			manager->remove_shader_templates(billboards.template_array->begin(), billboards.template_array->size());
		}
	}

	// A system drawn through the fixture's world and context; it releases its
	// render resources before the fixture goes.
	ParticleSystem& play(const ParticleEffect& effect, RenderMaterialIndex* index = nullptr,
	                     const Matrix4x4& tm = matrix4x4_identity())
	{
		systems.push_back(std::make_unique<ParticleSystem>(allocator, effect.resource(), tm,
		                                                   static_cast<unsigned>(systems.size()) + 1, rrc, index, &world,
		                                                   external, cs, meshes, cache, IdString64("fx/drawn")));
		return *systems.back();
	}
	// A fresh context: what was recorded before is gone.
	void restart()
	{
		rc.reset();
		rc.setup(layers, resources);
		rc.set_shader_context(context("default"));
	}
	void render(ParticleSystem& s, bool shadow_casting = false)
	{
		s.render(&rc, &camera, &camera, device, resources, 0, nullptr, shadow_casting);
	}

	// Every vertex upload recorded so far, in order.
	std::vector<MappedStream> mapped() { return mapped_streams(rc); }
	// Every draw recorded so far, in order, with the sort key of its command.
	std::vector<RecordedDraw> draws()
	{
		std::vector<RecordedDraw> out;
		RenderPackageStream& rps = rc.render_package_stream();
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		while (rps.get_message(&h, &data)) {
			if (h->type != RenderContext::RENDER)
				continue;
			const auto* job = static_cast<const RenderJobPackage*>(data);
			RecordedDraw d{0, 0, job->batch_info, job->batch_tag, job->object_tag};
			const unsigned offset = static_cast<unsigned>(static_cast<const char*>(data) - rps.data());
			for (const RenderContext::Command& c : rc.commands())
				if (c.offset <= offset && offset < c.offset + c.size && !(c.command_flags & RenderContext::RESOURCE_UPDATE))
					d.sort_key = c.sort_key;
			d.depth = static_cast<unsigned>(d.sort_key >> render_sorting::DEPTH_START_BIT) & 0xFFFF;
			out.push_back(d);
		}
		return out;
	}

	Library billboards;
	resource_test::ResourceWorld resource_world;
	ResourceLoader loader;
	ResourceManager rm;
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
	RenderWorld world;
	RenderContext rc;
	LayerConfiguration layers;
	RenderResourceSet resources;
	RenderResourceContext* rrc;
	RenderCamera camera;
	EventStream external;
	CriticalSection cs;
	RenderMeshDatabase meshes;
	CollisionCache cache{memory_globals::default_allocator()};
	std::vector<std::unique_ptr<ParticleSystem>> systems;
};

}  // namespace kelvaron::test

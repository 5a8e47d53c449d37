#pragma once
// What the render world's tests share: the records a package stream holds,
// stand-in meshes, lights and materials, and a pair over a booted renderer
// with a scene graph and a view that runs its render job as the pass does.

#include "application/world/render_world.h"
#include "application/world/render_world_jobs.h"
#include "application/world/render_world_lights.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/render_globals.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material.h"
#include "engine/material/render_material.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_light.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/renderable.h"
#include "engine/scene/camera.h"
#include "engine/scene/line_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "engine/culling/culling_statistics.h"
#include "foundation/thread/job_manager.h"
#include "tests/application/world/render_world_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace kelvaron::test::render_world_support {

// The CREATE and DESTROY records of one package stream, in order.
inline std::vector<WorldRenderInterface::ObjectManagementPackage> records(RenderPackageStream& rps)
{
	std::vector<WorldRenderInterface::ObjectManagementPackage> out;
	rps.reset_read_head();
	RenderPackageStream::MessageHeader* h;
	void* data;
	while (rps.get_message(&h, &data)) {
		WorldRenderInterface::ObjectManagementPackage p;
		memcpy(&p, data, sizeof(p));
		out.push_back(p);
	}
	rps.reset_read_head();
	return out;
}

inline bool listed(const culling::Objects& list, uint32_t slot)
{
	for (const culling::Object& o : list)
		if (o.id == slot)
			return true;
	return false;
}

inline std::vector<uint32_t> types_of(const std::vector<WorldRenderInterface::ObjectManagementPackage>& records)
{
	std::vector<uint32_t> out;
	for (const WorldRenderInterface::ObjectManagementPackage& r : records)
		out.push_back(r.type);
	return out;
}

inline std::vector<uint32_t> handles_of(const std::vector<WorldRenderInterface::ObjectManagementPackage>& records)
{
	std::vector<uint32_t> out;
	for (const WorldRenderInterface::ObjectManagementPackage& r : records)
		out.push_back(r.header.handle);
	return out;
}

// A material naming a shader the manager does not hold: its render side
// binds the fallback, which is all the bookkeeping tests need.
inline Material* unbound_material(Allocator& a)
{
	Material* m = a.make_new<Material>(a);
	m->set_shader(IdString32("bookkeeping_shader"));
	return m;
}

// A mesh on node 0 of the graph with the given flags and a box of +-1, made
// as units spawn theirs from a template.
struct BoxMesh {
	BoxMesh(Allocator& a, SceneGraph& graph, unsigned flags) : geometry(a), templ(a)
	{
		geometry.bounding_volume = BoundingVolume{{-1, -2, -3}, {1, 2, 3}, 4};
		templ.set_flags(flags);
		mesh = a.make_new<MeshObject>(a, templ, &geometry, nullptr, IdString64("units/box"));
		mesh->set_scene_graph(graph);
		allocator = &a;
	}
	~BoxMesh() { allocator->make_delete(mesh); }

	MeshGeometry geometry;
	MeshObject templ;
	MeshObject* mesh;
	Allocator* allocator;
};

inline LightData light_data(LightData::Type type, Vector3 color = {1, 0.5f, 0}, float intensity = 2.0f)
{
	LightData ld;
	init(ld);
	ld.type = type;
	ld.color = color;
	ld.intensity = intensity;
	ld.falloff_start = 1.0f;
	ld.falloff_end = 5.0f;
	ld.falloff_exponent = 2.0f;
	ld.spot_angle_start = 1.0f;
	ld.spot_angle_end = 2.0f;
	ld.flags = 0;
	return ld;
}

// No record of any object is left in the world's culling lists.
inline testing::AssertionResult no_culling_records(const RenderWorld& rw)
{
	if (!rw.cullable_objects().objects().empty() || !rw.cullable_shadow_casters().objects().empty() ||
	    !rw.occluders().objects().empty() || !rw.non_cullable_objects().empty())
		return testing::AssertionFailure() << "records are left in the culling lists";
	return testing::AssertionSuccess();
}

// A render world pair over a booted renderer with a scene graph of `nodes`
// registered and applied; the graph goes with it.
struct PairWithGraph {
	explicit PairWithGraph(int nodes) : pair(booted), graph(nodes)
	{
		pair.wri.create(graph);
		pair.apply();
	}
	~PairWithGraph() { pair.wri.destroy(graph); }

	test::BootedRenderer booted;
	RenderWorldPair pair;
	SceneGraph graph;
};

// Node 0 of the graph 10 ahead of a camera at the origin looking along +y,
// node 1 10 behind it.
inline void ahead_and_behind(SceneGraph& graph)
{
	for (int i = 0; i < 2; ++i) {
		Matrix4x4 m = matrix4x4_identity();
		set_translation(m, Vector3{0, i == 0 ? 10.0f : -10.0f, 0});
		graph.set_world_and_local(i, m);
	}
}

// A view of the pair's world through a camera of 1024 x 512, whose render job
// runs as the pass runs it: over an empty culled list and the world's
// non-cullable records.
struct NonCullableView {
	NonCullableView(test::BootedRenderer& booted, RenderWorldPair& pair)
	    : pair(pair), jobs(*booted.app->job_manager()),
	      camera(CameraData{0.1f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION}, matrix4x4_identity()),
	      stats(pair.allocator), non_cullable(pair.allocator), effects(pair.allocator),
	      input{&camera, &camera, nullptr, pair.ri.device(), nullptr, &jobs, nullptr, nullptr, &pair.rw, 0, nullptr, &stats}
	{
		camera.update(1024, 512, -1);
		for (const culling::Object& o : pair.rw.non_cullable_objects())
			non_cullable.push_back(o);
	}

	// `culled`: the view's list as frustum culling left it (none: empty).
	void render(Array<RenderContext*>& rcs, Array<RenderResourceContext*>& rrcs, culling::Objects* culled = nullptr)
	{
		culling::Objects none(pair.allocator);
		Job job("render_job");
		job.set_kernel(&render_world_internal::render_culled_scene);
		job.set_inline_constant(0, culled ? culled : &none);
		job.set_inline_constant(1, &non_cullable);
		job.set_inline_constant(2, &input);
		job.set_inline_constant(3, const_cast<void**>(pair.rw.objects().begin()));
		job.set_inline_constant(4, &rcs);
		job.set_inline_constant(5, &rrcs);
		job.set_inline_constant(6, &effects);
		job.set_count(1);
		jobs.wait(jobs.run_job(job, slice_settings(1, 1, 1)));
	}

	RenderWorldPair& pair;
	JobManager& jobs;
	RenderCamera camera;
	culling::CullingStatistics stats;
	culling::Objects non_cullable, effects;
	render_world_internal::RenderInput input;
};

}  // namespace kelvaron::test::render_world_support

#pragma once
// The render-thread half of a world's particle effects: it owns the playing
// particle systems, applies the game side's packages to them, simulates them
// all in one job once a frame and lists them, their shadows and their lights
// for culling.

#include "engine/culling/culling_object.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/math/matrix4x4.h"

#include <cstdint>

namespace kelvaron {

class LineObject;
class ParticleSystem;
class RenderLight;
class RenderResourceContext;
class RenderWorld;

class ParticleWorld;

struct ParticleCullingObjects {
	const culling::Object* objects;
	unsigned count;
};

class RenderParticleWorld : public RenderObject {
public:
	// The render object type of particle worlds, given when types are registered.
	static uint32_t TYPE;

	// In `a`, from the game-side world, whose results block it takes over.
	static RenderParticleWorld* make(Allocator& a, ParticleWorld& world);
	static void destroy(Allocator& a, RenderParticleWorld* pw);

	RenderParticleWorld() : RenderObject(TYPE) {}

	virtual void set_render_world(RenderWorld& rw) = 0;
	virtual void update(float dt, RenderResourceContext* rrc) = 0;
	virtual void debug_draw(LineObject& lines) = 0;
	// One package of the game side.
	virtual void update(unsigned type, const RenderStatePackageHeader* p, RenderResourceContext* rrc) = 0;
	using RenderObject::update;
	// Before the render world deletes a graph that effects may follow.
	virtual void destroyed_scene_graph(RenderSceneGraph* g) = 0;
	virtual void move(unsigned id, const Matrix4x4& tm) = 0;
	// What the last update left: a record of type ParticleSystem::TYPE and id
	// i names the i-th of lookup_particle_system, a light record of id j the
	// j-th of lookup_light.
	virtual ParticleCullingObjects culling_objects() const = 0;
	virtual ParticleCullingObjects shadow_culling_objects() const = 0;
	virtual ParticleSystem* const* lookup_particle_system() const = 0;
	virtual ParticleCullingObjects light_culling_objects() const = 0;
	virtual const RenderLight* lookup_light() const = 0;
	// For a LINK package, its node handle, whose graph the render world fills in.
	virtual RenderSceneGraph::Handle* get_package_scene_handle(unsigned type, RenderStatePackageHeader* header) = 0;
};

}  // namespace kelvaron

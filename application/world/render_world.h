#pragma once
// The render-side world: the render-side halves of a world's objects, culled
// and drawn per camera on the render thread, fed by the world's
// state-reflection streams.
//
// Drawing comes with the render world issue; this form owns the world's stream
// set and drops what each update hands it.

#include "engine/renderer/state_reflection_stream.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class WorldRenderInterface;

class RenderWorld {
public:
	explicit RenderWorld(Allocator& a);
	~RenderWorld();

	void set_world_render_interface(WorldRenderInterface* wri) { _wri = wri; }
	WorldRenderInterface* world_render_interface() { return _wri; }
	// The stream set the world writes into next.
	StateReflectionStream* new_srs() { return &_srs; }
	// Takes back a stream set once its frame is applied (or dropped).
	void release_srs(StateReflectionStream* srs) { srs->reset(); }

	// Applies one frame's stream set.
	void update(float time, float dt, StateReflectionStream* srs);
	// Draws one view.
	void render() { ++_renders; }

	unsigned updates() const { return _updates; }
	unsigned renders() const { return _renders; }
	float time() const { return _time; }
	float dt() const { return _dt; }

	RenderWorld(const RenderWorld&) = delete;
	RenderWorld& operator=(const RenderWorld&) = delete;

private:
	TraceAllocator _allocator;
	WorldRenderInterface* _wri;
	StateReflectionStream _srs;
	unsigned _updates;
	unsigned _renders;
	float _time;
	float _dt;
};

}  // namespace kelvaron

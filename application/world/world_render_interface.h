#pragma once
// The main-thread gate of one world to its render-side world: every object with
// a render-side half is registered here, which gives it a render handle unique
// in the world and points it at the world's current state-reflection stream;
// unregistering it lets the render side destroy its half.
//
// The render-side halves are built with the render world; until then
// registration hands out handles and points objects at the stream, and nothing
// is queued for the render side.

#include "engine/renderer/render_object.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class RenderInterface;

class WorldRenderInterface {
public:
	using Handle = unsigned;

	// A disabled interface hands out handles but never queues anything.
	WorldRenderInterface(Allocator& a, bool enabled);
	~WorldRenderInterface();

	// The interface renders only while the render interface does too.
	void set_render_interface(RenderInterface* ri);
	RenderInterface* render_interface() { return _ri; }
	bool rendering() const { return _enabled; }

	StateReflectionStream* srs() { return _sri.srs; }
	void set_srs(StateReflectionStream* srs) { _sri.srs = srs; }
	void set_resource_tag(IdString64 tag) { _resource_tag = tag; }
	IdString64 resource_tag() const { return _resource_tag; }

	// Registers the object once: a second call on a registered object does nothing.
	void create(RenderStateObject& o);
	// The object may be deleted right after; its handle comes back through
	// release_rso_handle once the render side has let go of it.
	void destroy(RenderStateObject& o);
	// Any thread.
	void release_rso_handle(Handle handle);

	// Objects registered and not yet unregistered.
	unsigned num_registered() const { return _num_registered; }

	WorldRenderInterface(const WorldRenderInterface&) = delete;
	WorldRenderInterface& operator=(const WorldRenderInterface&) = delete;

private:
	Handle new_rso_handle();

	RenderInterface* _ri;
	bool _enabled;
	StateReflectionInterface _sri;
	Handle _rso_handle;
	Array<Handle> _free_rso_handles;
	CriticalSection _free_rso_cs;
	IdString64 _resource_tag;
	unsigned _num_registered;
};

}  // namespace kelvaron

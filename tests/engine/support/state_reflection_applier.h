#pragma once
// Applies a world's state-reflection stream set the way the render world does:
// the creation stream, then the update streams in order, then the destruction
// stream, each package routed by the object type in its header. Also writes the
// creation and destruction packages of the world's gate, for tests that have no
// world.

#include "engine/renderer/render_object.h"

#include <map>
#include <string>
#include <vector>

namespace kelvaron::test {

// Payload of the creation and destruction packages (24 bytes, alignment 8).
struct ObjectManagementPackage {
	enum : unsigned { CREATE = 0, DESTROY = 1 };

	RenderStatePackageHeader header;  // {render world type, handle of the object}
	unsigned type;                    // type of the new object; 0xFFFFFFFF when destroying
	void* user_data;                  // the render-side object, made on the set's object allocator
};
static_assert(sizeof(ObjectManagementPackage) == 24 && alignof(ObjectManagementPackage) == 8);

void write_create(StateReflectionStream& srs, unsigned render_world_type, unsigned handle, RenderObject* object);
void write_destroy(StateReflectionStream& srs, unsigned render_world_type, unsigned handle);

class StateReflectionApplier : public RenderObjectLookup {
public:
	// Receives the packages of one object type instead of RenderObject::update.
	using Handler = void (*)(void* user, RenderObject& object, unsigned package_type,
	                         const RenderStatePackageHeader* header);

	explicit StateReflectionApplier(unsigned render_world_type);
	~StateReflectionApplier() override;

	void set_handler(unsigned object_type, Handler handler, void* user);
	// Objects get alloc_resources on creation and dealloc_resources on destruction.
	void set_resource_context(RenderResourceContext* rrc) { _rrc = rrc; }

	void apply(StateReflectionStream& srs);

	RenderObject* object(unsigned handle) const;
	unsigned n_objects() const { return static_cast<unsigned>(_objects.size()); }
	void* lookup_object(Handle handle) override;
	unsigned lookup_id(Handle handle) override;

	// One line per applied package: "create <handle> type <type>",
	// "update <handle> type <package type>", "destroy <handle>",
	// "unknown <handle> type <package type>".
	const std::vector<std::string>& log() const { return _log; }
	void clear_log() { _log.clear(); }

private:
	struct Slot {
		RenderObject* object;
		Allocator* allocator;
		unsigned id;
	};
	struct Route {
		Handler handler;
		void* user;
	};

	void apply_stream(StateReflectionStream& srs, RenderPackageStream& rps);
	void create(StateReflectionStream& srs, const ObjectManagementPackage& p);
	void destroy(const ObjectManagementPackage& p);

	unsigned _render_world_type;
	RenderResourceContext* _rrc;
	std::map<unsigned, Slot> _objects;
	std::vector<bool> _used_ids;
	std::map<unsigned, Route> _routes;
	std::vector<std::string> _log;
};

}  // namespace kelvaron::test

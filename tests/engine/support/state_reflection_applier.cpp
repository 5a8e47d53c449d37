/*
 * Replays a state-reflection stream set onto a map of render objects keyed by handle. One loop
 * reads the streams: packages of the render world type create or destroy objects, the others go to
 * the handler of their object type or, without one, to the object itself. From its creation
 * package until its destruction package or the applier's destructor, an object belongs to the
 * applier. The resource context is null until it is set, so it has to be set before apply() if the
 * objects use it.
 */
#include "tests/engine/support/state_reflection_applier.h"

#include "foundation/error/error.h"

namespace kelvaron::test {

void write_create(StateReflectionStream& srs, unsigned render_world_type, unsigned handle, RenderObject* object)
{
	// The package carries the bare pointer, and `object` is read here for its type, so it must not
	// be null.
	ObjectManagementPackage p{{render_world_type, handle}, object->type, object};
	srs.create_package_stream().post_message(ObjectManagementPackage::CREATE, &p);
}

void write_destroy(StateReflectionStream& srs, unsigned render_world_type, unsigned handle)
{
	ObjectManagementPackage p{{render_world_type, handle}, 0xFFFFFFFFu, nullptr};
	srs.destroy_package_stream().post_message(ObjectManagementPackage::DESTROY, &p);
}

StateReflectionApplier::StateReflectionApplier(unsigned render_world_type)
    : _render_world_type(render_world_type), _rrc(nullptr)
{
}

StateReflectionApplier::~StateReflectionApplier()
{
	// Frees what no destruction package has claimed. The resource context and the objects'
	// allocators must still be alive here.
	for (auto& [handle, slot] : _objects) {
		slot.object->dealloc_resources(_rrc);
		slot.allocator->make_delete(slot.object);
	}
}

void StateReflectionApplier::set_handler(unsigned object_type, Handler handler, void* user)
{
	_routes[object_type] = Route{handler, user};
}

void StateReflectionApplier::apply(StateReflectionStream& srs)
{
	// With creation first and destruction last, an object can be created, updated and destroyed by
	// a single set.
	apply_stream(srs, srs.create_package_stream());
	for (unsigned i = 0; i < srs.n_active_streams(); ++i)
		apply_stream(srs, srs.render_package_stream(i));
	apply_stream(srs, srs.destroy_package_stream());
}

void StateReflectionApplier::apply_stream(StateReflectionStream& srs, RenderPackageStream& rps)
{
	RenderPackageStream::MessageHeader* header;
	void* data;
	rps.reset_read_head();
	while (rps.get_message(&header, &data)) {
		// The payloads start with this header, so the object type can be read before the package's
		// full type is known.
		const auto* state = static_cast<const RenderStatePackageHeader*>(data);
		if (state->object_type == _render_world_type) {
			const auto& p = *static_cast<const ObjectManagementPackage*>(data);
			if (header->type == ObjectManagementPackage::CREATE)
				create(srs, p);
			else if (header->type == ObjectManagementPackage::DESTROY)
				destroy(p);
			continue;
		}
		auto it = _objects.find(state->handle);
		if (it == _objects.end()) {
			_log.push_back("unknown " + std::to_string(state->handle) + " type " + std::to_string(header->type));
			continue;
		}
		_log.push_back("update " + std::to_string(state->handle) + " type " + std::to_string(header->type));
		// The route follows the object type in the package, not the type stored in the object.
		auto route = _routes.find(state->object_type);
		if (route != _routes.end())
			route->second.handler(route->second.user, *it->second.object, header->type, state);
		else
			it->second.object->update(header->type, state);
	}
}

void StateReflectionApplier::create(StateReflectionStream& srs, const ObjectManagementPackage& p)
{
	// Takes the lowest free id: with 0, 1 and 2 in use and 1 given back, the next object gets 1
	// and the one after it 3.
	unsigned id = 0;
	while (id < _used_ids.size() && _used_ids[id])
		++id;
	if (id == _used_ids.size())
		_used_ids.push_back(true);
	else
		_used_ids[id] = true;
	auto* object = static_cast<RenderObject*>(p.user_data);
	_objects[p.header.handle] = Slot{object, &srs.object_allocator(), id};
	_log.push_back("create " + std::to_string(p.header.handle) + " type " + std::to_string(p.type));
	object->alloc_resources(_rrc);
}

void StateReflectionApplier::destroy(const ObjectManagementPackage& p)
{
	// Logged before the lookup, so destroying an unknown handle still leaves a line.
	_log.push_back("destroy " + std::to_string(p.header.handle));
	auto it = _objects.find(p.header.handle);
	if (it == _objects.end())
		return;
	// Copied because erase() invalidates the iterator.
	Slot slot = it->second;
	_objects.erase(it);
	_used_ids[slot.id] = false;
	slot.object->dealloc_resources(_rrc);
	slot.allocator->make_delete(slot.object);
}

RenderObject* StateReflectionApplier::object(unsigned handle) const
{
	auto it = _objects.find(handle);
	return it == _objects.end() ? nullptr : it->second.object;
}

void* StateReflectionApplier::lookup_object(Handle handle)
{
	KV_ASSERT(handle != 0xFFFFFFFFu, "");
	return object(handle);
}

unsigned StateReflectionApplier::lookup_id(Handle handle)
{
	KV_ASSERT(handle != 0xFFFFFFFFu, "");
	auto it = _objects.find(handle);
	return it == _objects.end() ? 0xFFFFFFFFu : it->second.id;
}

}  // namespace kelvaron::test

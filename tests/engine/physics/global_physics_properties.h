#pragma once
// The sample's physics templates, loaded from our writer's bytes and made the
// global physics properties for the fixture's life (the previous global comes
// back after), as the application installs them before any world.

#include "engine/physics/physics_properties.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/game_resources.h"

#include <utility>

namespace kelvaron::test {

class GlobalPhysicsProperties {
public:
	// `bytes` is a whole "physics_properties" resource.
	explicit GlobalPhysicsProperties(datagen::Bytes bytes = datagen::sample_physics_properties_resource())
	    : _bytes(std::move(bytes)),
	      _previous(physics_properties::has_global() ? &physics_properties::global() : nullptr)
	{
		Allocator& a = memory_globals::default_allocator();
		SharedPtr<InputBuffer> buffer(
		    a.make_new<MemoryInputBuffer>(_bytes.data(), static_cast<unsigned>(_bytes.size())), a);
		InputArchive archive(buffer);
		_properties = static_cast<PhysicsProperties*>(
		    physics_properties::load(nullptr, IdString64("global"), archive, a, nullptr));
		physics_properties::set_global(_properties);
	}
	~GlobalPhysicsProperties()
	{
		physics_properties::set_global(_previous);
		physics_properties::destroy(nullptr, _properties, memory_globals::default_allocator(), nullptr);
	}
	PhysicsProperties& operator*() { return *_properties; }

	GlobalPhysicsProperties(const GlobalPhysicsProperties&) = delete;
	GlobalPhysicsProperties& operator=(const GlobalPhysicsProperties&) = delete;

private:
	datagen::Bytes _bytes;
	PhysicsProperties* _previous;
	PhysicsProperties* _properties;
};

}  // namespace kelvaron::test

#pragma once
// The navigation layer set up as the game sets it up, and the sample level's
// navigation data baked by our writer, for the navigation tests.

#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/thread_manager.h"
#include "rozu/setup.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/rozu_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kelvaron::rozu_test {

// rozu_setup on the services the game hands it; rozu_shutdown at the end, which
// reports any Detour block still alive.
struct RozuLayer {
	resource_test::ResourceWorld world{false};
	ResourceLoader loader{world.thread_manager(), nullptr};
	ResourceManager resources{loader};
	RozuLayer() { rozu_setup(resources, world.thread_manager()); }
	~RozuLayer() { rozu_shutdown(); }
};

inline const datagen::NavLevel& sample_level()
{
	static datagen::NavLevel level = [] {
		datagen::NavLevel l;
		std::string error;
		const char* root = getenv("KV_SOURCE_DIR");
		bool ok = datagen::load_sample_nav_level(root ? root : ".", l, error);
		EXPECT_TRUE(ok) << error;
		return l;
	}();
	return level;
}

// Resource bytes in a block aligned as the resource manager aligns them.
class ResourceBytes {
public:
	explicit ResourceBytes(const datagen::Bytes& b) : _size(uint32_t(b.size()))
	{
		_data = static_cast<unsigned char*>(std::aligned_alloc(16, (b.size() + 15) / 16 * 16 + 16));
		if (!b.empty())
			memcpy(_data, b.data(), b.size());
	}
	~ResourceBytes() { std::free(_data); }
	ResourceBytes(const ResourceBytes&) = delete;
	ResourceBytes& operator=(const ResourceBytes&) = delete;
	unsigned char* data() const { return _data; }
	uint32_t size() const { return _size; }

private:
	unsigned char* _data;
	uint32_t _size;
};

inline const datagen::Bytes& sample_navmesh_set()
{
	static datagen::Bytes bytes = datagen::rozu_navmesh_set(sample_level(), datagen::NavBakeSettings{});
	return bytes;
}

inline const datagen::Bytes& sample_tilecache()
{
	static datagen::Bytes bytes = datagen::rozu_tilecache(sample_level(), datagen::NavBakeSettings{});
	return bytes;
}

}  // namespace kelvaron::rozu_test

/*
 * Each writer fills a fresh buffer field by field and returns it, except the sample physics
 * properties, which the physics properties writer serialises.
 */
#include "tools/datagen/game_resources.h"

#include "tools/datagen/physics_properties_writer.h"

namespace datagen {

Bytes package_resource(const std::vector<Locator>& resources, bool bundle)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(resources.size()));
	for (const Locator& l : resources) {
		put_u64(out, l.first);
		put_u64(out, l.second);
	}
	put_u8(out, bundle ? 1 : 0);
	return out;
}

Bytes lua_resource(std::string_view code, uint32_t format)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(code.size()));
	put_u32(out, format);
	put_bytes(out, code.data(), code.size());
	return out;
}

Bytes sample_physics_properties_resource() { return physics_properties(sample_physics_properties()); }

Bytes empty_physics_properties(uint32_t version)
{
	Bytes out;
	put_u32(out, version);
	// Each table is reduced to its zero count, making 4 + 7 x 4 = 32 bytes with the version.
	for (int table = 0; table < 7; ++table)
		put_u32(out, 0);
	return out;
}

}  // namespace datagen

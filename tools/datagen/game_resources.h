#pragma once
// Writers of the small resources a game boots with: packages, Lua scripts and
// physics properties.

#include "tools/datagen/bytes.h"

#include <string_view>
#include <utility>

namespace datagen {

using Locator = std::pair<uint64_t, uint64_t>;  // type id, name id

// "package": u32 count, count x (u64 type, u64 name), u8 bundle flag.
Bytes package_resource(const std::vector<Locator>& resources, bool bundle = true);

constexpr uint32_t LUA_SOURCE_FORMAT = 0;
constexpr uint32_t LUA_BYTECODE_FORMAT = 2;
// "lua": u32 size, u32 format, then the source or bytecode.
Bytes lua_resource(std::string_view code, uint32_t format = LUA_SOURCE_FORMAT);

constexpr uint32_t PHYSICS_PROPERTIES_VERSION = 12;
// "physics_properties" holding no templates: the version and seven empty tables.
Bytes empty_physics_properties(uint32_t version = PHYSICS_PROPERTIES_VERSION);
// The sample game's "global.physics_properties".
Bytes sample_physics_properties_resource();

}  // namespace datagen

#pragma once
// The "bones" resource of a skeleton: u32 bone count, u32 LOD level count, a
// 32-bit name id per bone, a bone count per LOD level, then the bone names
// back to back, each ended by a zero byte.

#include "tools/datagen/bytes.h"

#include <string>
#include <vector>

namespace datagen {

Bytes bones_resource(const std::vector<std::string>& names, const std::vector<uint32_t>& lod_bone_counts = {});

}  // namespace datagen

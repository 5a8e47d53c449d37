#pragma once
// The raw test resource type: a u32 version, a u32 byte count and the bytes.
// Tests register a loader for it to see exactly what the resource system read.

#include "tools/datagen/bytes.h"

namespace datagen {

constexpr uint32_t RAW_RESOURCE_VERSION = 1;
constexpr const char* RAW_RESOURCE_TYPE = "raw_test";

Bytes raw_resource(const Bytes& payload, uint32_t version = RAW_RESOURCE_VERSION);
Bytes pattern(size_t size, uint32_t seed);

}  // namespace datagen

#pragma once
// Writer of "strings" resources, little-endian: a zero word, the count of
// entries, {u32 key id, u32 text offset from the start} per entry sorted by
// key id, then the zero-terminated texts.

#include "tools/datagen/bytes.h"

#include <string>
#include <utility>
#include <vector>

namespace datagen {

// Entries are {key, text}; keys are hashed with id32.
Bytes strings_resource(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace datagen

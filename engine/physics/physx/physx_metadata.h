#pragma once
// The kit's serialisation metadata for the developer tools: dumped to memory
// and sent to the connected console clients as a binary file named after the
// kit version and the platform.

#include "platform/physics/physics.h"

namespace kelvaron {

namespace physx_metadata {

// Sends nothing when no console server runs.
void dump(const platform::physics::Physics& physics);

// "physx_324_<platform><suffix>.physx_metadata" into buffer from offset on,
// always terminated in the buffer's last byte; returns the formatter's count.
int printf_file_name_with_extension(char* buffer, unsigned buffer_size, unsigned offset, const char* platform_name,
                                    const char* platform_suffix);

}  // namespace physx_metadata

}  // namespace kelvaron

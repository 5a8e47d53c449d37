#include "foundation/collection/id_string_repository.h"

namespace kelvaron {

IdStringRepository::IdStringRepository(Allocator& a) : _allocator(a), _has_output_archive(false) {}

void IdStringRepository::record(const char*, unsigned long long) {}

void IdStringRepository::flush() { _has_output_archive = false; }

}  // namespace kelvaron

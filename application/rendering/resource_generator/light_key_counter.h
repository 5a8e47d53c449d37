#pragma once
// The per-run light counter of the shadow atlas and of deferred shading: a
// light's work sits under the modifier's key with the counter in bits 36 to
// 45, counting from 1. The field's last value is shared by every light past
// it, so that the counter never runs into the modifier index above it; the
// first light to overflow a run is reported, once.

#include "foundation/error/log.h"

#include <cstdint>

namespace kelvaron::resource_generator {

enum LightBatchSorting : uint32_t { N_LIGHT_BITS = 10, LIGHT_START_BIT = 36 };
constexpr uint32_t MAX_LIGHT_KEY = (1u << N_LIGHT_BITS) - 1;

class LightKeyCounter {
public:
	// `who` names the modifier in the report.
	explicit LightKeyCounter(const char* who) : _who(who), _next(1), _reported(false) {}

	// The next light's key.
	uint64_t take(uint64_t sort_key)
	{
		uint32_t value = _next;
		if (value > MAX_LIGHT_KEY) {
			if (!_reported) {
				logging::error("ResourceGenerator", "%s takes more than %u light keys in one run: the rest share key %u",
				               _who, MAX_LIGHT_KEY, MAX_LIGHT_KEY);
				_reported = true;
			}
			value = MAX_LIGHT_KEY;
		} else {
			++_next;
		}
		return sort_key | (uint64_t(value) << LIGHT_START_BIT);
	}

private:
	const char* _who;
	uint32_t _next;
	bool _reported;
};

}  // namespace kelvaron::resource_generator

#pragma once
// The bad-transport simulator's generator, written out for tests: from state 0,
// each draw sets state = state * 1664525 + 1013904223 and yields
// (float)state * 2^-32.

#include <cstdint>

namespace kelvaron::test {

struct SimulatorDraws {
	uint32_t state = 0;
	float draw()
	{
		state = state * 1664525u + 1013904223u;
		return static_cast<float>(state) * 2.3283064e-10f;
	}
};

}  // namespace kelvaron::test

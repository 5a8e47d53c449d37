// Fade steps: each moves the weight by dt/t of the remaining distance, so the
// weight lands on 1 exactly when the remaining time runs out.

#include "foundation/math/crossfade.h"

#include "foundation/error/error.h"
#include "foundation/math/math.h"

namespace kelvaron {

namespace crossfade_internal {

void step(float& weight, float& remaining, float dt)
{
	if (remaining < FLT_MAX) {
		weight += (1.0f - weight) * dt / remaining;
		remaining -= dt;
		if (remaining <= 0.0f) {
			weight = 1.0f;
			remaining = FLT_MAX;
		}
	}
}

}  // namespace crossfade_internal

void Crossfade::fade_out(float t)
{
	_fade_out_t = math::min(_fade_out_t, t);
	if (_fade_in_t != FLT_MAX)
		_fade_in_t = math::min(_fade_in_t, t);
}

void Crossfade::update(float dt)
{
	crossfade_internal::step(_fade_in, _fade_in_t, dt);
	crossfade_internal::step(_fade_out, _fade_out_t, dt);
	KV_ASSERT_TEXT(blend() >= 0.0f, "blend() >= 0.0f", "");
}

}  // namespace kelvaron

#pragma once
// Writes kept while a scene steps, applied in order when the step's reports
// have been delivered. Not part of the kit's interface.

#include "platform/physics/kit_support.h"
#include "platform/physics/scene.h"

#include <type_traits>
#include <utility>

namespace platform::physics::detail {

class Deferred {
public:
	virtual ~Deferred() = default;
	virtual void apply() = 0;
	Deferred* next = nullptr;
};

template <class F>
class DeferredCall final : public Deferred {
public:
	explicit DeferredCall(F f) : _f(std::move(f)) {}
	void apply() override { _f(); }

private:
	F _f;
};

// When `scene` is stepping, keeps `write` for later and returns true; the
// caller then returns without writing. `write` repeats the caller's call.
template <class F>
bool defer_write(Scene* scene, F&& write)
{
	if (!scene || !scene->is_simulating())
		return false;
	if (Deferred* d = make<DeferredCall<std::decay_t<F>>>("Deferred", std::forward<F>(write)))
		scene->defer(d);
	return true;
}

}  // namespace platform::physics::detail

#pragma once
// The fade state of one animation layer in a blend: a fade-in weight and a
// fade-out weight, each moving towards 1 over a remaining time.

#include <cfloat>

namespace kelvaron {

class Crossfade {
public:
	// Idle and fully faded in.
	Crossfade() : _fade_in(1.0f), _fade_in_t(FLT_MAX), _fade_out(0.0f), _fade_out_t(FLT_MAX) {}
	// Starts a fade-in over t seconds.
	explicit Crossfade(float t) : _fade_in(0.0f), _fade_in_t(t), _fade_out(0.0f), _fade_out_t(FLT_MAX) {}

	// A running fade-in is shortened so it ends no later than the fade-out.
	void fade_out(float t);
	// Advances both fades by dt seconds.
	void update(float dt);
	// The layer's weight, 0 to 1.
	float blend() const { return _fade_in - _fade_out; }
	// Fully faded out.
	bool is_done() const { return _fade_out == 1.0f; }

	float _fade_in;
	float _fade_in_t;
	float _fade_out;
	float _fade_out_t;
};

}  // namespace kelvaron

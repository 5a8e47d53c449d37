#pragma once
// A tiny linear congruential generator that subsystems embed by value for cheap,
// reproducible randomness, the process-wide instance and seeds from the clock.

#include <atomic>
#include <cmath>
#include <cstdint>

namespace kelvaron {

class Random {
public:
	static constexpr unsigned A = 1664525u;
	static constexpr unsigned B = 1013904223u;

	constexpr Random() : _state(0) {}
	constexpr explicit Random(unsigned long long seed) : _state(static_cast<unsigned>(seed)) {}

	unsigned seed() const { return load(); }
	void set_seed(unsigned s) { store(s); }

	// The state goes through relaxed atomic accesses: free on this processor, and
	// draws from the shared instance on several threads stay well defined.
	unsigned next();

	unsigned rand_u32() { return next(); }
	// In [0, 1]: the highest states round to 1 on their way to a float.
	float rand_float() { return static_cast<float>(next()) * 2.3283064e-10f; }
	double rand_double() { return static_cast<double>(next()) * (1.0 / 4294967296.0); }

	// Floats from rand_float, so their upper bound can be reached; integers in
	// [0, max) and [min, max], both ends included.
	float operator()() { return rand_float(); }
	float operator()(float max) { return max * rand_float(); }
	float operator()(float min, float max) { return min + (max - min) * rand_float(); }
	double operator()(double max) { return max * rand_double(); }
	double operator()(double min, double max) { return min + (max - min) * rand_double(); }
	int operator()(int max) { return static_cast<int>(std::floor(static_cast<double>(max) * rand_double())); }
	int operator()(int min, int max)
	{
		return static_cast<int>(std::floor(min + (static_cast<double>(max) - min + 1.0) * rand_double()));
	}
	unsigned operator()(unsigned n) { return static_cast<unsigned>(n * rand_double()); }
	unsigned operator()(unsigned min, unsigned max)
	{
		return static_cast<unsigned>(min + (static_cast<double>(max) - min + 1.0) * rand_double());
	}
	bool heads() { return rand_u32() >= 0x80000000u; }
	bool tails() { return !heads(); }

	unsigned _state;

private:
	unsigned load() const
	{
		return std::atomic_ref<unsigned>(const_cast<unsigned&>(_state)).load(std::memory_order_relaxed);
	}
	void store(unsigned s) { std::atomic_ref<unsigned>(_state).store(s, std::memory_order_relaxed); }
};

namespace random_internal {
// The process-wide instance, constant-initialised so that it exists before any
// static constructor draws from it.
extern Random shared;
}  // namespace random_internal

inline unsigned Random::next()
{
	// Only the process-wide instance is drawn from by several threads at once: it
	// alone advances in one atomic read-modify-write, so that no draw is lost.
	// Every other instance keeps to a multiply-add.
	if (this == &random_internal::shared) {
		std::atomic_ref<unsigned> state(_state);
		unsigned s = state.load(std::memory_order_relaxed);
		unsigned n;
		do {
			n = s * A + B;
		} while (!state.compare_exchange_weak(s, n, std::memory_order_relaxed));
		return n;
	}
	unsigned s = load() * A + B;
	store(s);
	return s;
}

// The process-wide instance; any thread may draw from it.
Random& global_random();
// Differs from call to call: a hash of a block holding the time-stamp counter.
unsigned long long random_seed_64();
unsigned random_seed();

}  // namespace kelvaron

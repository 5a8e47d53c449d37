/*
 * Counts bytes in ten one-second buckets, picked by the whole seconds of a running clock modulo
 * ten. Old counts need no timestamps, because tick() clears buckets as the clock enters them.
 */
#include "application/network/recent_sum.h"

#include <cmath>

namespace kelvaron {

namespace recent_sum_internal {

unsigned second_bucket(float t)
{
	return static_cast<unsigned>(std::trunc(t)) % RecentSum::RECENT_SECONDS;
}

}  // namespace recent_sum_internal

using namespace recent_sum_internal;

RecentSum::RecentSum() : _time(0.0f)
{
	for (unsigned& s : _sum)
		s = 0;
}

void RecentSum::tick(float dt)
{
	unsigned i = second_bucket(_time);
	_time += dt;
	const unsigned j = second_bucket(_time);
	// Going from 3.9 to 6.1 clears buckets 4, 5 and 6; bucket 3, just completed, keeps its bytes.
	while (i != j) {
		i = (i + 1) % RECENT_SECONDS;
		_sum[i] = 0;
	}
}

void RecentSum::add(unsigned bytes) { _sum[second_bucket(_time)] += bytes; }

unsigned RecentSum::sum() const
{
	const unsigned current = second_bucket(_time);
	unsigned total = 0;
	// The current second is still filling and would pull the average down.
	for (unsigned i = 0; i < RECENT_SECONDS; ++i)
		if (i != current)
			total += _sum[i];
	return total;
}

float RecentSum::average() const { return static_cast<float>(sum()) / 9.0f; }

}  // namespace kelvaron

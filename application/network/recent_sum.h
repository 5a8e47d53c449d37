#pragma once
// Bytes counted in one-second buckets over the last ten seconds. Every endpoint
// keeps one for bytes sent and one for bytes received; the received sum, sent
// back to the peer, tells it the speed at which its traffic arrives.

namespace kelvaron {

class RecentSum {
public:
	static constexpr unsigned RECENT_SECONDS = 10;

	RecentSum();

	// Entering a new second clears its bucket and every bucket skipped on the
	// way; a step of a whole multiple of ten seconds clears none.
	void tick(float dt);
	// Into the current second's bucket.
	void add(unsigned bytes);
	// The last nine complete seconds: every bucket but the current one.
	unsigned sum() const;
	// sum() / 9, bytes per second.
	float average() const;

private:
	unsigned _sum[RECENT_SECONDS];
	float _time;
};

}  // namespace kelvaron

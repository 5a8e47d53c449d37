#pragma once
// Which of 62 collision groups a shape (or a query, or a mover) belongs to and
// which it collides with. Two owners interact when either one collides with a
// group of the other.

#include <cstdint>

namespace kelvaron {

class InputArchive;

struct CollisionFilter {
	// The 62 group bits; bits 62 and 63 of both fields must stay clear.
	static constexpr int64_t GROUP_MEMBERSHIP_BITS_MASK = 0x3FFFFFFFFFFFFFFFll;

	// Tag of the filter that belongs to no group and collides with every group.
	struct COLLIDES_WITH_ALL {};

	// In no group, colliding with nothing.
	CollisionFilter() : is(0), collides_with(0) {}
	explicit CollisionFilter(COLLIDES_WITH_ALL) : is(0), collides_with(GROUP_MEMBERSHIP_BITS_MASK) {}
	CollisionFilter(int64_t is_, int64_t collides_with_) : is(is_), collides_with(collides_with_) {}

	// is, then collides_with, 8 bytes each in the archive's byte order.
	void serialize(InputArchive& a);

	bool operator==(const CollisionFilter& o) const { return is == o.is && collides_with == o.collides_with; }
	bool operator!=(const CollisionFilter& o) const { return !(*this == o); }

	int64_t is;
	int64_t collides_with;
};

}  // namespace kelvaron

/*
 * Packs collision groups and on/off switches into the kit's filter words and decides from them how
 * a pair of shapes interacts. Group and switch setters are read-modify-write on one of two 64-bit
 * values, so each leaves the other's bits alone. Filter data built here comes back to the shader
 * with each pair: it first tests groups, then hands the pair to the callback or computes the flags
 * itself. Both routes end in collision_response_pair_flags, which keeps their results the same.
 */
#include "engine/physics/physx/simulation_filter.h"

#include "foundation/error/error.h"

namespace kelvaron {

namespace simulation_filter_internal {

// Separates the group bits from the two switch bits above them; the group getters and setters go
// through it, so a switch never shows up as a group.
constexpr uint64_t MASK = static_cast<uint64_t>(CollisionFilter::GROUP_MEMBERSHIP_BITS_MASK);
constexpr uint64_t BIT_62 = 0x4000000000000000ull;
constexpr uint64_t BIT_63 = 0x8000000000000000ull;

// The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined. With
// word1 = 0x40000000 and word0 = 5 the result is 0x4000000000000005: groups 5, with bit 62 on.
uint64_t first(const px::FilterData& fd) { return static_cast<uint64_t>(fd.word1) << 32 | fd.word0; }
uint64_t second(const px::FilterData& fd) { return static_cast<uint64_t>(fd.word3) << 32 | fd.word2; }

void set_first(px::FilterData& fd, uint64_t v)
{
	fd.word0 = static_cast<uint32_t>(v);
	fd.word1 = static_cast<uint32_t>(v >> 32);
}

void set_second(px::FilterData& fd, uint64_t v)
{
	fd.word2 = static_cast<uint32_t>(v);
	fd.word3 = static_cast<uint32_t>(v >> 32);
}

// Clears the bit before setting it again, so the same expression serves for on and off and the
// other 63 bits pass through unchanged.
uint64_t with_bit(uint64_t v, uint64_t bit, bool on) { return (v & ~bit) | (on ? bit : 0); }

bool is_collision_response_enabled_for_both_shapes(const px::FilterData& a, const px::FilterData& b)
{
	return is_collision_response_enabled(a) && is_collision_response_enabled(b);
}

}  // namespace simulation_filter_internal

using namespace simulation_filter_internal;

const px::PairFlags COLLISION_NOTIFICATION_FLAGS = px::PairFlag::NOTIFY_TOUCH_FOUND | px::PairFlag::NOTIFY_TOUCH_PERSISTS |
                                                   px::PairFlag::NOTIFY_TOUCH_LOST |
                                                   px::PairFlag::NOTIFY_CONTACT_POINTS;
const px::PairFlags TRIGGER_NOTIFICATION_FLAGS =
    px::PairFlag::NOTIFY_TOUCH_FOUND | px::PairFlag::NOTIFY_TOUCH_PERSISTS | px::PairFlag::NOTIFY_TOUCH_LOST;

uint64_t is_bits(const px::FilterData& fd) { return first(fd) & MASK; }
uint64_t collides_with_bits(const px::FilterData& fd) { return second(fd) & MASK; }

// The value is masked again after the check, so even if the report returns, a stray bit 62 or 63
// cannot flip a switch stored in the same value.
void set_is_bits(px::FilterData& fd, uint64_t is_bits)
{
	KV_ASSERT_TEXT(is_bits == (is_bits & MASK), "is_bits == (is_bits & GROUP_MEMBERSHIP_BITS_MASK)", "");
	set_first(fd, (first(fd) & ~MASK) | (is_bits & MASK));
}

void set_collides_with_bits(px::FilterData& fd, uint64_t collides_with_bits)
{
	KV_ASSERT_TEXT(collides_with_bits == (collides_with_bits & MASK),
	               "collides_with_bits == (collides_with_bits & GROUP_MEMBERSHIP_BITS_MASK)", "Too many collision types.");
	set_second(fd, (second(fd) & ~MASK) | (collides_with_bits & MASK));
}

void set_collision_response_enabled(px::FilterData& fd, bool enabled) { set_first(fd, with_bit(first(fd), BIT_62, enabled)); }
bool is_collision_response_enabled(const px::FilterData& fd) { return (first(fd) & BIT_62) != 0; }
void set_swept_integration_enabled(px::FilterData& fd, bool enabled) { set_first(fd, with_bit(first(fd), BIT_63, enabled)); }
bool is_swept_integration_enabled(const px::FilterData& fd) { return (first(fd) & BIT_63) != 0; }
void set_filter_callback_enabled(px::FilterData& fd, bool enabled) { set_second(fd, with_bit(second(fd), BIT_62, enabled)); }
bool is_filter_callback_enabled(const px::FilterData& fd) { return (second(fd) & BIT_62) != 0; }

CollisionFilter collisionfilter(const px::FilterData& fd)
{
	return CollisionFilter(static_cast<int64_t>(is_bits(fd)), static_cast<int64_t>(collides_with_bits(fd)));
}

px::FilterData pxfilterdata_simulation(const CollisionFilter& cf, bool enable_collision_response,
                                       bool enable_swept_integration, bool enable_filter_callback)
{
	// The setters keep the bits they don't own, so this relies on a new FilterData starting at
	// zero. Given that, their order doesn't matter.
	px::FilterData fd;
	set_is_bits(fd, static_cast<uint64_t>(cf.is));
	set_collides_with_bits(fd, static_cast<uint64_t>(cf.collides_with));
	set_collision_response_enabled(fd, enable_collision_response);
	set_swept_integration_enabled(fd, enable_swept_integration);
	set_filter_callback_enabled(fd, enable_filter_callback);
	return fd;
}

px::FilterData pxfilterdata_scene_query(const CollisionFilter& cf)
{
	px::FilterData fd;
	set_is_bits(fd, static_cast<uint64_t>(cf.is));
	set_collides_with_bits(fd, static_cast<uint64_t>(cf.collides_with));
	return fd;
}

// With the sides exchanged, matching words can be ANDed directly: a query with is 1 and
// collides_with 6 stores 6 in word0, where a shape keeps its own `is` groups.
px::FilterData pxfilterdata_scene_query_swapped(const CollisionFilter& cf)
{
	px::FilterData fd;
	set_is_bits(fd, static_cast<uint64_t>(cf.collides_with));
	set_collides_with_bits(fd, static_cast<uint64_t>(cf.is));
	return fd;
}

px::FilterFlags SimulationFilterShader(px::FilterObjectAttributes a_attributes, px::FilterData a_filter_data,
                                       px::FilterObjectAttributes b_attributes, px::FilterData b_filter_data,
                                       px::PairFlags& pair_flags, const void*, uint32_t)
{
	// One direction is enough. If a has is 1 and collides_with 2, and b has is 2 and collides_with
	// 0, the terms are 1 & 0 and 2 & 2, so the mask is 2 and the pair interacts.
	const uint64_t collision_mask = (is_bits(a_filter_data) & collides_with_bits(b_filter_data)) |
	                                (is_bits(b_filter_data) & collides_with_bits(a_filter_data));
	if (collision_mask == 0)
		return px::FilterFlag::SUPPRESS;
	// Tested after the groups, so pairs that don't interact never cost a callback. pair_flags is
	// left unset here; pair_found fills it in.
	if (is_filter_callback_enabled(a_filter_data) || is_filter_callback_enabled(b_filter_data))
		return px::FilterFlag::CALLBACK;
	pair_flags = collision_response_pair_flags(a_attributes, a_filter_data, b_attributes, b_filter_data);
	return px::FilterFlag::DEFAULT;
}

px::PairFlags collision_response_pair_flags(const px::FilterObjectAttributes& a_attributes,
                                            const px::FilterData& a_filter_data,
                                            const px::FilterObjectAttributes& b_attributes,
                                            const px::FilterData& b_filter_data)
{
	const bool is_any_shape_a_trigger = px::filter_object_is_trigger(a_attributes) || px::filter_object_is_trigger(b_attributes);
	const bool is_swept_integration_enabled_for_any_shape =
	    is_swept_integration_enabled(a_filter_data) || is_swept_integration_enabled(b_filter_data);
	px::PairFlags flags = 0;
	// Set before the trigger return, so a swept shape also sweeps its pairs with triggers.
	if (is_swept_integration_enabled_for_any_shape)
		flags |= px::PairFlag::SWEPT_INTEGRATION_LINEAR;
	if (is_any_shape_a_trigger)
		return flags | TRIGGER_NOTIFICATION_FLAGS;
	flags |= COLLISION_NOTIFICATION_FLAGS;
	// If either shape has response off, touches and contact points are still reported, but the
	// bodies pass through each other.
	if (is_collision_response_enabled_for_both_shapes(a_filter_data, b_filter_data))
		flags |= px::PairFlag::RESOLVE_CONTACTS;
	return flags;
}

px::FilterFlags SimulationFilterCallback::pair_found(uint32_t, px::FilterObjectAttributes a_attributes,
                                                     px::FilterData a_filter_data, const px::Actor*, const px::Shape*,
                                                     px::FilterObjectAttributes b_attributes,
                                                     px::FilterData b_filter_data, const px::Actor*, const px::Shape*,
                                                     px::PairFlags& pair_flags)
{
	pair_flags = collision_response_pair_flags(a_attributes, a_filter_data, b_attributes, b_filter_data);
	return px::FilterFlag::DEFAULT;
}

void SimulationFilterCallback::pair_lost(uint32_t, px::FilterObjectAttributes, px::FilterData,
                                         px::FilterObjectAttributes, px::FilterData, bool)
{
	KV_ASSERT(false, "");
}

// False tells the kit that no pair has changed, so the output arguments stay unwritten.
bool SimulationFilterCallback::status_change(uint32_t&, px::PairFlags&, px::FilterFlags&) { return false; }

}  // namespace kelvaron

#pragma once
// How collision filters live in the kit's per-shape filter data, and the filter
// shader and filter callback that decide from it which shape pairs interact.
//
// The four words are two 64-bit values: word0 (low) and word1 (high) make the
// first, word2 and word3 the second. Bits 0-61 of the first are the `is`
// groups, bit 62 the collision-response switch, bit 63 the swept-integration
// switch; bits 0-61 of the second are the `collides_with` groups, bit 62 the
// filter-callback switch, bit 63 always 0. Scene-query filter data uses the
// same layout without the switches.

#include "engine/physics/collision_filter.h"
#include "platform/physics/filtering.h"

#include <cstdint>

namespace kelvaron {

namespace px = platform::physics;

// eNOTIFY_TOUCH_FOUND | eNOTIFY_TOUCH_PERSISTS | eNOTIFY_TOUCH_LOST | eNOTIFY_CONTACT_POINTS.
extern const px::PairFlags COLLISION_NOTIFICATION_FLAGS;
// eNOTIFY_TOUCH_FOUND | eNOTIFY_TOUCH_PERSISTS | eNOTIFY_TOUCH_LOST.
extern const px::PairFlags TRIGGER_NOTIFICATION_FLAGS;

uint64_t is_bits(const px::FilterData& fd);
uint64_t collides_with_bits(const px::FilterData& fd);
// Both keep the switches; group bits outside the 62 are fatal.
void set_is_bits(px::FilterData& fd, uint64_t bits);
void set_collides_with_bits(px::FilterData& fd, uint64_t bits);

void set_collision_response_enabled(px::FilterData& fd, bool enabled);
bool is_collision_response_enabled(const px::FilterData& fd);
void set_swept_integration_enabled(px::FilterData& fd, bool enabled);
bool is_swept_integration_enabled(const px::FilterData& fd);
void set_filter_callback_enabled(px::FilterData& fd, bool enabled);
bool is_filter_callback_enabled(const px::FilterData& fd);

CollisionFilter collisionfilter(const px::FilterData& fd);
px::FilterData pxfilterdata_simulation(const CollisionFilter& cf, bool enable_collision_response,
                                       bool enable_swept_integration, bool enable_filter_callback);
px::FilterData pxfilterdata_scene_query(const CollisionFilter& cf);
// A query's (or a mover's) filter with its two sides exchanged, to compare with
// shapes' scene-query filter data.
px::FilterData pxfilterdata_scene_query_swapped(const CollisionFilter& cf);

// Two shapes interact when either collides with a group of the other. Pairs
// with a shape that asks for the filter callback go to it; the others get
// collision_response_pair_flags. The constant block is not read.
px::FilterFlags SimulationFilterShader(px::FilterObjectAttributes a_attributes, px::FilterData a_filter_data,
                                       px::FilterObjectAttributes b_attributes, px::FilterData b_filter_data,
                                       px::PairFlags& pair_flags, const void* constant_block,
                                       uint32_t constant_block_size);

// Trigger pairs report touches only; solid pairs report touches with contact
// points and resolve their contacts when both shapes have response on; either
// shape swept sweeps the pair.
px::PairFlags collision_response_pair_flags(const px::FilterObjectAttributes& a_attributes,
                                            const px::FilterData& a_filter_data,
                                            const px::FilterObjectAttributes& b_attributes,
                                            const px::FilterData& b_filter_data);

// Gives pairs handed over by the shader the same flags the shader would.
class SimulationFilterCallback : public px::SimulationFilterCallback {
public:
	px::FilterFlags pair_found(uint32_t pair_id, px::FilterObjectAttributes a_attributes, px::FilterData a_filter_data,
	                           const px::Actor* a_actor, const px::Shape* a_shape,
	                           px::FilterObjectAttributes b_attributes, px::FilterData b_filter_data,
	                           const px::Actor* b_actor, const px::Shape* b_shape, px::PairFlags& pair_flags) override;
	// The shader never asks to hear of lost pairs: being called is fatal.
	void pair_lost(uint32_t pair_id, px::FilterObjectAttributes a_attributes, px::FilterData a_filter_data,
	               px::FilterObjectAttributes b_attributes, px::FilterData b_filter_data, bool object_deleted) override;
	// No pair changes on its own.
	bool status_change(uint32_t& pair_id, px::PairFlags& pair_flags, px::FilterFlags& filter_flags) override;
};

}  // namespace kelvaron

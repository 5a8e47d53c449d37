#pragma once
// Simulation filtering. When the bounds of two shapes of two actors start to
// overlap (and again after either shape's flags or filter data change), the
// scene's filter shader decides from the shapes' attributes and simulation
// filter data whether the pair interacts and with which pair flags: whether
// contacts are resolved, which touch reports it sends, whether contact points
// come with them. The shader runs on the dispatcher's worker threads.

#include <cstdint>

namespace platform::physics {

class Actor;
class Shape;

struct FilterData {
	uint32_t word0 = 0, word1 = 0, word2 = 0, word3 = 0;

	FilterData() = default;
	FilterData(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) : word0(w0), word1(w1), word2(w2), word3(w3) {}
	bool operator==(const FilterData& f) const
	{
		return word0 == f.word0 && word1 == f.word1 && word2 == f.word2 && word3 == f.word3;
	}
	bool operator!=(const FilterData& f) const { return !(*this == f); }
};

struct PairFlag {
	enum Enum : uint32_t {
		RESOLVE_CONTACTS = 0x1,
		NOTIFY_TOUCH_FOUND = 0x4,
		NOTIFY_TOUCH_PERSISTS = 0x8,
		NOTIFY_TOUCH_LOST = 0x10,
		NOTIFY_CONTACT_POINTS = 0x100,
		SWEPT_INTEGRATION_LINEAR = 0x200,
	};
};
using PairFlags = uint32_t;

struct FilterFlag {
	enum Enum : uint16_t {
		// The pair interacts with the pair flags the shader wrote.
		DEFAULT = 0,
		// The pair is dropped until the shapes' bounds stop overlapping.
		KILL = 0x1,
		// The pair is ignored until either shape is filtered again.
		SUPPRESS = 0x2,
		// The filter callback's pair_found decides.
		CALLBACK = 0x4,
		// As CALLBACK, and the callback's pair_lost hears when the pair goes.
		NOTIFY = 0x4 | 0x8,
	};
};
using FilterFlags = uint16_t;

// What the shader knows of a shape's actor and the shape: the actor kind in
// bits 0-3, the kinematic and trigger marks above.
struct FilterObjectType {
	enum Enum : uint32_t { RIGID_STATIC = 0, RIGID_DYNAMIC = 1 };
};
struct FilterObjectFlag {
	enum Enum : uint32_t { KINEMATIC = 0x10, TRIGGER = 0x20 };
};
using FilterObjectAttributes = uint32_t;

inline FilterObjectType::Enum get_filter_object_type(FilterObjectAttributes a)
{
	return FilterObjectType::Enum(a & 0xF);
}
inline bool filter_object_is_kinematic(FilterObjectAttributes a) { return a & FilterObjectFlag::KINEMATIC; }
inline bool filter_object_is_trigger(FilterObjectAttributes a) { return a & FilterObjectFlag::TRIGGER; }

// The scene's filter shader; constant_block is a copy of the scene
// description's shader data.
using SimulationFilterShader = FilterFlags (*)(FilterObjectAttributes attributes0, FilterData filter_data0,
                                               FilterObjectAttributes attributes1, FilterData filter_data1,
                                               PairFlags& pair_flags, const void* constant_block,
                                               uint32_t constant_block_size);

// Asked for pairs the shader hands over with CALLBACK; runs on the worker
// threads during a step.
class SimulationFilterCallback {
public:
	virtual ~SimulationFilterCallback() = default;
	virtual FilterFlags pair_found(uint32_t pair_id, FilterObjectAttributes attributes0, FilterData filter_data0,
	                               const Actor* actor0, const Shape* shape0, FilterObjectAttributes attributes1,
	                               FilterData filter_data1, const Actor* actor1, const Shape* shape1,
	                               PairFlags& pair_flags) = 0;
	// Only for pairs the shader or pair_found returned with NOTIFY.
	virtual void pair_lost(uint32_t pair_id, FilterObjectAttributes attributes0, FilterData filter_data0,
	                       FilterObjectAttributes attributes1, FilterData filter_data1, bool object_removed) = 0;
	// Asked once per step: true with a pair's id and new flags to change that
	// pair (KILL or SUPPRESS end it), false when there is nothing to change.
	virtual bool status_change(uint32_t& pair_id, PairFlags& pair_flags, FilterFlags& filter_flags) = 0;
};

// A shader for scenes that filter nothing: every pair interacts; solid pairs
// resolve their contacts and report nothing, trigger pairs report touch found
// and lost.
FilterFlags default_simulation_filter_shader(FilterObjectAttributes attributes0, FilterData filter_data0,
                                             FilterObjectAttributes attributes1, FilterData filter_data1,
                                             PairFlags& pair_flags, const void* constant_block,
                                             uint32_t constant_block_size);

}  // namespace platform::physics

#pragma once
// Ray queries of a scene asked in a batch: raycast queues a ray, execute
// answers every queued ray into the caller's result buffer, in order, each
// with its nearest blocking hit (in the caller's hit buffer). A pre-filter
// shader decides for every shape a ray meets whether it blocks it or is
// passed over, from the query's and the shape's query filter data and a
// constant block the description names.

#include "platform/physics/scene_query.h"

namespace platform::physics {

class Scene;

using BatchQueryPreFilterShader = SceneQueryHitType::Enum (*)(FilterData query_filter_data, FilterData shape_filter_data,
                                                              const void* constant_block, uint32_t constant_block_size,
                                                              SceneQueryFilterFlags& hit_flags);

struct RaycastQueryResult {
	// The ray's blocking hit, when nb_hits is 1.
	RaycastHit* hits = nullptr;
	uint32_t nb_hits = 0;
	void* user_data = nullptr;
	// False when the hit buffer was full before this ray was answered.
	bool answered = false;
};

struct BatchQueryDesc {
	RaycastQueryResult* raycast_results = nullptr;
	RaycastHit* raycast_hits = nullptr;
	uint32_t hit_buffer_size = 0;
	// Rays past this many are refused; 0 takes hit_buffer_size.
	uint32_t result_buffer_size = 0;
	BatchQueryPreFilterShader pre_filter_shader = nullptr;
	const void* filter_shader_data = nullptr;
	uint32_t filter_shader_data_size = 0;

	bool is_valid() const { return raycast_results && raycast_hits && hit_buffer_size > 0; }
};

class BatchQuery {
public:
	// Null, after a report, for a description that is not valid.
	static BatchQuery* create(Scene& scene, const BatchQueryDesc& desc);
	void release();

	Scene& get_scene() const { return _scene; }
	const BatchQueryDesc& get_desc() const { return _desc; }

	// Queues a ray from origin along unit_dir up to distance; rays past the
	// result buffer are reported and dropped.
	void raycast(const Vec3& origin, const Vec3& unit_dir, float distance,
	             const SceneQueryFilterData& filter = SceneQueryFilterData(), void* user_data = nullptr);
	// Answers the queued rays and empties the queue.
	void execute();
	uint32_t get_nb_queued() const { return _nb_queued; }

	BatchQuery(Scene& scene, const BatchQueryDesc& desc);
	~BatchQuery();

private:
	struct Ray {
		Vec3 origin;
		Vec3 dir;
		float distance;
		SceneQueryFilterData filter;
		void* user_data;
	};

	Scene& _scene;
	BatchQueryDesc _desc;
	Ray* _rays = nullptr;
	uint32_t _capacity = 0;
	uint32_t _nb_queued = 0;
};

}  // namespace platform::physics

/*
 * Queues rays in an array sized once at construction and answers them one by one through the
 * scene's raycast_single. Result i belongs to the i-th queued ray, while hits are packed together,
 * so a miss uses up no hit slot. execute empties the queue, and the next batch writes over the
 * same results and hits.
 */
#include "platform/physics/batch_query.h"

#include "platform/physics/kit_support.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

namespace platform::physics {

namespace batch_query_internal {

// Hands each shape a ray meets to the description's shader.
class ShaderFilter final : public SceneQueryFilterCallback {
public:
	explicit ShaderFilter(const BatchQueryDesc& desc) : _desc(desc) {}
	SceneQueryHitType::Enum pre_filter(const FilterData& query_filter_data, const Shape* shape,
	                                   SceneQueryFilterFlags& filter_flags) override
	{
		return _desc.pre_filter_shader(query_filter_data, shape->get_query_filter_data(), _desc.filter_shader_data,
		                               _desc.filter_shader_data_size, filter_flags);
	}

private:
	// Borrowed from the BatchQuery, which outlives the filter that execute keeps on its stack.
	const BatchQueryDesc& _desc;
};

}  // namespace batch_query_internal

BatchQuery* BatchQuery::create(Scene& scene, const BatchQueryDesc& desc)
{
	if (!desc.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "BatchQuery::create: the description is not valid");
		return nullptr;
	}
	return detail::make<BatchQuery>("BatchQuery", scene, desc);
}

BatchQuery::BatchQuery(Scene& scene, const BatchQueryDesc& desc) : _scene(scene), _desc(desc)
{
	// A result size of 0 with 16 hits gives room for 16 rays. With 64 results and 16 hits, 64 rays
	// can be queued but at most 16 of them can report a hit.
	_capacity = desc.result_buffer_size ? desc.result_buffer_size : desc.hit_buffer_size;
	_rays = static_cast<Ray*>(detail::allocate(sizeof(Ray) * _capacity, "BatchQuery"));
}

BatchQuery::~BatchQuery() { detail::deallocate(_rays); }

void BatchQuery::release() { detail::destroy(this); }

void BatchQuery::raycast(const Vec3& origin, const Vec3& unit_dir, float distance, const SceneQueryFilterData& filter,
                         void* user_data)
{
	if (_nb_queued == _capacity) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_OPERATION, "BatchQuery::raycast: the result buffer holds %u rays",
		                  _capacity);
		return;
	}
	_rays[_nb_queued++] = Ray{origin, unit_dir, distance, filter, user_data};
}

void BatchQuery::execute()
{
	batch_query_internal::ShaderFilter shader(_desc);
	uint32_t used_hits = 0;
	for (uint32_t i = 0; i < _nb_queued; ++i) {
		const Ray& ray = _rays[i];
		RaycastQueryResult& result = _desc.raycast_results[i];
		result = RaycastQueryResult();
		result.user_data = ray.user_data;
		// Later rays keep answered at false, even those that would have missed. With 2 hit slots
		// and rays that hit, miss and hit, a fourth ray goes unanswered.
		if (used_hits == _desc.hit_buffer_size)
			continue;
		result.answered = true;
		SceneQueryFilterData filter = ray.filter;
		if (_desc.pre_filter_shader)
			filter.flags |= SceneQueryFilterFlag::PREFILTER;
		// The slot is claimed by the increment below, so after a miss the next ray uses it again.
		RaycastHit& hit = _desc.raycast_hits[used_hits];
		const SceneQueryFlags fields = SceneQueryFlag::IMPACT | SceneQueryFlag::NORMAL | SceneQueryFlag::DISTANCE;
		if (_scene.raycast_single(ray.origin, ray.dir, ray.distance, fields, hit, filter,
		                          _desc.pre_filter_shader ? &shader : nullptr)) {
			result.hits = &hit;
			result.nb_hits = 1;
			++used_hits;
		}
	}
	_nb_queued = 0;
}

}  // namespace platform::physics

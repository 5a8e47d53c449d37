/*
 * Owns a world's blenders, each paired with a writer that puts its pose into a scene graph, and
 * runs them together in one job per update. The blender and writer lists run in parallel: index i
 * in both belongs to the same unit, and adding or releasing must keep it so. `update()` passes
 * both lists to the kernel, which steps, blends, offsets and writes, and marks the blenders that
 * need stopping. The calling thread stops those after the job. Triggers wait in the blenders until
 * `trigger_events()` moves them into a stream.
 */
#include "engine/animation/animation_blenders.h"

#include "engine/animation/animation_player.h"
#include "engine/animation/bones_resource.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix3x3.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <smmintrin.h>

namespace kelvaron {

namespace animation_blenders_internal {

// `write()` also copies nine floats straight into a Matrix3x3, which works only while it is
// exactly 36 bytes.
static_assert(sizeof(LocalTransform) == 64 && offsetof(LocalTransform, rot) == 0 &&
                  offsetof(LocalTransform, pos) == 36 && sizeof(Matrix3x3) == 36,
              "the writer stores a node's rotation rows and position as one run of 12 floats");

// The rotations of bones i to i + 3 as matrix3x3 builds them, four at a time:
// each lane does the scalar code's operations in the same order, so every
// element is bit for bit what matrix3x3 gives. rows[k] holds bone i + k's
// nine matrix elements (x, y, z rows) in its first nine floats.
void rotation_rows(const Quaternion* q, float (*rows)[12])
{
	__m128 x = _mm_loadu_ps(&q[0].x);
	__m128 y = _mm_loadu_ps(&q[1].x);
	__m128 z = _mm_loadu_ps(&q[2].x);
	__m128 w = _mm_loadu_ps(&q[3].x);
	_MM_TRANSPOSE4_PS(x, y, z, w);
	const __m128 one = _mm_set1_ps(1.0f);
	const __m128 n = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)),
	                            _mm_mul_ps(w, w));
	// The factor 2 / n makes a quaternion of any other length give a pure rotation. For length 0
	// the factor is 1 and the products are 0, which leaves the identity. For (0, 0, 1, 1), n is 2
	// and f is 1, giving rows (0, 1, 0), (-1, 0, 0) and (0, 0, 1).
	const __m128 f = _mm_blendv_ps(_mm_div_ps(_mm_set1_ps(2.0f), n), one, _mm_cmpeq_ps(n, _mm_setzero_ps()));
	const __m128 xs = _mm_mul_ps(x, f), ys = _mm_mul_ps(y, f), zs = _mm_mul_ps(z, f);
	const __m128 wx = _mm_mul_ps(w, xs), wy = _mm_mul_ps(w, ys), wz = _mm_mul_ps(w, zs);
	const __m128 xx = _mm_mul_ps(x, xs), xy = _mm_mul_ps(x, ys), xz = _mm_mul_ps(x, zs);
	const __m128 yy = _mm_mul_ps(y, ys), yz = _mm_mul_ps(y, zs), zz = _mm_mul_ps(z, zs);
	// Rows x, y, z; element 9 (the last) goes apart.
	__m128 a0 = _mm_sub_ps(_mm_sub_ps(one, yy), zz), a1 = _mm_add_ps(xy, wz), a2 = _mm_sub_ps(xz, wy),
	       a3 = _mm_sub_ps(xy, wz);
	__m128 b0 = _mm_sub_ps(_mm_sub_ps(one, xx), zz), b1 = _mm_add_ps(yz, wx), b2 = _mm_add_ps(xz, wy),
	       b3 = _mm_sub_ps(yz, wx);
	// Only c0 carries data; the zeros fill floats 9 to 11 of each row, which the caller does not
	// read.
	__m128 c0 = _mm_sub_ps(_mm_sub_ps(one, xx), yy), c1 = _mm_setzero_ps(), c2 = c1, c3 = c1;
	// Before this a register holds one matrix element of four bones, afterwards four consecutive
	// elements of one bone.
	_MM_TRANSPOSE4_PS(a0, a1, a2, a3);
	_MM_TRANSPOSE4_PS(b0, b1, b2, b3);
	_MM_TRANSPOSE4_PS(c0, c1, c2, c3);
	const __m128 a[4] = {a0, a1, a2, a3}, b[4] = {b0, b1, b2, b3}, c[4] = {c0, c1, c2, c3};
	for (unsigned k = 0; k < 4; ++k) {
		_mm_storeu_ps(rows[k], a[k]);
		_mm_storeu_ps(rows[k] + 4, b[k]);
		_mm_storeu_ps(rows[k] + 8, c[k]);
	}
}

}  // namespace animation_blenders_internal

using namespace animation_blenders_internal;

AnimationBlenderToSceneGraph::AnimationBlenderToSceneGraph(const AnimationBlender& blender, SceneGraph& scene_graph,
                                                           const BonesResource& bones)
    : _allocator("animation_blender_to_scene_graph", memory_globals::default_allocator(), true), _blender(blender),
      _scene_graph(scene_graph), _map(_allocator)
{
	// Resolves the bones to node indices once, so that `write()` needs no lookups.
	const unsigned n = bones.num_bones();
	_map.resize(n);
	for (unsigned i = 0; i < n; ++i) {
		uint32_t id;
		// The ids are packed 4 bytes apart in raw data; memcpy reads them without relying on
		// alignment.
		memcpy(&id, bones.bones() + 4 * static_cast<size_t>(i), sizeof(id));
		_map[i] = scene_graph.find(IdString32(id));
	}
}

AnimationBlenderToSceneGraph::~AnimationBlenderToSceneGraph() { _map.reset(); }

void AnimationBlenderToSceneGraph::write()
{
	if (!_blender.any_pose())
		return;
	const PoseInterface pose = _blender.pose();
	// The active count is set on the blender independently of this map, so it is capped to keep
	// the indices in range.
	unsigned n = _blender.num_active_bones();
	if (n > _map.size())
		n = _map.size();

	// Bone 0 holds a movement, not a placement: it is combined with the node's current transform,
	// so each write moves the node further. A second write of the same pose would apply it twice.
	const AnimationBlender::RootMode mode = _blender.root_mode();
	if (n > 0 && _map[0] >= 0 && mode != AnimationBlender::RM_IGNORE) {
		const int node = _map[0];
		const LocalTransform local = _scene_graph.local(node);
		const LocalTransform delta = local_transform(matrix3x3(pose.q[0]), pose.p[0]);
		LocalTransform moved = delta * local;
		// Both partial modes start from the full product and put back what must not change. The
		// rotation mode keeps the product's scale along with its rotation.
		if (mode == AnimationBlender::RM_DELTA_POSITION) {
			moved.rot = local.rot;
			moved.scale = local.scale;
		} else if (mode == AnimationBlender::RM_DELTA_ROTATION) {
			moved.pos = local.pos;
		}
		_scene_graph.set_local(node, moved);
	}

	const int* map = _map.begin();
	// Starts at 1 because bone 0 is dealt with above or deliberately ignored. With n = 10, bones 1
	// to 8 go in two groups of four and bone 9 goes through the loop below.
	unsigned i = 1;
	for (; i + 4 <= n; i += 4) {
		float rows[4][12];
		rotation_rows(pose.q + i, rows);
		for (unsigned k = 0; k < 4; ++k) {
			// A negative index marks a bone without a node. Its rotation is still computed with
			// its group, then dropped.
			if (map[i + k] < 0)
				continue;
			Matrix3x3 rot;
			memcpy(static_cast<void*>(&rot), rows[k], sizeof(rot));
			_scene_graph.set_local_rotation_and_position(map[i + k], rot, pose.p[i + k]);
		}
	}
	for (; i < n; ++i)
		if (map[i] >= 0)
			_scene_graph.set_local_rotation_and_position(map[i], matrix3x3(pose.q[i]), pose.p[i]);
}

void AnimationBlenderToSceneGraph::prefetch() const
{
	const LocalTransform* locals = _scene_graph.data()._local;
	const unsigned n = std::min(_blender.num_active_bones(), _map.size());
	// Covers the same bones as the loops in `write()`; the argument 1 asks for the lines with a
	// write in mind.
	for (unsigned i = 1; i < n; ++i)
		if (_map[i] >= 0)
			__builtin_prefetch(locals + _map[i], 1);
	// Asks for the first and last byte, since the flags may straddle two cache lines.
	const char* flags = reinterpret_cast<const char*>(&_scene_graph.data()._dirty_flags);
	__builtin_prefetch(flags, 1);
	__builtin_prefetch(flags + sizeof(SceneFlags) - 1, 1);
}

AnimationBlenders::AnimationBlenders(JobManager& job_manager, AnimationPlayer& player)
    : _allocator("animation_blenders", memory_globals::default_allocator(), true), _player(player),
      _blenders(_allocator), _to_scene_graph(_allocator), _stop_due(_allocator), _job_manager(job_manager),
      _job("animation_blender_job")
{
	_job.set_kernel(&AnimationBlenders::update_kernel);
}

AnimationBlenders::~AnimationBlenders()
{
	// Frees the lists alone; the objects they point to are deleted in `release_blender()`.
	_blenders.reset();
	_to_scene_graph.reset();
	_stop_due.reset();
}

AnimationBlender* AnimationBlenders::new_blender(SceneGraph& scene_graph, const BonesResource& bones,
                                                 void* trigger_user_data)
{
	AnimationBlender* b = _allocator.make_new<AnimationBlender>(_player, bones, trigger_user_data);
	AnimationBlenderToSceneGraph* w = _allocator.make_new<AnimationBlenderToSceneGraph>(*b, scene_graph, bones);
	_blenders.push_back(b);
	_to_scene_graph.push_back(w);
	return b;
}

void AnimationBlenders::release_blender(AnimationBlender& blender)
{
	unsigned i = 0;
	while (i < _blenders.size() && _blenders[i] != &blender)
		++i;
	KV_ASSERT(i < _blenders.size(), "The blender does not belong to this world.");
	if (i >= _blenders.size())
		return;
	// The writer refers to the blender but outlives it only briefly, and its destructor touches
	// nothing but its own map.
	_allocator.make_delete(_blenders[i]);
	_allocator.make_delete(_to_scene_graph[i]);
	// The last pair fills the gap: releasing index 1 of 4 moves index 3 there. Both lists must
	// make the same move, and the order of blenders is not kept.
	const unsigned last = _blenders.size() - 1;
	_blenders[i] = _blenders[last];
	_to_scene_graph[i] = _to_scene_graph[last];
	_blenders.pop_back();
	_to_scene_graph.pop_back();
}

void AnimationBlenders::update_kernel(KernelWorkload workload)
{
	AnimationBlender* const* blenders = workload.input<AnimationBlender*>(0);
	AnimationBlenderToSceneGraph* const* writers = workload.input<AnimationBlenderToSceneGraph*>(1);
	const float* dt = workload.inline_constant<const float*>(2);
	uint8_t* stop_due = workload.inout<uint8_t>(3);
	if (!blenders || !writers || !dt || !stop_due)
		return;
	const unsigned c = workload.count();
	// Each phase asks for the next blender's data before it works on one.
	{
		Profile profile("step");
		// Primes the chain for the first blenders, which the loop's look-ahead cannot reach. Later
		// on, blender 5 has its object requested at i = 2, its layers at 3 and its states at 4,
		// and is stepped at 5.
		for (unsigned i = 0; i < 3 && i < c; ++i)
			blenders[i]->prefetch_self();
		for (unsigned i = 0; i < 2 && i < c; ++i)
			blenders[i]->prefetch_layers();
		if (c > 0)
			blenders[0]->prefetch_states();
		for (unsigned i = 0; i < c; ++i) {
			if (i + 3 < c)
				blenders[i + 3]->prefetch_self();
			if (i + 2 < c)
				blenders[i + 2]->prefetch_layers();
			if (i + 1 < c)
				blenders[i + 1]->prefetch_states();
			blenders[i]->update_step(*dt);
			// Recorded as a byte so that the calling thread can pass over a blender without
			// reading it.
			stop_due[i] = blenders[i]->stop_due();
		}
	}
	{
		Profile profile("blend");
		// The step may drop or change nothing here: poses are requested only once the whole step
		// pass is over.
		if (c > 0)
			blenders[0]->prefetch_poses();
		for (unsigned i = 0; i < c; ++i) {
			if (i + 1 < c)
				blenders[i + 1]->prefetch_poses();
			blenders[i]->update_blend();
		}
	}
	{
		Profile profile("offset");
		for (unsigned i = 0; i < c; ++i)
			blenders[i]->update_offset();
	}
	{
		Profile profile("write");
		if (c > 0)
			writers[0]->prefetch();
		for (unsigned i = 0; i < c; ++i) {
			if (i + 1 < c)
				writers[i + 1]->prefetch();
			writers[i]->write();
		}
	}
}

void AnimationBlenders::update(float dt)
{
	KV_ASSERT(dt >= 0, "Blender timestep must be positive");
	// The negated test catches NaN as well as negative steps; both become a step of 0.
	if (!(dt >= 0))
		dt = 0.0f;
	Profile profile("animation_blenders");
	// Off while the workers use the player, and on again before `update_stop()`, which releases
	// player animations.
	_animation_player_allow_add_remove = false;
	const unsigned n = _blenders.size();
	_job.set_input(0, _blenders.begin(), n);
	_job.set_input(1, _to_scene_graph.begin(), n);
	_job.set_count(n);
	// The kernel gets the address of this local, which holds only because the wait below returns
	// before dt goes out of scope.
	const float* dt_pointer = &dt;
	_job.set_inline_constant(2, dt_pointer);
	// Sized before its address is taken, since growing may move the storage.
	_stop_due.resize(n);
	_job.set_inout(3, _stop_due.begin(), n);
	_job_manager.wait(_job_manager.run_job(_job, default_slice_settings()));
	_animation_player_allow_add_remove = true;
	for (unsigned i = 0; i < n; ++i)
		if (_stop_due[i])
			_blenders[i]->update_stop();
}

void AnimationBlenders::trigger_events(EventStream& stream)
{
	for (AnimationBlender* b : _blenders) {
		for (unsigned t : b->triggers()) {
			// The padding goes into the stream too: zero it.
			TriggerEvent e;
			memset(static_cast<void*>(&e), 0, sizeof(e));
			e.trigger = IdString32(t);
			e.user_data = b->trigger_user_data();
			event::push(stream, e);
		}
		// Emptied so that a second call does not send the same triggers again.
		b->triggers().clear();
	}
}

void AnimationBlenders::reload_animation(const AnimationResource* old_resource,
                                         const AnimationResource* new_resource)
{
	for (AnimationBlender* b : _blenders)
		b->reload_animation(old_resource, new_resource);
}

}  // namespace kelvaron

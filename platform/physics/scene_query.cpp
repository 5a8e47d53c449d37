#include "platform/physics/scene_query.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/query_ray.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/scene.h"
#include "platform/physics/scene_world.h"
#include "platform/physics/shape.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btAabbUtil2.h>
#include <LinearMath/btAlignedAllocator.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace platform::physics {

namespace scene_query_internal {

using detail::bt;
using detail::kit;

constexpr SceneQueryFlags LOCATION_FLAGS = SceneQueryFlag::IMPACT | SceneQueryFlag::NORMAL | SceneQueryFlag::DISTANCE;

bool words_pass(const FilterData& q, const FilterData& s)
{
	if ((q.word0 | q.word1 | q.word2 | q.word3) == 0)
		return true;
	return ((q.word0 & s.word0) | (q.word1 & s.word1) | (q.word2 & s.word2) | (q.word3 & s.word3)) != 0;
}

// What a query makes of each actor and shape it meets.
struct Filter {
	const SceneQueryFilterData& data;
	SceneQueryFilterCallback* callback;
	// The hit type of a shape the callback is not asked about.
	SceneQueryHitType::Enum fallback;

	bool takes(const RigidActor& actor) const
	{
		return data.flags & (actor.is_dynamic_body() ? SceneQueryFilterFlag::DYNAMIC : SceneQueryFilterFlag::STATIC);
	}
	SceneQueryHitType::Enum verdict(const Shape& shape) const
	{
		if (!(shape.get_flags() & ShapeFlag::SCENE_QUERY_SHAPE) || !words_pass(data.data, shape.get_query_filter_data()))
			return SceneQueryHitType::NONE;
		if ((data.flags & SceneQueryFilterFlag::PREFILTER) && callback) {
			SceneQueryFilterFlags flags = data.flags;
			return callback->pre_filter(data.data, &shape, flags);
		}
		return fallback;
	}
};

RigidActor& leaf_actor(const btDbvtNode* leaf)
{
	auto* proxy = static_cast<const btDbvtProxy*>(leaf->data);
	auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
	return *static_cast<RigidActor*>(object->getUserPointer());
}

// A stack for walking the broadphase's trees, on the caller's stack while it
// fits. Every query walks the trees, so pushes and pops are kept to a
// bound test and a store.
class NodeStack {
public:
	NodeStack() = default;
	NodeStack(const NodeStack&) = delete;
	NodeStack& operator=(const NodeStack&) = delete;
	~NodeStack()
	{
		if (_nodes != _buffer)
			btAlignedFree(_nodes);
	}
	void push(const btDbvtNode* n)
	{
		if (_size == _capacity)
			grow();
		_nodes[_size++] = n;
	}
	const btDbvtNode* pop() { return _nodes[--_size]; }
	bool empty() const { return _size == 0; }

private:
	void grow()
	{
		auto* more = static_cast<const btDbvtNode**>(btAlignedAlloc(sizeof(const btDbvtNode*) * 2 * _capacity, 16));
		std::copy(_nodes, _nodes + _size, more);
		if (_nodes != _buffer)
			btAlignedFree(_nodes);
		_nodes = more;
		_capacity *= 2;
	}

	static constexpr uint32_t CAPACITY = 128;
	const btDbvtNode* _buffer[CAPACITY];
	const btDbvtNode** _nodes = _buffer;
	uint32_t _size = 0;
	uint32_t _capacity = CAPACITY;
};

// Visits the actors whose broadphase boxes the ray meets before max_t (which
// the visitor may shrink); a swept shape whose bounds about its centre are
// [grow_lo, grow_hi] meets a box where its centre meets the box shrunk by them.
// The visitor returns false to stop.
template <class Visit>
void walk_ray(btDbvtBroadphase& broadphase, const detail::Ray& ray, const btScalar& max_t, const btVector3& grow_lo,
              const btVector3& grow_hi, Visit&& visit)
{
	NodeStack nodes;
	for (const btDbvt& tree : broadphase.m_sets) {
		if (!tree.m_root)
			continue;
		nodes.push(tree.m_root);
		while (!nodes.empty()) {
			const btDbvtNode* n = nodes.pop();
			btScalar t0 = 0, t1 = max_t;
			if (!ray.clip(n->volume.Mins() - grow_hi, n->volume.Maxs() - grow_lo, t0, t1))
				continue;
			if (n->isinternal()) {
				nodes.push(n->childs[0]);
				nodes.push(n->childs[1]);
			} else if (!visit(leaf_actor(n))) {
				return;
			}
		}
	}
}

// Visits the actors whose broadphase boxes meet [lo, hi].
template <class Visit>
void walk_box(btDbvtBroadphase& broadphase, const btVector3& lo, const btVector3& hi, Visit&& visit)
{
	NodeStack nodes;
	btDbvtVolume volume = btDbvtVolume::FromMM(lo, hi);
	for (const btDbvt& tree : broadphase.m_sets) {
		if (!tree.m_root)
			continue;
		nodes.push(tree.m_root);
		while (!nodes.empty()) {
			const btDbvtNode* n = nodes.pop();
			if (!Intersect(n->volume, volume))
				continue;
			if (n->isinternal()) {
				nodes.push(n->childs[0]);
				nodes.push(n->childs[1]);
			} else if (!visit(leaf_actor(n))) {
				return;
			}
		}
	}
}

bool finite_and_not_negative(float v) { return std::isfinite(v) && v >= 0; }

// The query's direction of unit length, or false: reported for values that
// are not finite or a negative distance, quietly for a zero direction (such a
// query meets nothing).
bool query_direction(const Vec3& origin, const Vec3& dir, float distance, const char* who, btVector3& unit)
{
	if (!origin.is_finite() || !dir.is_finite() || !finite_and_not_negative(distance)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "%s: the origin, direction and distance must be finite, the distance not negative", who);
		return false;
	}
	btScalar length = bt(dir).length();
	if (length == 0)
		return false;
	unit = bt(dir) / length;
	return true;
}

// A hit found by a query, before it is written out.
struct Found {
	Shape* shape;
	btScalar t;
	btVector3 point;
	btVector3 normal;
	uint32_t face;
	bool initial_overlap;
};

void write_hit(LocationHit& out, const Found& f, SceneQueryFlags wanted, SceneQueryFlags kind)
{
	out = LocationHit();
	out.shape = f.shape;
	out.actor = &f.shape->get_actor();
	out.face_index = f.face;
	out.flags = kind | (wanted & LOCATION_FLAGS);
	if (wanted & SceneQueryFlag::IMPACT)
		out.impact = kit(f.point);
	if (wanted & SceneQueryFlag::NORMAL)
		out.normal = kit(f.normal);
	if (wanted & SceneQueryFlag::DISTANCE)
		out.distance = float(f.t);
}

// The hits of a multiple query: the touching ones and the nearest blocking one.
class Collected {
public:
	void touch(const Found& f)
	{
		if (_touches < FIXED)
			_fixed[_touches] = f;
		else
			_more.push_back(f);
		++_touches;
	}
	void block(const Found& f)
	{
		if (!_has_block || f.t < _block.t) {
			_block = f;
			_has_block = true;
		}
	}
	// Touches beyond the blocking hit are dropped; -1 when the rest do not fit.
	template <class Hit>
	int32_t write(Hit* hits, uint32_t capacity, bool& blocking_hit, SceneQueryFlags wanted)
	{
		uint32_t n = 0;
		bool overflow = false;
		for (uint32_t i = 0; i < _touches; ++i) {
			const Found& f = i < FIXED ? _fixed[i] : _more[i - FIXED];
			if (_has_block && f.t > _block.t)
				continue;
			if (n < capacity)
				write_hit(hits[n++], f, wanted, SceneQueryFlag::TOUCHING_HIT);
			else
				overflow = true;
		}
		blocking_hit = _has_block;
		if (_has_block) {
			if (n < capacity)
				write_hit(hits[n++], _block, wanted, SceneQueryFlag::BLOCKING_HIT);
			else
				overflow = true;
		}
		return overflow ? -1 : int32_t(n);
	}
	btScalar block_t(btScalar otherwise) const { return _has_block ? _block.t : otherwise; }

private:
	static constexpr uint32_t FIXED = 32;
	Found _fixed[FIXED];
	detail::KitArray<Found> _more;
	uint32_t _touches = 0;
	Found _block{};
	bool _has_block = false;
};

// A sphere, box or capsule of the library for a query, built in place.
class QueryShape {
public:
	// False, reported, for another geometry or one without a size.
	bool make(const Geometry& geometry, const char* who)
	{
		switch (geometry.get_type()) {
		case GeometryType::SPHERE: {
			const auto& g = static_cast<const SphereGeometry&>(geometry);
			if (g.is_valid()) {
				_shape = new (_storage) btSphereShape(g.radius);
				return true;
			}
			break;
		}
		case GeometryType::BOX: {
			const auto& g = static_cast<const BoxGeometry&>(geometry);
			if (g.is_valid()) {
				auto* box = new (_storage) btBoxShape(bt(g.half_extents));
				// As the scene's boxes: rounded inside their surface, less so when small.
				box->setMargin(std::min(0.04f, 0.5f * std::min({g.half_extents.x, g.half_extents.y, g.half_extents.z})));
				_shape = box;
				return true;
			}
			break;
		}
		case GeometryType::CAPSULE: {
			const auto& g = static_cast<const CapsuleGeometry&>(geometry);
			if (g.is_valid()) {
				_shape = new (_storage) btCapsuleShapeX(g.radius, 2 * g.half_height);
				return true;
			}
			break;
		}
		default: break;
		}
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER,
		                  "%s: the query shape must be a sphere, box or capsule of a size above 0 (a capsule's half height not negative)",
		                  who);
		return false;
	}
	~QueryShape()
	{
		if (_shape)
			_shape->~btConvexShape();
	}
	btConvexShape& shape() { return *_shape; }

private:
	static constexpr size_t SIZE = std::max({sizeof(btSphereShape), sizeof(btBoxShape), sizeof(btCapsuleShapeX)});
	alignas(16) unsigned char _storage[SIZE];
	btConvexShape* _shape = nullptr;
};

// Whether the closest-point test of the library finds the two touching or
// overlapping.
class OverlapResult final : public btManifoldResult {
public:
	OverlapResult(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b) : btManifoldResult(a, b) {}
	void addContactPoint(const btVector3&, const btVector3&, btScalar depth) override
	{
		if (depth <= _tolerance)
			overlap = true;
	}
	bool overlap = false;
	btScalar _tolerance = 0;
};

// How deep a sphere lies in a box, as the library's closest-point test sees
// the two: the sphere's centre against the box's core rounded by its margin
// (negative inside, the distance between the surfaces outside). Spheres
// against boxes are most of what queries meet, and the general test iterates
// towards this answer at many times the cost.
btScalar sphere_box_depth(const btSphereShape& sphere, const btTransform& sphere_tm, const btBoxShape& box,
                          const btTransform& box_tm)
{
	const btVector3 c = box_tm.invXform(sphere_tm.getOrigin());
	const btVector3 core = box.getHalfExtentsWithoutMargin();
	const btScalar reach = sphere.getRadius() + box.getMargin();
	const btVector3 beyond(std::abs(c.x()) - core.x(), std::abs(c.y()) - core.y(), std::abs(c.z()) - core.z());
	const btVector3 outside(btMax(beyond.x(), btScalar(0)), btMax(beyond.y(), btScalar(0)), btMax(beyond.z(), btScalar(0)));
	const btScalar out2 = outside.length2();
	if (out2 > 0)
		return std::sqrt(out2) - reach;
	// Inside the core: as deep as its nearest face.
	return btMax(beyond.x(), btMax(beyond.y(), beyond.z())) - reach;
}

// Whether the closest-point tests of the library find a query shape touching
// or overlapping the shapes it meets. The library finds and frees an algorithm
// and a manifold for every pair; a query meets few kinds of shape, so this
// keeps the algorithm of each pair of convex kinds for the whole query and
// lends them one manifold of its own. No contact ever enters that manifold
// (the result only notes that there is one), and it takes each pair's bodies
// and thresholds as a new one would, so every test answers as a fresh pair.
class OverlapTests {
public:
	explicit OverlapTests(detail::SceneWorld& world) : _world(world) {}
	OverlapTests(const OverlapTests&) = delete;
	OverlapTests& operator=(const OverlapTests&) = delete;
	~OverlapTests()
	{
		for (uint32_t i = 0; i < _count; ++i)
			release(_kept[i].algorithm);
	}

	bool overlap(const btCollisionObjectWrapper& a, const btCollisionObjectWrapper& b, btScalar tolerance = 0)
	{
		const int type_a = a.getCollisionShape()->getShapeType();
		const int type_b = b.getCollisionShape()->getShapeType();
		if (type_a == SPHERE_SHAPE_PROXYTYPE && type_b == BOX_SHAPE_PROXYTYPE)
			return sphere_box_depth(*static_cast<const btSphereShape*>(a.getCollisionShape()), a.getWorldTransform(),
			                        *static_cast<const btBoxShape*>(b.getCollisionShape()), b.getWorldTransform()) <= tolerance;
		OverlapResult result(&a, &b);
		result._tolerance = tolerance;
		if (!btBroadphaseProxy::isConvex(type_a) || !btBroadphaseProxy::isConvex(type_b)) {
			// Concave shapes keep per-pair state of their own: a fresh algorithm each time.
			btCollisionAlgorithm* algorithm = dispatcher().findAlgorithm(&a, &b, nullptr, BT_CLOSEST_POINT_ALGORITHMS);
			if (!algorithm)
				return false;
			algorithm->processCollision(&a, &b, _world.dynamics().getDispatchInfo(), &result);
			release(algorithm);
			return result.overlap;
		}
		lend_manifold(a.getCollisionObject(), b.getCollisionObject());
		btCollisionAlgorithm* algorithm = kept(a, b, type_a, type_b);
		if (!algorithm)
			return false;
		algorithm->processCollision(&a, &b, _world.dynamics().getDispatchInfo(), &result);
		return result.overlap;
	}

private:
	struct Kept {
		int type_a;
		int type_b;
		btCollisionAlgorithm* algorithm;
	};
	static constexpr uint32_t KEPT = 8;

	detail::KitDispatcher& dispatcher() { return _world.dispatcher(); }
	void release(btCollisionAlgorithm* algorithm)
	{
		algorithm->~btCollisionAlgorithm();
		dispatcher().freeCollisionAlgorithm(algorithm);
	}
	// The algorithm kept for the pair's kinds, made on first use; past the
	// few kinds kept, the oldest one makes way.
	btCollisionAlgorithm* kept(const btCollisionObjectWrapper& a, const btCollisionObjectWrapper& b, int type_a, int type_b)
	{
		for (uint32_t i = 0; i < _count; ++i)
			if (_kept[i].type_a == type_a && _kept[i].type_b == type_b)
				return _kept[i].algorithm;
		btCollisionAlgorithm* algorithm = dispatcher().findAlgorithm(&a, &b, &_manifold, BT_CLOSEST_POINT_ALGORITHMS);
		if (!algorithm)
			return nullptr;
		if (_count == KEPT) {
			release(_kept[0].algorithm);
			std::move(_kept + 1, _kept + KEPT, _kept);
			--_count;
		}
		_kept[_count++] = {type_a, type_b, algorithm};
		return algorithm;
	}
	// The bodies and thresholds the dispatcher gives a new manifold of the two
	// (the first object is the query's, the same for most tests).
	void lend_manifold(const btCollisionObject* a, const btCollisionObject* b)
	{
		const bool relative = dispatcher().getDispatcherFlags() & btCollisionDispatcher::CD_USE_RELATIVE_CONTACT_BREAKING_THRESHOLD;
		if (a != _last_a) {
			_last_a = a;
			_threshold_a = a->getCollisionShape()->getContactBreakingThreshold(gContactBreakingThreshold);
		}
		_manifold.setBodies(a, b);
		_manifold.setContactBreakingThreshold(
		    relative ? btMin(_threshold_a, b->getCollisionShape()->getContactBreakingThreshold(gContactBreakingThreshold))
		             : gContactBreakingThreshold);
		_manifold.setContactProcessingThreshold(btMin(a->getContactProcessingThreshold(), b->getContactProcessingThreshold()));
	}

	detail::SceneWorld& _world;
	btPersistentManifold _manifold;
	const btCollisionObject* _last_a = nullptr;
	btScalar _threshold_a = 0;
	Kept _kept[KEPT];
	uint32_t _count = 0;
};

// The library's sweep of a convex against one shape: the nearest hit.
class SweepResult final : public btCollisionWorld::ConvexResultCallback {
public:
	btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool) override
	{
		if (r.m_hitFraction <= m_closestHitFraction) {
			m_closestHitFraction = r.m_hitFraction;
			normal = r.m_hitNormalLocal;
			point = r.m_hitPointLocal;
			face = r.m_localShapeInfo && r.m_localShapeInfo->m_triangleIndex >= 0 ? uint32_t(r.m_localShapeInfo->m_triangleIndex) : 0;
		}
		return m_closestHitFraction;
	}
	btVector3 normal;
	btVector3 point;
	uint32_t face = 0;
};

bool is_mesh(const Shape& s)
{
	GeometryType::Enum t = s.get_geometry_type();
	return t == GeometryType::TRIANGLE_MESH || t == GeometryType::HEIGHT_FIELD;
}

// A query shape swept from `from` along dir by distance against one shape.
struct Sweep {
	btConvexShape& cast;
	btTransform from;
	btVector3 dir;
	btScalar distance;
	bool report_initial_overlap;
	btCollisionObject cast_object;
	OverlapTests& tests;

	bool against(Shape& shape, Found& found)
	{
		RigidActor& actor = shape.get_actor();
		btTransform world_tm = detail::shape_world_transform(shape);
		btCollisionObjectWrapper other(nullptr, &shape.bullet_shape(), &actor.body(), world_tm, -1, int(shape.child_index()));
		btCollisionObjectWrapper start(nullptr, &cast, &cast_object, from, -1, -1);
		// Shapes overlapped at the start block the sweep at once, or are
		// passed over: a sweep from inside cannot tell where it comes out.
		if (tests.overlap(start, other, btScalar(-1e-4f))) {
			if (!report_initial_overlap)
				return false;
			found = {&shape, 0, from.getOrigin(), -dir, 0, true};
			return true;
		}
		btTransform to(from.getBasis(), from.getOrigin() + dir * distance);
		SweepResult result;
		btCollisionWorld::objectQuerySingleInternal(&cast, from, to, &other, result, 0);
		if (!result.hasHit())
			return false;
		btVector3 normal = result.normal;
		if (normal.dot(dir) > 0)
			normal = -normal;
		found = {&shape, result.m_closestHitFraction * distance, result.point, normal.normalized(),
		         is_mesh(shape) ? result.face : 0, false};
		return true;
	}
};

}  // namespace scene_query_internal

using namespace scene_query_internal;

bool Scene::raycast_single(const Vec3& origin, const Vec3& unit_dir, float distance, SceneQueryFlags output_flags,
                           RaycastHit& hit, const SceneQueryFilterData& filter_data,
                           SceneQueryFilterCallback* filter_callback) const
{
	btVector3 dir;
	if (!query_direction(origin, unit_dir, distance, "Scene::raycast_single", dir))
		return false;
	_world->settle();
	Filter filter{filter_data, filter_callback, SceneQueryHitType::BLOCK};
	btScalar max_t = distance;
	Found best{};
	bool found = false;
	detail::Ray ray(bt(origin), dir, max_t);
	walk_ray(_world->broadphase(), ray, max_t, btVector3(0, 0, 0), btVector3(0, 0, 0), [&](RigidActor& actor) {
		if (!filter.takes(actor))
			return true;
		for (uint32_t i = 0; i < actor.get_nb_shapes(); ++i) {
			Shape& shape = *actor.shape_at(i);
			if (filter.verdict(shape) != SceneQueryHitType::BLOCK)
				continue;
			detail::ShapeRayHit h;
			if (detail::ray_geometry(shape.get_geometry(), detail::shape_world_transform(shape), detail::Ray(ray.from, dir, max_t), h) &&
			    (!found || h.t < best.t)) {
				best = {&shape, h.t, ray.from + dir * h.t, h.normal, h.face_index, false};
				found = true;
				max_t = h.t;
			}
		}
		return true;
	});
	if (found)
		write_hit(hit, best, output_flags, SceneQueryFlag::BLOCKING_HIT);
	return found;
}

bool Scene::raycast_any(const Vec3& origin, const Vec3& unit_dir, float distance, SceneQueryHit& hit,
                        const SceneQueryFilterData& filter_data, SceneQueryFilterCallback* filter_callback) const
{
	btVector3 dir;
	if (!query_direction(origin, unit_dir, distance, "Scene::raycast_any", dir))
		return false;
	_world->settle();
	Filter filter{filter_data, filter_callback, SceneQueryHitType::BLOCK};
	btScalar max_t = distance;
	detail::Ray ray(bt(origin), dir, max_t);
	bool found = false;
	walk_ray(_world->broadphase(), ray, max_t, btVector3(0, 0, 0), btVector3(0, 0, 0), [&](RigidActor& actor) {
		if (!filter.takes(actor))
			return true;
		for (uint32_t i = 0; i < actor.get_nb_shapes(); ++i) {
			Shape& shape = *actor.shape_at(i);
			if (filter.verdict(shape) != SceneQueryHitType::BLOCK)
				continue;
			detail::ShapeRayHit h;
			if (detail::ray_geometry(shape.get_geometry(), detail::shape_world_transform(shape), ray, h)) {
				hit = SceneQueryHit();
				hit.shape = &shape;
				hit.actor = &actor;
				hit.face_index = h.face_index;
				hit.flags = SceneQueryFlag::BLOCKING_HIT;
				found = true;
				return false;
			}
		}
		return true;
	});
	return found;
}

int32_t Scene::raycast_multiple(const Vec3& origin, const Vec3& unit_dir, float distance, SceneQueryFlags output_flags,
                                RaycastHit* hits, uint32_t hit_buffer_size, bool& blocking_hit,
                                const SceneQueryFilterData& filter_data, SceneQueryFilterCallback* filter_callback) const
{
	blocking_hit = false;
	btVector3 dir;
	if (!query_direction(origin, unit_dir, distance, "Scene::raycast_multiple", dir))
		return 0;
	if (!hits && hit_buffer_size) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Scene::raycast_multiple: no hit buffer");
		return 0;
	}
	_world->settle();
	Filter filter{filter_data, filter_callback, SceneQueryHitType::TOUCH};
	btScalar max_t = distance;
	detail::Ray ray(bt(origin), dir, max_t);
	Collected collected;
	walk_ray(_world->broadphase(), ray, max_t, btVector3(0, 0, 0), btVector3(0, 0, 0), [&](RigidActor& actor) {
		if (!filter.takes(actor))
			return true;
		for (uint32_t i = 0; i < actor.get_nb_shapes(); ++i) {
			Shape& shape = *actor.shape_at(i);
			SceneQueryHitType::Enum type = filter.verdict(shape);
			if (type == SceneQueryHitType::NONE)
				continue;
			detail::ShapeRayHit h;
			if (!detail::ray_geometry(shape.get_geometry(), detail::shape_world_transform(shape), detail::Ray(ray.from, dir, max_t), h))
				continue;
			Found f{&shape, h.t, ray.from + dir * h.t, h.normal, h.face_index, false};
			if (type == SceneQueryHitType::BLOCK) {
				collected.block(f);
				max_t = collected.block_t(max_t);
			} else {
				collected.touch(f);
			}
		}
		return true;
	});
	return collected.write(hits, hit_buffer_size, blocking_hit, output_flags);
}

namespace scene_query_internal {

// The sweep's set-up shared by the single and multiple forms; false when the
// arguments are refused.
bool sweep_setup(const Geometry& geometry, const Transform& pose, const Vec3& unit_dir, float distance, const char* who,
                 QueryShape& cast, btVector3& dir)
{
	if (!pose.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "%s: the pose is not valid", who);
		return false;
	}
	if (!cast.make(geometry, who))
		return false;
	return query_direction(pose.p, unit_dir, distance, who, dir);
}

// Walks the shapes the swept shape may meet, handing each to visit(shape, type).
template <class Visit>
void walk_sweep(detail::SceneWorld& world, Sweep& sweep, const Filter& filter, const btScalar& max_t, Visit&& visit)
{
	btVector3 lo, hi;
	sweep.cast.getAabb(btTransform(sweep.from.getBasis()), lo, hi);
	detail::Ray ray(sweep.from.getOrigin(), sweep.dir, max_t);
	walk_ray(world.broadphase(), ray, max_t, lo, hi, [&](RigidActor& actor) {
		if (!filter.takes(actor))
			return true;
		for (uint32_t i = 0; i < actor.get_nb_shapes(); ++i) {
			Shape& shape = *actor.shape_at(i);
			SceneQueryHitType::Enum type = filter.verdict(shape);
			if (type != SceneQueryHitType::NONE)
				visit(shape, type);
		}
		return true;
	});
}

}  // namespace scene_query_internal

bool Scene::sweep_single(const Geometry& geometry, const Transform& pose, const Vec3& unit_dir, float distance,
                         SceneQueryFlags output_flags, SweepHit& hit, const SceneQueryFilterData& filter_data,
                         SceneQueryFilterCallback* filter_callback) const
{
	QueryShape cast;
	btVector3 dir;
	if (!sweep_setup(geometry, pose, unit_dir, distance, "Scene::sweep_single", cast, dir))
		return false;
	_world->settle();
	std::lock_guard<std::mutex> library(detail::library_lock());
	Filter filter{filter_data, filter_callback, SceneQueryHitType::BLOCK};
	OverlapTests tests(*_world);
	Sweep sweep{cast.shape(), bt(pose), dir, distance, (output_flags & SceneQueryFlag::INITIAL_OVERLAP) != 0, {}, tests};
	sweep.cast_object.setCollisionShape(&cast.shape());
	sweep.cast_object.setWorldTransform(sweep.from);
	btScalar max_t = distance;
	Found best{};
	bool found = false;
	walk_sweep(*_world, sweep, filter, max_t, [&](Shape& shape, SceneQueryHitType::Enum type) {
		Found f;
		if (type != SceneQueryHitType::BLOCK || !sweep.against(shape, f) || (found && f.t >= best.t))
			return;
		best = f;
		found = true;
		max_t = f.t;
	});
	if (found)
		write_hit(hit, best, output_flags, SceneQueryFlag::BLOCKING_HIT);
	return found;
}

int32_t Scene::sweep_multiple(const Geometry& geometry, const Transform& pose, const Vec3& unit_dir, float distance,
                              SceneQueryFlags output_flags, SweepHit* hits, uint32_t hit_buffer_size, bool& blocking_hit,
                              const SceneQueryFilterData& filter_data, SceneQueryFilterCallback* filter_callback) const
{
	blocking_hit = false;
	QueryShape cast;
	btVector3 dir;
	if (!sweep_setup(geometry, pose, unit_dir, distance, "Scene::sweep_multiple", cast, dir))
		return 0;
	if (!hits && hit_buffer_size) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Scene::sweep_multiple: no hit buffer");
		return 0;
	}
	_world->settle();
	std::lock_guard<std::mutex> library(detail::library_lock());
	Filter filter{filter_data, filter_callback, SceneQueryHitType::TOUCH};
	OverlapTests tests(*_world);
	Sweep sweep{cast.shape(), bt(pose), dir, distance, (output_flags & SceneQueryFlag::INITIAL_OVERLAP) != 0, {}, tests};
	sweep.cast_object.setCollisionShape(&cast.shape());
	sweep.cast_object.setWorldTransform(sweep.from);
	const bool keep_initial = output_flags & SceneQueryFlag::INITIAL_OVERLAP_KEEP;
	btScalar max_t = distance;
	Collected collected;
	walk_sweep(*_world, sweep, filter, max_t, [&](Shape& shape, SceneQueryHitType::Enum type) {
		Found f;
		if (!sweep.against(shape, f))
			return;
		if (type == SceneQueryHitType::BLOCK && !(f.initial_overlap && keep_initial)) {
			collected.block(f);
			max_t = collected.block_t(max_t);
		} else {
			collected.touch(f);
		}
	});
	return collected.write(hits, hit_buffer_size, blocking_hit, output_flags);
}

int32_t Scene::overlap_multiple(const Geometry& geometry, const Transform& pose, Shape** hits, uint32_t hit_buffer_size,
                                const SceneQueryFilterData& filter_data, SceneQueryFilterCallback* filter_callback) const
{
	QueryShape query;
	if (!pose.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Scene::overlap_multiple: the pose is not valid");
		return 0;
	}
	if (!query.make(geometry, "Scene::overlap_multiple"))
		return 0;
	if (!hits && hit_buffer_size) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Scene::overlap_multiple: no hit buffer");
		return 0;
	}
	_world->settle();
	std::lock_guard<std::mutex> library(detail::library_lock());
	Filter filter{filter_data, filter_callback, SceneQueryHitType::TOUCH};
	btTransform tm = bt(pose);
	btCollisionObject object;
	object.setCollisionShape(&query.shape());
	object.setWorldTransform(tm);
	btCollisionObjectWrapper wrapper(nullptr, &query.shape(), &object, tm, -1, -1);
	OverlapTests tests(*_world);
	btVector3 lo, hi;
	query.shape().getAabb(tm, lo, hi);
	uint32_t n = 0;
	bool overflow = false;
	walk_box(_world->broadphase(), lo, hi, [&](RigidActor& actor) {
		if (!filter.takes(actor))
			return true;
		for (uint32_t i = 0; i < actor.get_nb_shapes(); ++i) {
			Shape& shape = *actor.shape_at(i);
			btTransform world_tm = detail::shape_world_transform(shape);
			btVector3 shape_lo, shape_hi;
			shape.bullet_shape().getAabb(world_tm, shape_lo, shape_hi);
			if (!TestAabbAgainstAabb2(lo, hi, shape_lo, shape_hi) || filter.verdict(shape) == SceneQueryHitType::NONE)
				continue;
			btCollisionObjectWrapper other(nullptr, &shape.bullet_shape(), &actor.body(), world_tm, -1, int(shape.child_index()));
			if (!tests.overlap(wrapper, other))
				continue;
			if (n < hit_buffer_size)
				hits[n++] = &shape;
			else
				overflow = true;
		}
		return true;
	});
	return overflow ? -1 : int32_t(n);
}

}  // namespace platform::physics

namespace platform::physics::shape_ext {

uint32_t raycast(const Shape& shape, const Vec3& origin, const Vec3& unit_dir, float max_distance,
                 SceneQueryFlags output_flags, uint32_t max_hits, RaycastHit* hits, bool, const Transform* shape_pose)
{
	using namespace scene_query_internal;
	btVector3 dir;
	if (!query_direction(origin, unit_dir, max_distance, "shape_ext::raycast", dir))
		return 0;
	if (shape_pose && !shape_pose->is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "shape_ext::raycast: the shape pose is not valid");
		return 0;
	}
	if (max_hits == 0 || !hits)
		return 0;
	if (Scene* scene = shape.get_actor().get_scene())
		scene->world().settle();
	btTransform world_tm = shape_pose ? bt(*shape_pose) : detail::shape_world_transform(shape);
	detail::ShapeRayHit h;
	if (!detail::ray_geometry(shape.get_geometry(), world_tm, detail::Ray(bt(origin), dir, max_distance), h))
		return 0;
	Found f{const_cast<Shape*>(&shape), h.t, bt(origin) + dir * h.t, h.normal, h.face_index, false};
	write_hit(hits[0], f, output_flags, SceneQueryFlag::BLOCKING_HIT);
	return 1;
}

}  // namespace platform::physics::shape_ext

/*
 * Drives a simulation step from request to reports, around a world object that holds the actors
 * and the report lists. simulate only records the step, check_results gets it run, and
 * fetch_results ends it, delivers the reports and then replays the writes kept meanwhile. Those
 * writes sit in a linked list in call order; a setter that can be kept offers itself to
 * defer_write first and returns if it was taken. The _simulating flag spans the time from simulate
 * to the end of the step and must be cleared before the list is replayed.
 */
#include "platform/physics/scene.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/constraint.h"
#include "platform/physics/deferred.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene_world.h"
#include "platform/physics/simulation_event.h"

#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <cmath>

namespace platform::physics {

bool SceneDesc::is_valid() const
{
	return filter_shader && cpu_dispatcher && gravity.is_finite() && tolerances_scale.is_valid() &&
	       (filter_shader_data_size == 0 || filter_shader_data);
}

Scene::Scene(Physics& physics, const SceneDesc& desc)
    : _physics(physics), _flags(desc.flags), _gravity(desc.gravity), _dispatcher(desc.cpu_dispatcher),
      _shader(desc.filter_shader), _filter_callback(desc.filter_callback),
      _event_callback(desc.simulation_event_callback)
{
	user_data = desc.user_data;
	if (desc.filter_shader_data_size) {
		// The scene keeps its own copy, so the descriptor's buffer need not outlive the
		// constructor. The size is set only once the copy exists, which keeps pointer and size in
		// agreement.
		_shader_data = detail::allocate(desc.filter_shader_data_size, "Scene filter shader data");
		if (_shader_data) {
			memcpy(_shader_data, desc.filter_shader_data, desc.filter_shader_data_size);
			_shader_data_size = desc.filter_shader_data_size;
		}
	}
	_visualization[VisualizationParameter::SCALE] = 0;
	_world = detail::make<detail::SceneWorld>("SceneWorld", *this, _gravity);
}

Scene::~Scene()
{
	// The world goes first, so the shader data is still there while it is torn down.
	detail::destroy(_world);
	detail::deallocate(_shader_data);
}

void Scene::release()
{
	// A step that was only recorded is started here and waited for like one already running. The
	// kept writes are then applied as after a fetch, so an actor whose adding was kept is in the
	// scene before the actors are released below.
	if (_simulating) {
		if (!_world->step_started())
			_world->start_step(_step_dt);
		_world->wait_step(true);
		_world->end_step();
		_simulating = false;
		apply_deferred();
	}
	// Reports of the actors leaving with the scene go nowhere.
	_event_callback = nullptr;
	// The list shrinks as actors are released, so its end is read afresh each time. An actor's
	// release must take it off this list, or the loop would not finish.
	while (!_world->actors().empty())
		_world->actors().back()->release();
	_world->contacts().free();
	_world->points().free();
	_world->triggers().free();
	_world->woken().free();
	_world->slept().free();
	_physics.forget(this);
	detail::destroy(this);
}

void Scene::set_simulation_event_callback(SimulationEventCallback* callback)
{
	// When the write is kept, this same call is made again after the reports, so the step in
	// flight still reports to the old callback.
	if (detail::defer_write(this, [this, callback] { set_simulation_event_callback(callback); }))
		return;
	_event_callback = callback;
}

void Scene::defer(detail::Deferred* write)
{
	// Appended at the tail, so that writes are replayed in the order they were made. The list owns
	// the write from here on; apply_deferred destroys it.
	if (_deferred_tail)
		_deferred_tail->next = write;
	else
		_deferred_head = write;
	_deferred_tail = write;
}

void Scene::apply_deferred()
{
	while (detail::Deferred* d = _deferred_head) {
		// Unlinked before it is applied, so a write that adds another finds the list in order; the
		// loop then picks up the new one too.
		_deferred_head = d->next;
		if (!_deferred_head)
			_deferred_tail = nullptr;
		d->apply();
		detail::destroy(d);
	}
}

void Scene::add_actor(Actor& actor)
{
	if (detail::defer_write(this, [this, &actor] { add_actor(actor); }))
		return;
	// The cast is unchecked: an actor passed in must be a RigidActor.
	auto& a = static_cast<RigidActor&>(actor);
	if (a._scene == this)
		return;
	if (a._scene) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_OPERATION, "Scene::add_actor: the actor is in another scene");
		return;
	}
	// Set before the calls below, which then find the actor already belonging to this scene.
	a._scene = this;
	_world->add(a);
	a.apply_actor_flags();
	a.refresh_response();
	a.refresh_constraints();
}

void Scene::remove_actor(Actor& actor, bool wake_on_lost_touch)
{
	if (detail::defer_write(this, [this, &actor, wake_on_lost_touch] { remove_actor(actor, wake_on_lost_touch); }))
		return;
	auto& a = static_cast<RigidActor&>(actor);
	if (a._scene != this) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_OPERATION, "Scene::remove_actor: the actor is not in this scene");
		return;
	}
	// The reverse of adding: the world lets go while the actor still names its scene, and the
	// refreshes run once it names none.
	_world->remove(a, wake_on_lost_touch);
	a._scene = nullptr;
	a.refresh_response();
	a.refresh_constraints();
}

uint32_t Scene::get_nb_actors(ActorTypeSelectionFlags types) const
{
	uint32_t n = 0;
	for (RigidActor* a : _world->actors())
		if (types & (a->is_dynamic_body() ? ActorTypeSelectionFlag::RIGID_DYNAMIC : ActorTypeSelectionFlag::RIGID_STATIC))
			++n;
	return n;
}

uint32_t Scene::get_actors(ActorTypeSelectionFlags types, Actor** buffer, uint32_t buffer_size, uint32_t start) const
{
	uint32_t n = 0, seen = 0;
	for (RigidActor* a : _world->actors()) {
		if (!(types & (a->is_dynamic_body() ? ActorTypeSelectionFlag::RIGID_DYNAMIC : ActorTypeSelectionFlag::RIGID_STATIC)))
			continue;
		// start counts matching actors only. With ten matches, start 2 and room for 3, the third
		// to fifth are returned; a start past the last match returns 0.
		if (seen++ < start)
			continue;
		if (n == buffer_size)
			break;
		buffer[n++] = a;
	}
	return n;
}

void Scene::simulate(float dt, Task*, void*, uint32_t, bool)
{
	if (!std::isfinite(dt) || dt <= 0) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Scene::simulate: %g is not a time step", dt);
		return;
	}
	if (_simulating) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_OPERATION, "Scene::simulate: the last step's results were not fetched");
		return;
	}
	// Nothing moves yet: the step length waits here until check_results or release gets the step
	// going.
	_simulating = true;
	_step_dt = dt;
	_world->take_draw_parameters(_visualization);
}

bool Scene::check_results(bool block)
{
	if (!_simulating)
		return false;
	// The first polling call hands the step to a worker, and later ones only ask whether it is
	// done. A blocking call after a poll finds the step started and waits for it instead of
	// running it a second time.
	if (!_world->step_started()) {
		if (block)
			_world->run_step_here(_step_dt);
		else
			_world->start_step(_step_dt);
	}
	return _world->wait_step(block);
}

bool Scene::fetch_results(bool block, uint32_t* error_state)
{
	// Cleared ahead of the early return, so the caller reads 0 even when no results are ready.
	if (error_state)
		*error_state = 0;
	if (!check_results(block))
		return false;
	_world->end_step();
	// Cleared before the reports and the kept writes: a replayed write goes through the same
	// defer_write test and would be kept again if the step still counted as in flight.
	_simulating = false;
	++_timestamp;
	_world->publish_drawing();
	deliver_reports();
	apply_deferred();
	return true;
}

void Scene::deliver_reports()
{
	detail::SceneWorld& w = *_world;
	// Taken out first: whatever the callback does reports into fresh lists.
	detail::KitArray<detail::ContactEntry> contacts;
	detail::KitArray<ContactPairPoint> points;
	detail::KitArray<TriggerPair> triggers;
	detail::KitArray<Actor*> woken, slept;
	contacts.swap(w.contacts());
	points.swap(w.points());
	triggers.swap(w.triggers());
	woken.swap(w.woken());
	slept.swap(w.slept());
	// Constraints that broke leave the world now; the callback hears of them.
	detail::KitArray<ConstraintInfo> breaks;
	// Comes before the test for a callback, so constraints break even when nobody listens.
	// break_now has to take the constraint off this list for the loop to end.
	while (!w.broken().empty()) {
		Constraint* c = w.broken().back();
		c->break_now();
		breaks.push_back({c, c, c->get_concrete_type()});
	}
	// Read once, so a callback that replaces itself while reports are being delivered still gets
	// the rest of this step's.
	SimulationEventCallback* cb = _event_callback;
	if (!cb)
		return;
	if (!breaks.empty())
		cb->on_constraint_break(breaks.begin(), breaks.size());
	if (!woken.empty())
		cb->on_wake(woken.begin(), woken.size());
	if (!slept.empty())
		cb->on_sleep(slept.begin(), slept.size());
	detail::KitSmallArray<ContactPair, 4> pairs;
	for (uint32_t i = 0; i < contacts.size();) {
		// Entries of one group must lie next to each other, as a change of group ends the run.
		// Groups 7, 7, 9 make two calls, the first with two pairs and the second with one.
		const detail::ContactEntry& first = contacts[i];
		ContactPairHeader header{{first.actors[0], first.actors[1]}, first.header_flags};
		pairs.clear();
		for (; i < contacts.size() && contacts[i].group == first.group; ++i) {
			const detail::ContactEntry& e = contacts[i];
			ContactPair p;
			p.shapes[0] = e.shapes[0];
			p.shapes[1] = e.shapes[1];
			// first_point is an index into the points taken out together with these contacts. The
			// pointer holds only during the callback, since the list is emptied afterwards; a
			// callback that needs the points later must copy them.
			p.points = e.point_count ? points.begin() + e.first_point : nullptr;
			p.contact_count = uint16_t(e.point_count);
			p.flags = e.flags;
			p.events = e.events;
			pairs.push_back(p);
		}
		cb->on_contact(header, pairs.begin(), pairs.size());
	}
	if (!triggers.empty())
		cb->on_trigger(triggers.begin(), triggers.size());
	// The lists go back, emptied, for the next step to fill without growing
	// them anew, unless the callback's doings already started new ones.
	const auto give_back = [](auto& taken, auto& list) {
		taken.clear();
		if (list.empty())
			list.swap(taken);
	};
	give_back(contacts, w.contacts());
	give_back(points, w.points());
	give_back(triggers, w.triggers());
	give_back(woken, w.woken());
	give_back(slept, w.slept());
}

void Scene::set_gravity(const Vec3& gravity)
{
	// Tested before the write can be kept, so a bad value is reported at the call itself and never
	// enters the list.
	if (!gravity.is_finite()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Scene::set_gravity: not an acceleration");
		return;
	}
	if (detail::defer_write(this, [this, gravity] { set_gravity(gravity); }))
		return;
	_gravity = gravity;
	_world->dynamics().setGravity(detail::bt(gravity));
	// The library gives the new gravity only to bodies awake now.
	for (RigidActor* a : _world->actors())
		a->apply_actor_flags();
}

bool Scene::set_visualization_parameter(VisualizationParameter::Enum parameter, float value)
{
	if (parameter >= VisualizationParameter::NUM_VALUES || !std::isfinite(value)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Scene::set_visualization_parameter: %u, %g", parameter, value);
		return false;
	}
	// Not kept for later like the other writes: the new value can be read back at once, even
	// during a step.
	_visualization[parameter] = value;
	return true;
}

const RenderBuffer& Scene::get_render_buffer() const { return _world->render_buffer(); }

float Scene::get_visualization_parameter(VisualizationParameter::Enum parameter) const
{
	// An unknown parameter reads as 0, the value each one starts with.
	return parameter < VisualizationParameter::NUM_VALUES ? _visualization[parameter] : 0.0f;
}

uint32_t ContactPair::extract_contacts(ContactPairPoint* buffer, uint32_t capacity) const
{
	// With 6 contacts and room for 4, the first 4 are copied and 4 is returned. A pair without
	// contacts has null points, which are then not read.
	uint32_t n = contact_count < capacity ? contact_count : capacity;
	for (uint32_t i = 0; i < n; ++i)
		buffer[i] = points[i];
	return n;
}

FilterFlags default_simulation_filter_shader(FilterObjectAttributes attributes0, FilterData, FilterObjectAttributes attributes1,
                                             FilterData, PairFlags& pair_flags, const void*, uint32_t)
{
	// One trigger is enough to make the pair report its touches beginning and ending without being
	// resolved. Other pairs are resolved and ask for no touch reports; the filter data and the
	// shader's constant block play no part.
	if (filter_object_is_trigger(attributes0) || filter_object_is_trigger(attributes1))
		pair_flags = PairFlag::NOTIFY_TOUCH_FOUND | PairFlag::NOTIFY_TOUCH_LOST;
	else
		pair_flags = PairFlag::RESOLVE_CONTACTS;
	return FilterFlag::DEFAULT;
}

}  // namespace platform::physics

/*
 * Reads a compiled physics scene straight from its bytes, without unpacking it or keeping any
 * state of its own. A query on a blob goes through header(), which tests the size, copies the last
 * 128 bytes out and checks the offsets and counts in them; table entries are then copied out by
 * index. check() applies the same tests to raw bytes, adds the per-actor joint lists, and reports
 * a failure as text instead of asserting. Failed assertions may return, so the accessors that take
 * an index test the condition again and fall back to a neutral value. InitialShapeState joins the
 * sorted shape table with the shape overrides, and Instance forwards to the blob accessors once it
 * is known to be instantiated.
 */
#include "engine/physics/physics_scene_data.h"

#include "engine/physics/physics_properties.h"
#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

namespace physics_scene_data_internal {

// Entries are copied out: the tables sit at any offset inside the blob.
template <class T>
T entry_at(const char* data, uint64_t offset)
{
	// T has to be a plain struct that survives a bytewise copy, and the caller must already have
	// proved that offset + sizeof(T) stays within the data: nothing is tested here.
	T t;
	memcpy(static_cast<void*>(&t), data + offset, sizeof(T));
	return t;
}

// Needs size >= sizeof(Header), so check_size() has to pass first; with a smaller size the
// unsigned subtraction would wrap to a huge offset.
physics_scene_data::Header read_header(const char* data, size_t size)
{
	return entry_at<physics_scene_data::Header>(data, size - sizeof(physics_scene_data::Header));
}

// The sums are taken in 64 bits: offsets and sizes near 2^32 must not wrap
// back inside the blob.
const char* check_header(const physics_scene_data::Header& h, uint64_t size)
{
	using namespace physics_scene_data;
	// The marker is tested before any offset, so bytes that are no scene blob at all are reported
	// as such and not as a bad offset.
	if (h.marker != Header::MARKER)
		return "header.marker == Header::MARKER";
	// Both collections end strictly before the blob does: the header follows.
	struct Part {
		uint32_t offset, part_size;
		const char* texts[3];
	};
	const Part parts[] = {
	    {h.shared_resources_offset,
	     h.shared_resources_size,
	     {"header.shared_resources_offset < compiled.size()", "header.shared_resources_size > 0",
	      "header.shared_resources_offset + header.shared_resources_size < compiled.size()"}},
	    {h.scene_objects_offset,
	     h.scene_objects_size,
	     {"header.scene_objects_offset < compiled.size()", "header.scene_objects_size > 0",
	      "header.scene_objects_offset + header.scene_objects_size < compiled.size()"}},
	};
	for (const Part& p : parts) {
		if (p.offset >= size)
			return p.texts[0];
		// Neither collection may be empty, while the tables further down may have a count of zero.
		if (p.part_size == 0)
			return p.texts[1];
		// With a blob of 4096 bytes, offset 100 and part_size 4294967280, a 32-bit sum would wrap
		// to 84 and pass; in 64 bits it is 4294967380 and fails.
		if (uint64_t(p.offset) + p.part_size >= size)
			return p.texts[2];
	}
	struct Table {
		uint32_t offset, count;
		// Kept in 64 bits so that count * entry below is a 64-bit product; with two 32-bit
		// operands a large count could wrap to a small table.
		uint64_t entry;
		const char* offset_text;
		const char* end_text;
	};
	const Table tables[] = {
	    {h.actor_lookup_table_offset, h.actor_count, sizeof(ActorLookupTableEntry),
	     "header.actor_lookup_table_offset < compiled.size()",
	     "header.actor_lookup_table_offset + header.actor_count * sizeof(ActorLookupTableEntry) <= compiled.size()"},
	    {h.free_joint_lookup_table_offset, h.free_joint_count, sizeof(FreeJointLookupTableEntry),
	     "header.free_joint_lookup_table_offset < compiled.size()",
	     "header.free_joint_lookup_table_offset + header.free_joint_count * sizeof(FreeJointLookupTableEntry) <= "
	     "compiled.size()"},
	    {h.initial_shape_state_table_offset, h.initial_shape_state_count, sizeof(InitialShapeStateTableEntry),
	     "header.initial_shape_state_table_offset < compiled.size()",
	     "header.initial_shape_state_table_offset + header.initial_shape_state_count * "
	     "sizeof(InitialShapeStateTableEntry) <= compiled.size()"},
	    {h.shape_override_table_offset, h.shape_override_count, sizeof(OverrideTableEntry),
	     "header.shape_override_table_offset < compiled.size()",
	     "header.shape_override_table_offset + header.shape_override_count * sizeof(OverrideTableEntry) <= "
	     "compiled.size()"},
	    {h.material_override_table_offset, h.material_override_count, sizeof(OverrideTableEntry),
	     "header.material_override_table_offset < compiled.size()",
	     "header.material_override_table_offset + header.material_override_count * sizeof(OverrideTableEntry) <= "
	     "compiled.size()"},
	};
	for (const Table& t : tables) {
		// Applies to empty tables too: a table with count 0 still needs an offset below the blob's
		// size, and 0 will do.
		if (t.offset >= size)
			return t.offset_text;
		// Unlike a collection, a table may end exactly at the blob's size. Three actors at offset
		// 1000 take 3 * 72 = 216 bytes and end at 1216, so the blob must hold at least 1216 bytes.
		if (t.offset + t.count * t.entry > size)
			return t.end_text;
	}
	return nullptr;
}

// Has to pass before read_header() is called. Null means there is room for a header, and says
// nothing yet about its contents.
const char* check_size(size_t size)
{
	if (size == 0)
		return "!compiled.empty()";
	if (size < sizeof(physics_scene_data::Header))
		return "compiled.size() >= sizeof(Header)";
	return nullptr;
}

// Every per-actor accessor comes through here. The header is copied and checked again on each
// call, which is what makes the table offset usable without further tests; callers that need
// several fields of one actor do better to keep the returned entry.
physics_scene_data::ActorLookupTableEntry actor_entry(const Array<char>& blob, unsigned i)
{
	const physics_scene_data::Header h = physics_scene_data::header(blob);
	const bool in_range = i < h.actor_count;
	KV_ASSERT_TEXT(in_range, "actor_index < h.actor_count", "Actor index %u of %u", i, h.actor_count);
	// If the assertion returns, the caller gets a value-initialized entry: its flags are 0, so the
	// actor reads as disabled, and its free_joint_count is 0, so no list offset is followed.
	if (!in_range)
		return physics_scene_data::ActorLookupTableEntry{};
	return entry_at<physics_scene_data::ActorLookupTableEntry>(
	    blob.begin(), h.actor_lookup_table_offset + uint64_t(i) * sizeof(physics_scene_data::ActorLookupTableEntry));
}

physics_scene_data::FreeJointLookupTableEntry free_joint_entry(const Array<char>& blob, unsigned j)
{
	const physics_scene_data::Header h = physics_scene_data::header(blob);
	const bool in_range = j < h.free_joint_count;
	KV_ASSERT_TEXT(in_range, "free_joint_index < h.free_joint_count", "Free joint index %u of %u", j,
	               h.free_joint_count);
	// The fallback is an identity pose with object index 0xFFFFFFFF rather than zeroes, because 0
	// could be a real object and a zero matrix is no usable pose.
	if (!in_range)
		return physics_scene_data::FreeJointLookupTableEntry{matrix4x4_identity(), 0xFFFFFFFFu};
	return entry_at<physics_scene_data::FreeJointLookupTableEntry>(
	    blob.begin(),
	    h.free_joint_lookup_table_offset + uint64_t(j) * sizeof(physics_scene_data::FreeJointLookupTableEntry));
}

// The free-joint list of an actor entry lies inside the bytes and names free
// joints of the table.
const char* check_free_joint_list(const physics_scene_data::ActorLookupTableEntry& e, const char* data,
                                  uint64_t size, uint32_t free_joint_count)
{
	// An empty list is accepted whatever its offset holds, since that offset is then never read.
	if (e.free_joint_count == 0)
		return nullptr;
	// The bounds come before the loop because the loop reads every entry. Three joints at offset
	// 200 use bytes 200 to 211, so the size must be at least 212.
	if (e.free_joint_indices_offset >= size ||
	    e.free_joint_indices_offset + uint64_t(e.free_joint_count) * 4 > size)
		return "entry.free_joint_indices_offset + entry.free_joint_count * 4 <= compiled.size()";
	for (uint32_t j = 0; j < e.free_joint_count; ++j)
		if (entry_at<uint32_t>(data, e.free_joint_indices_offset + uint64_t(j) * 4) >= free_joint_count)
			return "free_joint_index < header.free_joint_count";
	return nullptr;
}

}  // namespace physics_scene_data_internal


namespace physics_scene_data {

using namespace physics_scene_data_internal;

// The order matters: the size makes the header readable, the header makes the actor table
// readable, and the table entries give the lists to walk. The first failure ends the check. The
// time grows with the number of actors plus the length of all their lists.
const char* check(const char* data, size_t size)
{
	if (const char* e = check_size(size))
		return e;
	const Header h = read_header(data, size);
	if (const char* e = check_header(h, size))
		return e;
	for (uint32_t i = 0; i < h.actor_count; ++i) {
		const ActorLookupTableEntry e =
		    entry_at<ActorLookupTableEntry>(data, h.actor_lookup_table_offset + uint64_t(i) * sizeof(ActorLookupTableEntry));
		if (const char* error = check_free_joint_list(e, data, size, h.free_joint_count))
			return error;
	}
	return nullptr;
}

// Joint lists are left out here to keep the cost fixed, however many actors there are;
// actor_free_joint_index() checks the list it is about to read.
Header header(const Array<char>& blob)
{
	const char* error = check_size(blob.size());
	Header h;
	if (!error) {
		h = read_header(blob.begin(), blob.size());
		error = check_header(h, blob.size());
	}
	KV_ASSERT_TEXT(error == nullptr, error ? error : "", "Broken physics scene data of %u bytes", blob.size());
	if (error) {
		// Also covers the case where check_size() failed and h was never filled. With all counts
		// zero, the index tests in the accessors refuse every index, so no table is read from a
		// broken blob.
		memset(static_cast<void*>(&h), 0, sizeof(h));
		// A zero matrix would collapse every point it transforms, so the transform alone is set to
		// identity.
		h.scene_to_root_point_tm = matrix4x4_identity();
	}
	return h;
}

Matrix4x4 scene_to_root_point_tm(const Array<char>& blob) { return header(blob).scene_to_root_point_tm; }
unsigned actor_count(const Array<char>& blob) { return header(blob).actor_count; }
unsigned free_joint_count(const Array<char>& blob) { return header(blob).free_joint_count; }

// Like the accessors after it, this copies the whole 72-byte entry and takes one field; an index
// out of range gives false once the assertion returns.
bool is_actor_enabled(const Array<char>& blob, unsigned i)
{
	return (actor_entry(blob, i).flags & ActorLookupTableEntry::ENABLED) != 0;
}
IdString32 actor_name(const Array<char>& blob, unsigned i) { return actor_entry(blob, i).actor_name; }
IdString32 actor_node_name(const Array<char>& blob, unsigned i) { return actor_entry(blob, i).node_name; }
Vector3 actor_initial_linear_velocity(const Array<char>& blob, unsigned i)
{
	return actor_entry(blob, i).initial_linear_velocity;
}
Vector3 actor_initial_angular_velocity(const Array<char>& blob, unsigned i)
{
	return actor_entry(blob, i).initial_angular_velocity;
}
unsigned actor_index_to_collection_object_index(const Array<char>& blob, unsigned i)
{
	return actor_entry(blob, i).object_index;
}
unsigned actor_free_joint_count(const Array<char>& blob, unsigned i) { return actor_entry(blob, i).free_joint_count; }
EventData actor_event_data(const Array<char>& blob, unsigned i) { return actor_entry(blob, i).event_data; }

// Maps the actor's local joint number j to an index in the scene-wide free-joint table, which is
// what the free_joint_ accessors take. Failures give 0xFFFFFFFF, an index they refuse in turn.
unsigned actor_free_joint_index(const Array<char>& blob, unsigned i, unsigned j)
{
	const ActorLookupTableEntry e = actor_entry(blob, i);
	const bool in_range = j < e.free_joint_count;
	KV_ASSERT_TEXT(in_range, "joint_index < entry.free_joint_count", "Free joint %u of %u of actor %u", j,
	               e.free_joint_count, i);
	if (!in_range)
		return 0xFFFFFFFFu;
	// The whole list is checked, not just entry j, because header() has not looked at it. Reading
	// all of an actor's joints one by one therefore takes time quadratic in the list's length.
	const char* error = check_free_joint_list(e, blob.begin(), blob.size(), free_joint_count(blob));
	KV_ASSERT_TEXT(error == nullptr, error ? error : "", "Broken free-joint list of actor %u", i);
	if (error)
		return 0xFFFFFFFFu;
	return entry_at<uint32_t>(blob.begin(), e.free_joint_indices_offset + uint64_t(j) * 4);
}

// A linear search in table order, with each step checking the header again through actor_entry().
// Where names repeat, the lowest index wins; keep the result instead of looking a name up
// repeatedly.
unsigned actor_index(const Array<char>& blob, IdString32 name)
{
	const Header h = header(blob);
	for (unsigned i = 0; i < h.actor_count; ++i)
		if (actor_entry(blob, i).actor_name == name)
			return i;
	return NO_ACTOR;
}

Matrix4x4 free_joint_unattached_end_pose(const Array<char>& blob, unsigned free_joint_index)
{
	return free_joint_entry(blob, free_joint_index).unattached_end_pose;
}
unsigned free_joint_index_to_collection_object_index(const Array<char>& blob, unsigned free_joint_index)
{
	return free_joint_entry(blob, free_joint_index).object_index;
}

unsigned shape_override_count(const Array<char>& blob) { return header(blob).shape_override_count; }
OverrideTableEntry shape_override(const Array<char>& blob, unsigned k)
{
	const Header h = header(blob);
	KV_ASSERT_TEXT(k < h.shape_override_count, "k < h.shape_override_count", "");
	// Past the end, the object index 0xFFFFFFFF marks the entry as belonging to no object.
	if (k >= h.shape_override_count)
		return OverrideTableEntry{0xFFFFFFFFu, IdString32()};
	return entry_at<OverrideTableEntry>(blob.begin(), h.shape_override_table_offset + uint64_t(k) * sizeof(OverrideTableEntry));
}
unsigned material_override_count(const Array<char>& blob) { return header(blob).material_override_count; }
OverrideTableEntry material_override(const Array<char>& blob, unsigned k)
{
	const Header h = header(blob);
	KV_ASSERT_TEXT(k < h.material_override_count, "k < h.material_override_count", "");
	if (k >= h.material_override_count)
		return OverrideTableEntry{0xFFFFFFFFu, IdString32()};
	return entry_at<OverrideTableEntry>(blob.begin(),
	                                    h.material_override_table_offset + uint64_t(k) * sizeof(OverrideTableEntry));
}

// On a broken blob the zeroed header gives offset 0, so once the assertion returns the result is
// the blob's own start.
const void* shared_resources_data(const Array<char>& blob)
{
	return blob.begin() + header(blob).shared_resources_offset;
}

// Only a reference to the blob is kept, so the array must outlive this object. The parameter
// shares its name with the namespace, but a name before :: is looked up among namespaces and types
// only, so the qualified call still finds the function.
InitialShapeState::InitialShapeState(const Array<char>& physics_scene_data, unsigned actor_index)
    : _physics_scene_data(physics_scene_data), _actor_index(actor_index)
{
	KV_ASSERT_TEXT(actor_index < physics_scene_data::actor_count(physics_scene_data),
	               "actor_index < physics_scene_data::actor_count(physics_scene_data)", "");
}

// Finds the shape's own entry by binary search, then lets a matching shape override replace what
// that entry says. The search relies on the table being sorted by actor and then by shape.
InitialShapeState::State InitialShapeState::state(unsigned shape_index) const
{
	const Array<char>& blob = _physics_scene_data;
	const Header h = header(blob);
	// The first entry not before (actor, shape).
	unsigned lo = 0, hi = h.initial_shape_state_count;
	auto at = [&](unsigned k) {
		return entry_at<InitialShapeStateTableEntry>(
		    blob.begin(), h.initial_shape_state_table_offset + uint64_t(k) * sizeof(InitialShapeStateTableEntry));
	};
	// Everything before lo sorts before the wanted pair and everything from hi on does not. With
	// entries (0,0) (0,1) (1,0) (2,0) and (1,0) wanted, mid 2 sets hi to 2, mid 0 + 1 = 1 sets lo
	// to 2, and the loop ends on index 2.
	while (lo < hi) {
		const unsigned mid = lo + (hi - lo) / 2;
		const InitialShapeStateTableEntry e = at(mid);
		if (e.actor_index < _actor_index || (e.actor_index == _actor_index && e.shape_index < shape_index))
			lo = mid + 1;
		else
			hi = mid;
	}
	// lo equals the count when every entry sorts before the pair, and also when the table is
	// empty; at(lo) would then read beyond the table.
	const bool found = lo != h.initial_shape_state_count;
	KV_ASSERT_TEXT(found, "entry != initial_shape_state_table_end", "No initial shape state for shape %u of actor %u",
	               shape_index, _actor_index);
	const InitialShapeStateTableEntry entry = found ? at(lo) : InitialShapeStateTableEntry{};
	// The search stops at the next greater entry when the pair is absent: looking for (1,5) in the
	// example above lands on (2,0). Only an exact match counts.
	const bool matches = found && entry.actor_index == _actor_index && entry.shape_index == shape_index;
	KV_ASSERT_TEXT(matches, "entry->actor_index == actor_index && entry->shape_index == shape_index",
	               "No initial shape state for shape %u of actor %u", shape_index, _actor_index);
	// A shape without an entry starts as an ordinary solid one: no trigger, but simulated, seen by
	// scene queries and with collision response. The first two groups agree with the entry's
	// DEFAULT_FLAGS.
	if (!matches)
		return State{false, true, true, true};
	// Overrides are matched by the collection object index, not by actor and shape number. The
	// first match wins and replaces all of the entry's flags instead of merging with them.
	for (unsigned k = 0; k < h.shape_override_count; ++k) {
		const OverrideTableEntry o = shape_override(blob, k);
		if (o.object_index != entry.object_index)
			continue;
		const ShapeProperties& sp = physics_properties::global().shape_properties(o.template_name);
		// The template stores what is disabled while State stores what is enabled, hence the
		// negations; the trigger flag alone has the same sense in both.
		return State{sp.flag(ShapeProperties::TRIGGER), !sp.flag(ShapeProperties::DISABLE_COLLISION),
		             !sp.flag(ShapeProperties::DISABLE_SCENE_QUERIES), !sp.flag(ShapeProperties::DISABLE_RESPONSE)};
	}
	// The entry has no flag for collision response, so without an override it is on.
	return State{(entry.flags & InitialShapeStateTableEntry::TRIGGER_SHAPE) != 0,
	             (entry.flags & InitialShapeStateTableEntry::SIMULATION_SHAPE) != 0,
	             (entry.flags & InitialShapeStateTableEntry::SCENE_QUERY_SHAPE) != 0, true};
}

// This and the three queries below each run the full search and override scan again.
bool InitialShapeState::is_trigger_shape(unsigned s) const { return state(s).trigger; }
bool InitialShapeState::is_simulation_shape(unsigned s) const { return state(s).simulation; }
bool InitialShapeState::is_scene_query_shape(unsigned s) const { return state(s).scene_query; }
bool InitialShapeState::is_collision_response_enabled(unsigned s) const { return state(s).collision_response; }

}  // namespace physics_scene_data

namespace physics_scene_objects {

// The three pointers are set together or not at all. An instance with only some of them set is
// neither empty nor instantiated, so is_empty() and is_instantiated() both give false for it once
// their assertion returns.
bool is_valid(const Instance& s)
{
	const bool empty = !s.collection && !s.collection_memory && !s.physics_scene_data;
	const bool set = s.collection && s.collection_memory && s.physics_scene_data;
	return empty || set;
}

bool Instance::is_instantiated() const
{
	KV_ASSERT_TEXT(is_valid(*this), "is_valid(*this)", "");
	return collection != nullptr && collection_memory != nullptr && physics_scene_data != nullptr;
}

bool Instance::is_empty() const
{
	KV_ASSERT_TEXT(is_valid(*this), "is_valid(*this)", "");
	return collection == nullptr && collection_memory == nullptr && physics_scene_data == nullptr;
}

}  // namespace physics_scene_objects

namespace physics_scene_data_internal {

// The blob of an instantiated instance; an empty blob (every accessor's
// assertion then fails) when it is not.
const Array<char>& instance_blob(const physics_scene_objects::Instance& s)
{
	const bool instantiated = s.is_instantiated();
	KV_ASSERT_TEXT(instantiated, "is_instantiated()", "");
	// Static because a reference to it is returned. It is built on the first call even if that
	// instance is instantiated, so the default allocator must exist by then.
	static const Array<char> none(memory_globals::default_allocator());
	return instantiated ? *s.physics_scene_data : none;
}

}  // namespace physics_scene_data_internal

namespace physics_scene_objects {

using physics_scene_data_internal::instance_blob;

// For an instance that is not instantiated, the empty blob leads to header()'s fallback, and the
// result is the identity once the assertions return.
Matrix4x4 Instance::scene_to_root_point_tm() const
{
	return physics_scene_data::scene_to_root_point_tm(instance_blob(*this));
}
unsigned Instance::actor_count() const { return physics_scene_data::actor_count(instance_blob(*this)); }
IdString32 Instance::actor_name(unsigned i) const { return physics_scene_data::actor_name(instance_blob(*this), i); }
IdString32 Instance::actor_node_name(unsigned i) const
{
	return physics_scene_data::actor_node_name(instance_blob(*this), i);
}
physics_scene_data::EventData Instance::actor_event_data(unsigned i) const
{
	return physics_scene_data::actor_event_data(instance_blob(*this), i);
}
Vector3 Instance::actor_initial_linear_velocity(unsigned i) const
{
	return physics_scene_data::actor_initial_linear_velocity(instance_blob(*this), i);
}
Vector3 Instance::actor_initial_angular_velocity(unsigned i) const
{
	return physics_scene_data::actor_initial_angular_velocity(instance_blob(*this), i);
}
// An instance without a blob has an actor count of zero, so the search ends at once with NO_ACTOR.
unsigned Instance::actor_index(IdString32 name) const
{
	return physics_scene_data::actor_index(instance_blob(*this), name);
}
unsigned Instance::actor_free_joint_count(unsigned i) const
{
	return physics_scene_data::actor_free_joint_count(instance_blob(*this), i);
}
unsigned Instance::actor_free_joint_index(unsigned i, unsigned j) const
{
	return physics_scene_data::actor_free_joint_index(instance_blob(*this), i, j);
}
Matrix4x4 Instance::free_joint_unattached_end_pose(unsigned free_joint_index) const
{
	return physics_scene_data::free_joint_unattached_end_pose(instance_blob(*this), free_joint_index);
}

}  // namespace physics_scene_objects

}  // namespace kelvaron

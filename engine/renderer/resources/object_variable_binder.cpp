/*
 * Turns a shader's reflection into a flat list of writes and runs that list for each draw.
 * Resources and automatic variables become binders, the two skinning arrays leave only their
 * offsets, and the remaining variables go into a table that serves the setters by name. An update
 * runs the binders first and then hands the block to the external constants. The offsets fit one
 * shader's layout, so initialize must have run for the shader whose block is being filled.
 */
#include "engine/renderer/resources/object_variable_binder.h"

#include "engine/geometry/bounding_volume.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/external_variable_binder.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_helper.h"
#include "foundation/profiler/profile.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kelvaron::shader_helper {

namespace object_variable_binder_internal {

constexpr unsigned NONE = ~0u;
constexpr unsigned MAX_LIGHTS = 4;

// A name's position in the list is its Kind value, so both must keep the same order: "proj" is
// entry 6 and PROJ is 6. A name out of place would bind the wrong value.
void fill_lut(SortMap<IdString32, unsigned>& lut)
{
	static const char* const NAMES[ObjectVariableBinder::NUM_KINDS] = {
	    "bones",          "last_bones",    "world",           "inv_world",       "view",
	    "inv_view",       "proj",          "world_view",      "inv_world_view",  "view_proj",
	    "inv_view_proj",  "world_view_proj", "bounding_volume", "lights",        "last_world"};
	lut.reserve(ObjectVariableBinder::NUM_KINDS);
	for (unsigned i = 0; i < ObjectVariableBinder::NUM_KINDS; ++i)
		lut.insert(IdString32(NAMES[i]), i);
	lut.sort();
}

inline void* at(ShaderResources& r, unsigned offset) { return static_cast<char*>(r.data) + offset; }

// c_offset is an offsetof into Context, which lets one binder type serve world, view, proj and
// last_world. Any other offset would read unrelated bytes as a matrix.
inline const Matrix4x4& context_matrix(const ObjectVariableBinder::Context& c, unsigned c_offset)
{
	return *reinterpret_cast<const Matrix4x4*>(reinterpret_cast<const char*>(&c) + c_offset);
}

// The handle a named resource of the material, else of the resource set, has
// for this draw; ~0 when neither holds it.
RenderResource::Handle resource_handle(const ObjectVariableBinder::Context& c, IdString32 name)
{
	// The first channel of that name wins, and its handle is returned as it is, without the render
	// target step below.
	if (c.material)
		for (const RenderMaterial::ResourceChannel& channel : c.material->resources())
			if (channel.channel == name)
				return channel.resource.render_resource_handle;
	if (!c.resource_set || !c.resource_set->has_resource(name))
		return NONE;
	const RenderResource* res = c.resource_set->resource(name);
	// Render targets of these three types are replaced by what the device returns for them.
	// Without a device the resource's own handle is used, and a null result ends as NONE.
	if (res && c.device &&
	    (res->type == RenderResource::RENDER_TARGET || res->type == RenderResource::DEPENDENT_RENDER_TARGET ||
	     res->type == RenderResource::BACK_BUFFER_WRAPPER))
		res = c.device->render_target(static_cast<const RenderTarget*>(res), NONE);
	return res ? res->render_resource_handle : NONE;
}

// The element count of the first variable named "lights" in the block's
// buffers, or -1.
int lights_elements(const ShaderResources& r)
{
	// A binder function receives only an offset, so the length of the array has to be looked up
	// again in the reflection.
	static const IdString32 LIGHTS("lights");
	for (unsigned b = 0; b < r.n_cbuffers; ++b)
		for (const ShaderVariable& v : r.cbuffer_reflection[b].variables)
			if (v.name == LIGHTS)
				return static_cast<int>(v.elements);
	return -1;
}

// One of the strongest lights found so far. The record points into the data block of the external
// constants, so a slot is good only while that block stands.
struct LightSlot {
	const float* record;  // a stored (transposed) light record, null for none
	float weight;
};

}  // namespace object_variable_binder_internal

using namespace object_variable_binder_internal;

ObjectVariableBinder::ObjectVariableBinder(Allocator& allocator)
    : _binders(allocator), _binder_lut(allocator), _custom_variables(allocator), _forward_light_flag(0)
{
	_variables.resize(N_VARIABLES);
	_variables[BONES] = NONE;
	_variables[LAST_BONES] = NONE;
	fill_lut(_binder_lut);
}

// Everything taken from a shader is reset first, so the same binder can be initialized again for
// another one; the table of automatic names from the constructor is kept.
void ObjectVariableBinder::initialize(const Shader* shader)
{
	_binders.clear();
	_custom_variables.clear();
	_variables[BONES] = NONE;
	_variables[LAST_BONES] = NONE;

	// Counts the constant buffers met among the resources: the n-th of them, of either type,
	// belongs to entry n of cbs.
	unsigned i = 0;
	const Vector<ShaderConstantBufferReflection>& cbs = shader->cbuffer_reflections();
	for (const ShaderResource& r : shader->resource_reflection().resources) {
		switch (r.type) {
		case ShaderResource::TEXTURE:
		case ShaderResource::STRUCTURED_BUFFER:
		case ShaderResource::RW_STRUCTURED_BUFFER:
			_binders.push_back(Binder(RENDER_RESOURCE, r.name, r.offset));
			break;
		case ShaderResource::CONSTANT_BUFFER: {
			if (i >= cbs.size())
				break;
			const ShaderConstantBufferReflection& cb = cbs[i++];
			for (const ShaderVariable& v : cb.variables) {
				const auto* kind = _binder_lut.find(v.name);
				if (kind != _binder_lut.end()) {
					setup_variable(kind->second, cb.offset + v.offset);
				} else {
					ShaderVariable custom = v;
					// Reflection gives offsets within a buffer, while the setters write from the
					// start of the data block: a variable at 16 in a buffer at 64 is kept as 80.
					custom.offset += cb.offset;
					_custom_variables.insert(v.name, custom);
				}
			}
			break;
		}
		case ShaderResource::GLOBAL_CONSTANT_BUFFER:
			// A global constant buffer gets no binders here but still takes a place in cbs.
			// Without this step the buffers after it would be paired with the wrong reflection.
			++i;
			break;
		default:
			break;
		}
	}
	_custom_variables.sort();
}

// A matrix that stands in Context needs only its offset and a binder type, plain or inverse;
// products and gathered values need a function. The skinning arrays get no binder, only a
// remembered offset, because mesh rendering writes them.
void ObjectVariableBinder::setup_variable(unsigned kind, unsigned offset)
{
	switch (kind) {
	case BONES_KIND: _variables[BONES] = offset; break;
	case LAST_BONES_KIND: _variables[LAST_BONES] = offset; break;
	case WORLD: _binders.push_back(Binder(IMMEDIATE_MATRIX4x4, unsigned(offsetof(Context, world)), offset)); break;
	case INV_WORLD: _binders.push_back(Binder(IMMEDIATE_INV_MATRIX4x4, unsigned(offsetof(Context, world)), offset)); break;
	case VIEW: _binders.push_back(Binder(IMMEDIATE_MATRIX4x4, unsigned(offsetof(Context, view)), offset)); break;
	case INV_VIEW: _binders.push_back(Binder(IMMEDIATE_INV_MATRIX4x4, unsigned(offsetof(Context, view)), offset)); break;
	case PROJ: _binders.push_back(Binder(IMMEDIATE_MATRIX4x4, unsigned(offsetof(Context, proj)), offset)); break;
	case WORLD_VIEW: _binders.push_back(Binder(BINDER, set_world_view, offset)); break;
	case INV_WORLD_VIEW: _binders.push_back(Binder(BINDER, set_inv_world_view, offset)); break;
	case VIEW_PROJ: _binders.push_back(Binder(BINDER, set_view_proj, offset)); break;
	case INV_VIEW_PROJ: _binders.push_back(Binder(BINDER, set_inv_view_proj, offset)); break;
	case WORLD_VIEW_PROJ: _binders.push_back(Binder(BINDER, set_world_view_proj, offset)); break;
	case BOUNDING_VOLUME: _binders.push_back(Binder(BINDER, set_bounding_volume, offset)); break;
	case LIGHTS: _binders.push_back(Binder(BINDER, set_lights, offset)); break;
	case LAST_WORLD: _binders.push_back(Binder(IMMEDIATE_MATRIX4x4, unsigned(offsetof(Context, last_world)), offset)); break;
	default: break;
	}
}

void ObjectVariableBinder::update(Context& c) const
{
	c.forward_light_flag = _forward_light_flag;
	ShaderResources& r = *c.resources;
	for (const Binder& b : _binders) {
		switch (b.type) {
		case BINDER:
			b.func(c, b.offset);
			break;
		case RENDER_RESOURCE: {
			// The handle is written even when it is NONE, so a name found nowhere does not keep an
			// earlier value in its slot.
			const RenderResource::Handle handle = resource_handle(c, IdString32(b.c_offset_or_name));
			memcpy(at(r, b.offset), &handle, sizeof(handle));
			break;
		}
		case IMMEDIATE_MATRIX4x4:
			write_transposed(at(r, b.offset), context_matrix(c, b.c_offset_or_name));
			break;
		case IMMEDIATE_INV_MATRIX4x4:
			write_transposed(at(r, b.offset), inverse(context_matrix(c, b.c_offset_or_name)));
			break;
		}
	}
	if (c.external_constants)
		c.external_constants->bind(r, *this);
}

// The left factor applies first: world, then view. The other products keep the same order.
void ObjectVariableBinder::set_world_view(Context& c, unsigned offset)
{
	write_transposed(at(*c.resources, offset), c.world * c.view);
}

void ObjectVariableBinder::set_inv_world_view(Context& c, unsigned offset)
{
	write_transposed(at(*c.resources, offset), inverse(c.world * c.view));
}

void ObjectVariableBinder::set_view_proj(Context& c, unsigned offset)
{
	write_transposed(at(*c.resources, offset), c.view * c.proj);
}

void ObjectVariableBinder::set_inv_view_proj(Context& c, unsigned offset)
{
	write_transposed(at(*c.resources, offset), inverse(c.view * c.proj));
}

void ObjectVariableBinder::set_world_view_proj(Context& c, unsigned offset)
{
	write_transposed(at(*c.resources, offset), (c.world * c.view) * c.proj);
}

void ObjectVariableBinder::set_bounding_volume(Context& c, unsigned offset)
{
	KV_ASSERT(c.bv, "Cannot access bounding volume!");
	if (!c.bv)
		return;
	const BoundingVolume& bv = *c.bv;
	// The rows are the minimum, the maximum and the extent, then zeros: min (-1, 0, 2) and max (3,
	// 4, 5) give an extent of (4, 4, 3).
	const Matrix4x4 m = {{bv.min.x, bv.min.y, bv.min.z, 0.0f,                                          //
	                      bv.max.x, bv.max.y, bv.max.z, 0.0f,                                          //
	                      bv.max.x - bv.min.x, bv.max.y - bv.min.y, bv.max.z - bv.min.z, 0.0f,  //
	                      0.0f, 0.0f, 0.0f, 0.0f}};
	write_transposed(at(*c.resources, offset), m);
}

// Weighs each light of the external array by its brightness at the object and keeps the four
// greatest weights. The records are copied as they are, since source and target are both
// transposed. Without a bounding volume the function returns before it touches the block.
void ObjectVariableBinder::set_lights(Context& c, unsigned offset)
{
	if (!c.bv)
		return;
	Profile profile("set_lights");
	KV_ASSERT(c.external_constants, "");
	if (!c.external_constants)
		return;
	static const IdString32 FRUSTUM_LIGHTS("frustum_lights");
	static const IdString32 N_FRUSTUM_LIGHTS("n_frustum_lights");
	const ExternalVariableBinder& ext = *c.external_constants;
	const int lidx = ext.lookup_constant_idx(FRUSTUM_LIGHTS);
	KV_ASSERT(lidx != -1, "Failed looking up frustum lights from external constants");
	const int nidx = ext.lookup_constant_idx(N_FRUSTUM_LIGHTS);
	KV_ASSERT(nidx != -1, "Failed looking up the number of lights from external constants");
	if (lidx == -1 || nidx == -1)
		return;

	float count_value;
	memcpy(&count_value, ext.raw_constant_data(nidx), sizeof(float));
	// The count is the caller's; the records are only as many as the array holds.
	const uint64_t capacity = ext.cbuffer_reflection().variables[lidx].total_bytes() / sizeof(Matrix4x4);
	// The count is held as a float constant. 4294967040 is the largest float below 2^32, so the
	// conversion stays in range, and a negative or NaN count fails the comparison and gives 0.
	unsigned count = count_value > 0.0f ? static_cast<unsigned>(std::fmin(count_value, 4294967040.0f)) : 0;
	// An array of 640 bytes holds 10 records, so a count of 12 is cut to 10.
	if (count > capacity)
		count = static_cast<unsigned>(capacity);

	const float* records = static_cast<const float*>(ext.raw_constant_data(lidx));
	// Distances are taken from the translation of world, not from the middle of the bounding
	// volume, and the radius is used without the scale in world.
	const Vector3 origin = translation(c.world);
	const float radius = c.bv->radius;
	LightSlot slots[MAX_LIGHTS] = {{nullptr, 0.0f}, {nullptr, 0.0f}, {nullptr, 0.0f}, {nullptr, 0.0f}};
	// Slots change only when a light takes one, so the weakest slot (the
	// lowest-numbered of equal ones) is found again only then.
	unsigned weakest = 0;
	for (unsigned k = 0; k < count; ++k) {
		// Stored transposed: element (i, j) of the light's record is at 4 j + i.
		const float* rec = records + 16 * k;
		// This is element (0, 3) of the record; a light with a value above 1 there is left out of
		// the choice.
		if (rec[12] > 1.0f)
			continue;
		const float dx = rec[0] - origin.x, dy = rec[4] - origin.y, dz = rec[8] - origin.z;
		const float dist = std::sqrt(dx * dx + dy * dy + dz * dz) + 0.00001f;
		// Distance to the surface of the object's sphere, 0 inside it. The upper limit turns an
		// infinite distance into FLT_MAX, because infinity times a zero rec[6] would be NaN.
		float s = dist - radius;
		s = s > 0.0f ? s : 0.0f;
		s = s < FLT_MAX ? s : FLT_MAX;
		// The falloff reaches 1 at a distance of 1 / rec[6]. With rec[6] = 0.1, a radius of 2 and
		// a light 7 away, s is about 5 and f about 0.5, so the light counts half.
		float f = s * rec[6];
		f = f > 0.0f ? f : 0.0f;
		f = f < 1.0f ? f : 1.0f;
		// The three factors add up to 1, so a colour of (2, 2, 2) at f = 0.5 weighs 1.
		const float weight = (1.0f - f) * (0.2127f * rec[3] + 0.7152f * rec[7] + 0.0721f * rec[11]);
		// Written as a negation so that a NaN weight is refused too. Empty slots weigh 0, so a
		// light without weight takes none, and on a tie the earlier light stays.
		if (!(weight > slots[weakest].weight))
			continue;
		slots[weakest] = {rec, weight};
		// The strict comparison finds the lowest of equal slots: weights 3, 0, 0, 0 make slot 1
		// the next to be replaced. The slots are not sorted by strength.
		float min_weight = FLT_MAX;
		weakest = 0;
		for (unsigned j = 0; j < MAX_LIGHTS; ++j) {
			if (slots[j].weight < min_weight) {
				min_weight = slots[j].weight;
				weakest = j;
			}
		}
	}

	const int nelements = lights_elements(*c.resources);
	KV_ASSERT(nelements != -1, "");
	if (nelements == -1)
		return;
	// Summed in 64 bits so that it cannot wrap. An array of 4 at offset 128 needs a block of at
	// least 384 bytes.
	const bool fits = uint64_t(offset) + sizeof(Matrix4x4) * uint64_t(nelements) <= c.resources->resource_reflection->size;
	KV_ASSERT_TEXT(fits, "offset + sizeof(Matrix4x4) * nelements <= c.resources->resource_reflection->size", "");
	if (!fits)
		return;
	// Only four slots exist: further elements of a longer array hold no light.
	char* out = static_cast<char*>(at(*c.resources, offset));
	for (unsigned j = 0; j < static_cast<unsigned>(nelements); ++j, out += sizeof(Matrix4x4)) {
		// Elements without a light are zeroed rather than skipped, so nothing from an earlier fill
		// of the block remains in them.
		if (j < MAX_LIGHTS && slots[j].record)
			memcpy(out, slots[j].record, sizeof(Matrix4x4));
		else
			memset(out, 0, sizeof(Matrix4x4));
	}
}

// Automatic names never enter this table, so a setter called with "world" changes nothing.
const ShaderVariable* ObjectVariableBinder::custom_variable(IdString32 name) const
{
	const auto* it = _custom_variables.find(name);
	return it == _custom_variables.end() ? nullptr : &it->second;
}

// The scalar, vector and single matrix setters end here. Three floats written to a variable of 4
// bytes store only the first, while a value shorter than the variable leaves the remaining bytes
// as they were.
void ObjectVariableBinder::write(ShaderResources& r, IdString32 name, const void* value, unsigned bytes) const
{
	const ShaderVariable* v = custom_variable(name);
	if (!v)
		return;
	const uint64_t room = v->total_bytes();
	memcpy(at(r, v->offset), value, bytes < room ? bytes : static_cast<size_t>(room));
}

void ObjectVariableBinder::set_scalar(ShaderResources& r, IdString32 name, float v) const
{
	write(r, name, &v, sizeof(v));
}

// i counts floats from the start of the variable. In a variable of 12 bytes, i = 2 covers the last
// four, and i = 3 is refused.
void ObjectVariableBinder::set_component(ShaderResources& r, IdString32 name, unsigned i, float value) const
{
	const ShaderVariable* v = custom_variable(name);
	if (!v || uint64_t(i) * sizeof(float) + sizeof(float) > v->total_bytes())
		return;
	memcpy(at(r, v->offset + 4 * i), &value, sizeof(value));
}

void ObjectVariableBinder::set_vector2(ShaderResources& r, IdString32 name, const Vector2& v) const
{
	const float f[2] = {v.x, v.y};
	write(r, name, f, sizeof(f));
}

void ObjectVariableBinder::set_vector3(ShaderResources& r, IdString32 name, const Vector3& v) const
{
	const float f[3] = {v.x, v.y, v.z};
	write(r, name, f, sizeof(f));
}

void ObjectVariableBinder::set_vector4(ShaderResources& r, IdString32 name, const Vector4& v) const
{
	const float f[4] = {v.x, v.y, v.z, v.w};
	write(r, name, f, sizeof(f));
}

void ObjectVariableBinder::set_matrix4x4(ShaderResources& r, IdString32 name, const Matrix4x4& m) const
{
	// Transposed into a local copy first, because the variable may be smaller than 64 bytes and
	// write can then cut the value.
	float t[16];
	write_transposed(t, m);
	write(r, name, t, sizeof(t));
}

// The count is the least of the declared elements, the matrices given and what the bytes can hold.
// With 60 elements and 20 matrices, the last 40 elements keep their former contents.
void ObjectVariableBinder::set_matrix4x4_array(ShaderResources& r, IdString32 name,
                                               const Vector<Matrix4x4>& matrices) const
{
	const ShaderVariable* v = custom_variable(name);
	if (!v)
		return;
	const uint64_t room = v->total_bytes() / sizeof(Matrix4x4);
	unsigned n = v->elements < matrices.size() ? v->elements : matrices.size();
	if (n > room)
		n = static_cast<unsigned>(room);
	char* out = static_cast<char*>(at(r, v->offset));
	for (unsigned i = 0; i < n; ++i)
		write_transposed(out + sizeof(Matrix4x4) * i, matrices[i]);
}

// Reads back from the data block, not from any stored value. Components that a shorter variable
// lacks come out as 0, and out is left alone when the name is unknown.
bool ObjectVariableBinder::get_vector3(const ShaderResources& r, IdString32 name, Vector3* out) const
{
	const ShaderVariable* v = custom_variable(name);
	if (!v)
		return false;
	float f[3] = {0.0f, 0.0f, 0.0f};
	const uint64_t room = v->total_bytes();
	memcpy(f, static_cast<const char*>(r.data) + v->offset, room < sizeof(f) ? static_cast<size_t>(room) : sizeof(f));
	*out = Vector3{f[0], f[1], f[2]};
	return true;
}

// The pointer leads into r.data, so writes through it go straight to the block and must keep to
// the variable's size. For an unknown name, elements is not written.
void* ObjectVariableBinder::raw_data(ShaderResources& r, IdString32 name, unsigned* elements) const
{
	const ShaderVariable* v = custom_variable(name);
	if (!v)
		return nullptr;
	if (elements)
		*elements = v->elements;
	return at(r, v->offset);
}

}  // namespace kelvaron::shader_helper

/*
 * Reads and writes single floats inside a unit by following a key of hashed words: the kind of
 * object, its name, then the path to the property, ended by 0. set_property and get_property
 * choose the object list from the first word and match the name from the second, then pass the
 * rest of the key (key + 2) to the light, camera or mesh helpers. Writes go to every object with
 * that name; reads stop at the first. The helpers compare words against one shared table of ids.
 */
#include "application/world/unit_properties.h"

#include "application/world/unit.h"
#include "engine/scene/camera.h"
#include "engine/material/material.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "foundation/collection/id_string.h"

#include <cfloat>

namespace kelvaron {

namespace unit_properties_internal {

// The words of the keys, hashed once.
struct Ids {
	unsigned lights = IdString32("lights").id();
	unsigned cameras = IdString32("cameras").id();
	unsigned meshes = IdString32("meshes").id();
	unsigned materials = IdString32("materials").id();
	unsigned color = IdString32("color").id();
	unsigned enabled = IdString32("enabled").id();
	unsigned intensity = IdString32("intensity").id();
	unsigned falloff_start = IdString32("falloff_start").id();
	unsigned falloff_end = IdString32("falloff_end").id();
	unsigned falloff_exponent = IdString32("falloff_exponent").id();
	unsigned spot_angle_start = IdString32("spot_angle_start").id();
	unsigned spot_angle_end = IdString32("spot_angle_end").id();
	unsigned vertical_fov = IdString32("vertical_fov").id();
	unsigned near_range = IdString32("near_range").id();
	unsigned far_range = IdString32("far_range").id();
	unsigned x = IdString32("x").id();
	unsigned y = IdString32("y").id();
	unsigned z = IdString32("z").id();
	unsigned w = IdString32("w").id();
};

// The table is built on the first call, once even if several threads arrive together.
const Ids& ids()
{
	static const Ids i;
	return i;
}

// A caller tells an unreadable property from a real value by comparing with this number.
constexpr float NOT_READABLE = FLT_MAX;

// 0, 1, 2 for x, y, z; 3 for anything else, which names no colour component.
unsigned color_component(unsigned id)
{
	const Ids& k = ids();
	return id == k.x ? 0 : id == k.y ? 1 : id == k.z ? 2 : 3;
}

// Points into the caller's copy of the light data, so a write reaches the light only through
// set_light_data. Null means the id names no plain float field; colour and enabled are handled
// before this is called.
float* light_float(Light& l, unsigned id, LightData& data)
{
	const Ids& k = ids();
	if (id == k.intensity)
		return &data.intensity;
	if (id == k.falloff_start)
		return &data.falloff_start;
	if (id == k.falloff_end)
		return &data.falloff_end;
	if (id == k.falloff_exponent)
		return &data.falloff_exponent;
	if (id == k.spot_angle_start)
		return &data.spot_angle_start;
	if (id == k.spot_angle_end)
		return &data.spot_angle_end;
	return nullptr;
}

void set_light_property(Light& l, const unsigned* key, float value)
{
	const Ids& k = ids();
	if (key[0] == k.color) {
		// The colour is copied, one component replaced and the whole set back, so the other two
		// keep their values: {color, y} with 0.5 turns (1, 1, 1) into (1, 0.5, 1).
		Vector3 c = l.color();
		const unsigned i = color_component(key[1]);
		if (i < 3)
			(&c.x)[i] = value;
		l.set_color(c);
	} else if (key[0] == k.enabled) {
		// A float stands for the switch: 0.5 and below turn the light off, so an animated value
		// flips just past the middle.
		l.set_enabled(value > 0.5f);
	} else {
		LightData data = l.light_data();
		if (float* f = light_float(l, key[0], data)) {
			*f = value;
			l.set_light_data(data);
		}
	}
}

float get_light_property(Light& l, const unsigned* key)
{
	const Ids& k = ids();
	if (key[0] == k.color) {
		const unsigned i = color_component(key[1]);
		return i < 3 ? (&l.color().x)[i] : NOT_READABLE;
	}
	if (key[0] == k.enabled)
		return l.enabled() ? 1.0f : 0.0f;
	LightData data = l.light_data();
	const float* f = light_float(l, key[0], data);
	return f ? *f : NOT_READABLE;
}

void set_camera_property(Camera& c, const unsigned* key, float value)
{
	const Ids& k = ids();
	// A zero range or field of view would make the projection singular.
	if (value == 0.0f)
		value = 0.000001f;
	if (key[0] == k.vertical_fov)
		c.set_vertical_fov(value);
	else if (key[0] == k.near_range)
		c.set_near_range(value);
	else if (key[0] == k.far_range)
		c.set_far_range(value);
}

float get_camera_property(Camera& c, const unsigned* key)
{
	const Ids& k = ids();
	if (key[0] == k.vertical_fov)
		return c.vertical_fov();
	if (key[0] == k.near_range)
		return c.near_range();
	if (key[0] == k.far_range)
		return c.far_range();
	return NOT_READABLE;
}

// x 0, y 1, z 2, w 3; any other word names no component (all ones), which
// the material leaves alone.
unsigned component_index(unsigned id)
{
	const Ids& k = ids();
	return id == k.x ? 0 : id == k.y ? 1 : id == k.z ? 2 : id == k.w ? 3 : 0xFFFFFFFFu;
}

// key: variable, then a component word or the end.
void set_material_property(Material& m, const unsigned* key, float value)
{
	if (key[0] == 0)
		return;
	// The word after the variable decides the kind of write: {v, 0} sets v as a scalar, {v, z, 0}
	// sets its component 2.
	if (key[1] == 0)
		m.set_scalar(IdString32(key[0]), value);
	else
		m.set_component(IdString32(key[0]), component_index(key[1]), value);
}

// key: "materials", material name, then the material's key.
void set_mesh_property(MeshObject& mesh, const unsigned* key, float value)
{
	// key[1] is read only when key[0] is a real word, so at least the ending 0 follows it.
	if (key[0] != ids().materials || key[1] == 0)
		return;
	const IdString32 material(key[1]);
	for (Material* m : mesh.materials())
		if (m && m->name() == material)
			set_material_property(*m, key + 2, value);
}

}  // namespace unit_properties_internal

using namespace unit_properties_internal;

namespace unit_properties {

void set_property(Unit& unit, const unsigned* key, float value)
{
	const Ids& k = ids();
	// Both words must be there before key + 2 is used; key[2] is then at worst the ending 0.
	if (key[0] == 0 || key[1] == 0)
		return;
	const IdString32 name(key[1]);
	if (key[0] == k.lights) {
		for (unsigned i = 0; i < unit.num_lights(); ++i)
			if (unit.light(static_cast<int>(i))->name() == name)
				set_light_property(*unit.light(static_cast<int>(i)), key + 2, value);
	} else if (key[0] == k.cameras) {
		for (unsigned i = 0; i < unit.num_cameras(); ++i)
			if (unit.camera(static_cast<int>(i))->name() == name)
				set_camera_property(*unit.camera(static_cast<int>(i)), key + 2, value);
	} else if (key[0] == k.meshes) {
		for (unsigned i = 0; i < unit.num_meshes(); ++i)
			if (unit.mesh(static_cast<int>(i))->name() == name)
				set_mesh_property(*unit.mesh(static_cast<int>(i)), key + 2, value);
	}
}

float get_property(Unit& unit, const unsigned* key)
{
	const Ids& k = ids();
	if (key[0] == 0 || key[1] == 0)
		return NOT_READABLE;
	const IdString32 name(key[1]);
	if (key[0] == k.lights) {
		// The first light with the name answers, even if it cannot read the property; later ones
		// with the same name are not tried.
		for (unsigned i = 0; i < unit.num_lights(); ++i)
			if (unit.light(static_cast<int>(i))->name() == name)
				return get_light_property(*unit.light(static_cast<int>(i)), key + 2);
	} else if (key[0] == k.cameras) {
		for (unsigned i = 0; i < unit.num_cameras(); ++i)
			if (unit.camera(static_cast<int>(i))->name() == name)
				return get_camera_property(*unit.camera(static_cast<int>(i)), key + 2);
	}
	// No mesh property is readable.
	return NOT_READABLE;
}

}  // namespace unit_properties

}  // namespace kelvaron

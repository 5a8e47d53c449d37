#include "engine/scene/light.h"

#include "foundation/io/input_archive.h"

namespace kelvaron {

Light::Light() : _enabled(true), _material(nullptr) { _marker = LIGHT_MARKER; }

Light::Light(const Light& mold, Material* material)
    : _name(mold._name), _node(mold._node), _data(mold._data), _enabled(mold._enabled), _material(material)
{
	_marker = LIGHT_MARKER;
}

void Light::serialize(InputArchive& a)
{
	a & _name;
	_node.serialize(a);
	a & _data.color & _data.intensity & _data.falloff_start & _data.falloff_end & _data.falloff_exponent &
	    _data.spot_angle_start & _data.spot_angle_end & _data.type & _data.flags & _data.material;
	_enabled = (_data.flags & LightData::DISABLED) == 0;
}

}  // namespace kelvaron

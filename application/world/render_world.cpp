#include "application/world/render_world.h"

namespace kelvaron {

RenderWorld::RenderWorld(Allocator& a)
    : _allocator("RenderWorld", a, true), _wri(nullptr), _srs(_allocator), _updates(0), _renders(0), _time(0.0f),
      _dt(0.0f)
{
	_srs.set_object_allocator(&_allocator);
}

RenderWorld::~RenderWorld() {}

void RenderWorld::update(float time, float dt, StateReflectionStream* srs)
{
	++_updates;
	_time = time;
	_dt = dt;
	release_srs(srs);
}

}  // namespace kelvaron

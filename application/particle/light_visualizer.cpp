/*
 * Converts a cloud's drawn particles into render lights. The constructor sizes two zeroed buffers
 * for the cloud's full capacity and works out where each vertex channel sits in a record. Each
 * write call runs the vertex writers over the first buffer, then reads the records back one by
 * one, using defaults where colour, size or position has no channel. The storage buffer goes to
 * the writers as well and is not cleared here between calls. The cloud is held by reference, so it
 * must outlive the visualizer.
 */
#include "application/particle/light_visualizer.h"

#include "application/particle/cloud.h"
#include "application/particle/vertex_writers.h"
#include "engine/scene/render_light.h"

#include <cstring>

namespace kelvaron {

namespace light_visualizer_internal {

using particle_system_resource::NONE;
using particle_system_resource::read;

}  // namespace light_visualizer_internal

using namespace light_visualizer_internal;

// Only the fixed part of the record is copied, into _resource. The pointer is kept too, and write
// reads the vertex writers through it, so the record must stay in place for as long as the
// visualizer is used.
LightVisualizer::LightVisualizer(const char* record, Allocator& a, const Cloud& cloud)
    : _resource(read<LightVisualizerResource>(record)), _record(record), _allocator(a), _particles(a), _cloud(cloud),
      _storage_data(a)
{
	const size_t capacity = cloud.resource.capacity;
	// Sized by capacity, not by the drawn count, so write needs no new memory when draw_n changes;
	// draw_n must stay within capacity.
	visualizer_records::zeroed(_particles, _resource.stride * capacity);
	visualizer_records::zeroed(_storage_data, _resource.storage_stride * capacity);
	_offsets = visualizer_records::vertex_offsets(_resource.channels, _resource.num_vertex_channels);
}

void LightVisualizer::write(float system_t, const Matrix4x4& camera_tm, Vector<RenderLight>& lights)
{
	Particles view(_cloud, _cloud.draw_n);
	vertex_writers::write_all(_record + _resource.vertex_writers_offset, _resource.num_vertex_writers, view,
	                          _particles.begin(), _resource.stride, _storage_data.begin(), _resource.storage_stride,
	                          system_t, camera_tm);
	// view.n is read after the writers have run, so the lights follow the count the view holds at
	// that point.
	for (unsigned i = 0; i < view.n; ++i) {
		const char* record = _particles.begin() + size_t(i) * _resource.stride;
		Vector3 color = {1.0f, 1.0f, 1.0f};
		if (_offsets.color != NONE) {
			// An opacity, then the colour it scales.
			const float opacity = read<float>(record + _offsets.color);
			// The colour starts 4 bytes in, after the opacity float: opacity 0.5 with colour (1,
			// 0.8, 0) gives (0.5, 0.4, 0).
			color = read<Vector3>(record + _offsets.color + 4) * opacity;
		}
		// Size is added to the resource's falloff, so its default is zero: falloff 1 to 5 with
		// size (0.5, 2) becomes 1.5 to 7.
		float size[2] = {0.0f, 0.0f};
		if (_offsets.size != NONE)
			memcpy(size, record + _offsets.size, 8);
		LightData ld;
		ld.color = color;
		ld.intensity = 1.0f;
		ld.falloff_start = _resource.falloff_start + size[0];
		ld.falloff_end = _resource.falloff_end + size[1];
		ld.falloff_exponent = _resource.falloff_exponent;
		ld.spot_angle_start = _resource.spot_angle_start;
		ld.spot_angle_end = _resource.spot_angle_end;
		ld.flags = _resource.flags;
		ld.type = static_cast<LightData::Type>(_resource.type);
		Matrix4x4 tm = matrix4x4_identity();
		if (_offsets.position != NONE)
			set_translation(tm, read<Vector3>(record + _offsets.position));
		visualizer_records::orient(record, _offsets, tm);
		lights.push_back(RenderLight(ld, tm));
	}
}

}  // namespace kelvaron

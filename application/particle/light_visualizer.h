#pragma once
// Turns every drawn particle of a cloud into a light for one frame: the
// vertex writers fill one light record per particle, from which position,
// colour, size and orientation are read back into a render light appended to
// the particle world's lights of the frame.

#include "application/particle/visualizer_records.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class RenderLight;
struct Cloud;

class LightVisualizer {
public:
	// `record` is the visualizer record after its type word; it is copied.
	LightVisualizer(const char* record, Allocator& a, const Cloud& cloud);

	// Appends one light per drawn particle left after the writers.
	void write(float system_t, const Matrix4x4& camera_tm, Vector<RenderLight>& lights);

	const Cloud& cloud() const { return _cloud; }
	const LightVisualizerResource& resource() const { return _resource; }

	LightVisualizer(const LightVisualizer&) = delete;
	LightVisualizer& operator=(const LightVisualizer&) = delete;

private:
	LightVisualizerResource _resource;
	const char* _record;
	Allocator& _allocator;
	Array<char> _particles;
	visualizer_records::VertexOffsets _offsets;
	const Cloud& _cloud;
	Array<char> _storage_data;
};

}  // namespace kelvaron

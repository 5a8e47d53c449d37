#pragma once
// The render side's batches kept the plain way, for holding RenderGui to it:
// a removal moves every byte behind the object down at once and walks the
// batch's ids to move their offsets, objects go in a map by id, and each
// (layer, material) has its batch in creation order. RenderGui leaves a
// removal's hole until its once-a-frame compaction instead; what each batch
// holds (and uploads) after that must be these bytes. The GUI benchmark
// times both.

#include "application/gui/gui.h"
#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/swap_erase.h"
#include "foundation/collection/vector.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvaron::test {

class MovingBatches {
public:
	struct Batch {
		explicit Batch(Allocator& a) : vertex_data(a), objects(a) {}
		int32_t layer = 0;
		const void* material = nullptr;
		Array<char> vertex_data;
		Vector<uint32_t> objects;
		uint32_t vertices = 0;
		uint32_t primitives = 0;
	};
	struct Object {
		uint32_t id = 0;
		int32_t layer = 0;
		const void* material = nullptr;
		uint32_t batch = 0;
		uint32_t offset = 0;
		uint32_t size = 0;
	};

	explicit MovingBatches(Allocator& a) : _allocator(a), _objects(a) {}

	void update(uint32_t id, int32_t layer, uint32_t num_vertices, const GuiVertex* data, const void* material)
	{
		const Object none;
		const Object old = _objects.get(id, none);
		const uint32_t size = num_vertices * uint32_t(sizeof(GuiVertex));
		const bool had = old.size != 0, has = size != 0;
		if (!had && !has)
			return;
		if (had && has && old.size == size && old.layer == layer && old.material == material) {
			memcpy(_batches[old.batch]->vertex_data.begin() + old.offset, data, size);
			return;
		}
		if (had)
			remove(old);
		if (has)
			add(id, layer, material, num_vertices, data);
	}

	// What an immediate GUI's end of frame does: every batch emptied, kept.
	void flush()
	{
		_objects.clear();
		for (const std::unique_ptr<Batch>& b : _batches) {
			b->vertex_data.resize(0);
			b->objects.clear();
			b->vertices = b->primitives = 0;
		}
	}

	const std::vector<std::unique_ptr<Batch>>& batches() const { return _batches; }
	// Null when the id holds nothing.
	const Object* object(uint32_t id) const
	{
		static const Object none;
		const Object& o = _objects.get(id, none);
		return o.size ? &o : nullptr;
	}

private:
	void remove(const Object& old)
	{
		Batch& b = *_batches[old.batch];
		char* bytes = b.vertex_data.begin();
		const uint32_t behind = old.offset + old.size;
		memmove(bytes + old.offset, bytes + behind, b.vertex_data.size() - behind);
		b.vertex_data.resize(b.vertex_data.size() - old.size);
		const uint32_t n = old.size / uint32_t(sizeof(GuiVertex));
		b.primitives -= n / 3;
		b.vertices -= n;
		for (uint32_t i = 0; i < b.objects.size();) {
			if (b.objects[i] == old.id) {
				swap_erase(b.objects, i);
				continue;
			}
			Object& o = _objects[b.objects[i]];
			if (o.offset > old.offset)
				o.offset -= old.size;
			++i;
		}
		_objects.erase(old.id);
	}

	void add(uint32_t id, int32_t layer, const void* material, uint32_t num_vertices, const GuiVertex* data)
	{
		uint32_t index = 0;
		while (index < _batches.size() && !(_batches[index]->layer == layer && _batches[index]->material == material))
			++index;
		if (index == _batches.size()) {
			_batches.push_back(std::make_unique<Batch>(_allocator));
			_batches.back()->layer = layer;
			_batches.back()->material = material;
		}
		Batch& b = *_batches[index];
		Object o;
		o.id = id;
		o.layer = layer;
		o.material = material;
		o.batch = index;
		o.offset = b.vertex_data.size();
		o.size = num_vertices * uint32_t(sizeof(GuiVertex));
		_objects[id] = o;
		b.vertex_data.resize(o.offset + o.size);
		memcpy(b.vertex_data.begin() + o.offset, data, o.size);
		b.primitives += num_vertices / 3;
		b.vertices += num_vertices;
		b.objects.push_back(id);
	}

	Allocator& _allocator;
	HashMap<uint32_t, Object> _objects;
	std::vector<std::unique_ptr<Batch>> _batches;
};

}  // namespace kelvaron::test

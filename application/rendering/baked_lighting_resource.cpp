/*
 * Loads a baked-lighting blob, checks it and makes or releases the device objects of the vertex
 * streams inside it. One function, walk, knows the layout: without a visitor it only checks, with
 * one it also reports each record. Loading walks once to check and once to allocate, and
 * destroying walks again to release. The blob is used in place and must stay in memory as long as
 * the resource, since the stream records and their vertex data lie in it.
 */
#include "application/rendering/baked_lighting_resource.h"

#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

namespace baked_lighting_resource_internal {

// A cursor over the blob; every step is checked against its size. Alignments
// are relative to the blob's start, which is held 8-aligned.
class BakedBlobCursor {
public:
	BakedBlobCursor(char* blob, uint64_t size) : _blob(blob), _size(size), _at(0) {}

	// Aligns, then takes n bytes; null when they do not fit.
	char* take(uint64_t n, uint64_t alignment)
	{
		// Rounds up to the next multiple: from offset 13 with alignment 8, (13 + 7) / 8 * 8 gives
		// 16.
		const uint64_t start = (_at + alignment - 1) / alignment * alignment;
		// The start is tested first so that the subtraction cannot wrap. Comparing n with the
		// space left, and not start + n with the size, keeps a huge n from overflowing.
		if (start > _size || n > _size - start)
			return nullptr;
		_at = start + n;
		return _blob + start;
	}
	template <class T>
	bool read(T& out, uint64_t alignment)
	{
		const char* p = take(sizeof(T), alignment);
		if (p)
			memcpy(&out, p, sizeof(T));
		return p != nullptr;
	}

private:
	char* _blob;
	uint64_t _size;
	// Offset of the next unread byte. It moves only when a take succeeds, so it does not pass
	// _size.
	uint64_t _at;
};

const char* walk_texture_mesh(BakedBlobCursor& c, const baked_lighting::MappedMesh& mesh, baked_lighting::Visitor* v)
{
	baked_lighting::TextureMappedMesh t;
	if (!c.read(t, 4))
		return "a texture mesh record lies outside the data";
	// Slots are 16 bytes on 8: once the first is aligned the rest follow directly.
	const char* slots = t.n_resources ? c.take(uint64_t(t.n_resources) * sizeof(baked_lighting::LightmapTexture), 8) : nullptr;
	// A count of zero takes nothing and does not even align the cursor; null is then a valid
	// answer, not an error.
	if (t.n_resources && !slots)
		return "a texture mesh's resources lie outside the data";
	// The product is formed in 64 bits, so a large count from the data cannot wrap round to a
	// small size that would seem to fit.
	const char* variables = t.n_variables ? c.take(uint64_t(t.n_variables) * sizeof(baked_lighting::LightmapVariable), 4) : nullptr;
	if (t.n_variables && !variables)
		return "a texture mesh's variables lie outside the data";
	// The visitor is called only after both arrays are known to lie inside the blob.
	if (v)
		v->texture_mesh(mesh, reinterpret_cast<const baked_lighting::LightmapTexture*>(slots), t.n_resources,
		                reinterpret_cast<const baked_lighting::LightmapVariable*>(variables), t.n_variables);
	return nullptr;
}

const char* walk_vertex_mesh(BakedBlobCursor& c, const baked_lighting::MappedMesh& mesh, baked_lighting::Visitor* v)
{
	// The record is used where it lies, not copied, because the visitor changes it and later walks
	// read the stream's handle from it.
	char* record = c.take(sizeof(VertexStream), 8);
	if (!record)
		return "a vertex stream record lies outside the data";
	VertexStream& vs = *reinterpret_cast<VertexStream*>(record);
	// The device reads the record by its type, and the data through a raw
	// pointer: anything else would be read as something it is not.
	if (vs.type != RenderResource::VERTEX_STREAM || vs.stream_type != geometry::RAW ||
	    vs.validity > geometry::DYNAMIC)
		return "a vertex stream record that is not a raw vertex stream";
	// The vertex data follows its record: 1000 vertices with a stride of 4 take 4000 bytes.
	char* vertices = c.take(uint64_t(vs.vertices) * vs.stride, 4);
	if (!vertices)
		return "vertex data lies outside the data";
	if (v)
		v->vertex_mesh(mesh, vs, vertices);
	return nullptr;
}

// The vertex streams' device objects, made or released.
class BakedStreamObjects : public baked_lighting::Visitor {
public:
	enum Action { ALLOC = 0, DEALLOC = 1 };
	BakedStreamObjects(RenderResourceContext* rrc, Action action) : _rrc(rrc), _action(action) {}
	void vertex_mesh(const baked_lighting::MappedMesh&, VertexStream& vs, char* vertices) override
	{
		// A pointer stored in a file means nothing in this process, so it is set to the data in
		// the blob before the device sees the record. This is done even without a context.
		vs.raw_data = vertices;
		if (!_rrc)
			return;
		if (_action == ALLOC)
			_rrc->alloc(&vs);
		else
			_rrc->dealloc(&vs);
	}

private:
	// May be null; then no device objects are made or released.
	RenderResourceContext* _rrc;
	Action _action;
};

}  // namespace baked_lighting_resource_internal

using namespace baked_lighting_resource_internal;

// Returns null when the whole blob is well formed, else a text naming the first problem. Calls
// already made to the visitor are not undone, so a visitor with side effects should get only a
// blob that has passed a walk without one.
const char* baked_lighting::walk(char* blob, uint64_t size, baked_lighting::Visitor* v)
{
	BakedBlobCursor c(blob, size);
	baked_lighting::BakedLightHeader header;
	uint32_t n_units = 0;
	if (!c.read(header, 1) || !c.read(n_units, 4))
		return "the data is shorter than its header";
	for (uint32_t u = 0; u < n_units; ++u) {
		baked_lighting::MappedUnit unit;
		if (!c.read(unit, 8))
			return "a unit record lies outside the data";
		if (v)
			v->unit(unit);
		for (uint32_t m = 0; m < unit.n_meshes; ++m) {
			baked_lighting::MappedMesh mesh;
			if (!c.read(mesh, 4))
				return "a mesh record lies outside the data";
			// Any type other than VERTEX is read as a texture mesh.
			const char* problem =
			    mesh.type == baked_lighting::VERTEX ? walk_vertex_mesh(c, mesh, v) : walk_texture_mesh(c, mesh, v);
			if (problem)
				return problem;
		}
	}
	return nullptr;
}

void* baked_lighting_resource::load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator,
                                    RenderResourceContext* rrc)
{
	ErrorContext ec("When loading baked lighting:", name);
	BakedLightingResource* r = allocator.make_new<BakedLightingResource>();
	const int64_t size = archive.size();
	// An empty archive, a negative size or one beyond 32 bits becomes 0. Nothing is read then, and
	// the walk below reports the missing header.
	r->size = size > 0 && size <= int64_t(UINT32_MAX) ? static_cast<uint32_t>(size) : 0;
	// At least one byte is allocated, so destroy has a block to free in every case. The alignment
	// of 8 is what the walk's offsets count on.
	r->blob = static_cast<char*>(allocator.allocate(r->size ? r->size : 1, 8));
	if (r->size)
		archive.read(r->blob, r->size);
	// Cleared before the checks, so each early return gives a resource that maps nothing but can
	// still be destroyed.
	r->usable = false;

	if (r->size >= sizeof(baked_lighting::BakedLightHeader)) {
		baked_lighting::BakedLightHeader header;
		memcpy(&header, r->blob, sizeof(header));
		KV_ASSERT_TEXT(header.vs_aligned == alignof(VertexStream), "resource->vs_aligned == alignof(VertexStream)",
		               "");
		KV_ASSERT_TEXT(header.vs_size == sizeof(VertexStream), "resource->vs_size == sizeof(VertexStream)", "");
		// Stream records are used in place as VertexStream objects, so data written for another
		// size or alignment of that type cannot be read.
		if (header.vs_aligned != alignof(VertexStream) || header.vs_size != sizeof(VertexStream))
			return r;
	}
	// Checked whole before anything is allocated, so that a broken blob
	// leaves no device objects behind.
	const char* problem = baked_lighting::walk(r->blob, r->size, nullptr);
	KV_ASSERT_TEXT(problem == nullptr, "problem == nullptr", "Broken baked lighting: %s", problem ? problem : "");
	if (problem)
		return r;
	BakedStreamObjects alloc(rrc, BakedStreamObjects::ALLOC);
	baked_lighting::walk(r->blob, r->size, &alloc);
	r->usable = true;
	return r;
}

void baked_lighting_resource::destroy(void*, void* resource, Allocator& allocator, RenderResourceContext* rrc)
{
	BakedLightingResource* r = static_cast<BakedLightingResource*>(resource);
	// A resource that failed its checks never had device objects, so only its memory is freed.
	if (r->usable) {
		BakedStreamObjects dealloc(rrc, BakedStreamObjects::DEALLOC);
		baked_lighting::walk(r->blob, r->size, &dealloc);
	}
	// The blob goes after the walk above, which reads the stream records in it, and before r,
	// which holds the pointer to it.
	allocator.deallocate(r->blob);
	allocator.make_delete(r);
}

}  // namespace kelvaron

#pragma once
// The render-thread half of a Gui: every object's vertices, grouped into
// batches of equal layer and material, each batch one vertex buffer and one
// draw. It changes only through the GUI's state packages, which the render
// world hands it; the render world's kernels (and the shadow-map kernel, for
// shadow-casting GUIs) draw it with the pass's sort key, and at the end of
// every frame the render world flushes it, which empties immediate GUIs.
//
// render writes its own fields (lazy device objects, docking): its callers
// keep the calls for one GUI apart.
//
// Every batch goes to the GPU each frame it is drawn, and its buffer moves to
// larger memory as it grows: the vertices of all GUIs together stay below
// MAX_VERTEX_BYTES. An object that would pass it is not drawn (its earlier
// vertices go too), with one warning a frame for the GUI.

#include "application/gui/gui.h"
#include "engine/geometry/bounding_volume.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/render_object.h"
#include "engine/renderer/resources/shader_template.h"
#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderMaterial;
class RenderResourceContext;
class RenderResourceSet;
class RenderViewport;
class RenderWorld;
class ShaderManager;
struct VertexDeclaration;
struct VertexStream;
namespace shader_helper {
class ExternalVariableBinder;
}

class RenderGui : public RenderObject {
public:
	static uint32_t TYPE;
	static constexpr uint64_t MAX_VERTEX_BYTES = 32ull << 20;
	// The vertex bytes all GUIs hold.
	static uint64_t all_vertex_bytes();

	// The dummy is always 0: the map hashes every byte of the key.
	struct BatchKey {
		int32_t layer;
		int32_t dummy;
		RenderMaterial* material;
		bool operator==(const BatchKey& o) const { return layer == o.layer && material == o.material; }
	};
	static_assert(sizeof(BatchKey) == 16, "no padding the hash would read");

	// All vertices of one (layer, material).
	struct Batch {
		explicit Batch(Allocator& a) : vertex_data(a), render_job(a), vertices(nullptr), objects(a) {}
		Array<char> vertex_data;  // GuiVertex records back to back
		RenderJob render_job;     // a triangle list over every vertex
		VertexStream* vertices;   // over vertex_data, stride 36
		// The objects' places in the GUI's object table, in the order their
		// vertices lie; removed ones stay until compact.
		Vector<uint32_t> objects;
		int32_t layer = 0;
		RenderMaterial* material = nullptr;
		bool dirty = true;
		// Around the GUI's origin, of everything added since the last flush.
		BoundingVolume bounds;
		// Fixed from the layer: a higher layer gets a smaller value.
		float sort_depth = 0.0f;
		// Bytes of removed objects still in vertex_data, until compact.
		uint32_t removed_bytes = 0;
	};

	// Where a live object's vertices are; empty when size is 0 (a removed
	// object's place in the table until compact).
	struct Object {
		uint32_t id = 0;
		uint32_t layer = 0;
		RenderMaterial* material = nullptr;
		Batch* batch = nullptr;
		uint32_t offset = 0;  // bytes into the batch's vertex_data
		uint32_t size = 0;    // bytes
	};

	// Built on the main thread when the GUI is registered; binds "gui" and
	// "gui:DEPTH_TEST_ENABLED", which draw batches without a material.
	RenderGui(Allocator& a, const Gui& gui, ShaderManager* sm);
	// Gives the device objects back through a resource context of its own.
	~RenderGui() override;

	using RenderObject::update;
	// One state package of this GUI (render thread); material handles are
	// resolved through the render world.
	void update(unsigned message, const RenderStatePackageHeader* package, RenderWorld& rw);
	// Records one draw per non-empty batch with the camera, all under
	// sort_key; nothing while hidden. The viewport may be null (shadow maps):
	// a screen GUI then takes the whole view.
	void render(RenderContext* rc, RenderResourceContext* rrc, RenderCamera* camera, RenderViewport* viewport,
	            RenderDevice* device, RenderResourceSet* rrs, uint64_t sort_key,
	            const shader_helper::ExternalVariableBinder* external_constants);
	// End of frame: an immediate GUI loses every object; its batches and their
	// device objects stay for the next frame.
	void flush();
	// Closes the holes removals left in the batches, moving every batch's
	// bytes at most once however many objects went: the render world calls it
	// once a frame after the state packages, and render before drawing. Until
	// then a batch's counts are right but its later objects' offsets are not
	// yet moved down.
	void compact();
	bool shadow_caster() const { return _init.shadow_caster; }

	const Gui::Init& init() const { return _init; }
	Gui::Visibility visibility() const { return _visibility; }
	const Vector<Batch*>& batches() const { return _batches; }
	// Null when the id holds no object.
	const Object* object(uint32_t id) const;
	const VertexDeclaration* declaration() const { return _declaration; }
	const ShaderTemplate& shader() const { return _shader; }
	const ShaderTemplate& depth_test_shader() const { return _depth_test_shader; }

	RenderGui(const RenderGui&) = delete;
	RenderGui& operator=(const RenderGui&) = delete;

	// What an UPDATE_GUI_OBJECT package does, its material resolved: puts the
	// object's vertices in the batch of its layer and material (in place when
	// neither nor the size changed); 0 vertices remove it.
	void update_gui_object(uint32_t id, int32_t layer, uint32_t num_vertices, const GuiVertex* data,
	                       RenderMaterial* material);

private:
	void remove(uint32_t place);
	void add(const Object& cur, const GuiVertex* data, uint32_t num_vertices);
	Batch* batch_lookup(int32_t layer, RenderMaterial* material);
	void world_view_projection(RenderCamera& camera, const RenderViewport* viewport, Matrix4x4& world, Matrix4x4& view,
	                           Matrix4x4& proj);

	Allocator& _allocator;
	ShaderManager* _shader_manager;
	ShaderTemplate _shader;
	ShaderTemplate _depth_test_shader;
	VertexDeclaration* _declaration;
	RenderDevice* _device;
	Gui::Init _init;
	Vector<Batch*> _batches;
	Vector<Batch*> _new_batches;
	HashMap<BatchKey, Batch*, bitwise_hash> _batch_map;
	Gui::Visibility _visibility;
	// Every object in a table of its own, which the batches list in byte
	// order, so that compact walks them without a look-up; the map finds an
	// id's place. Places of removed objects are taken again only after
	// compact has dropped them from their batches.
	Array<Object> _objects;
	Array<uint32_t> _free_places;
	Array<uint32_t> _removed_places;
	HashMap<uint32_t, uint32_t> _place_by_id;
	uint64_t _vertex_bytes;
	bool _drop_reported;  // this frame
};

}  // namespace kelvaron

/*
 * Builds a table of named render resources from config nodes and tracks which of them the set must
 * free. load passes each node to load_node, which creates or looks up the resource, enters it and,
 * given a context, allocates it. Two flags steer the rest: owned without loaded marks an object
 * the set made itself, and only those are duplicated, allocated, deallocated and deleted.
 * dealloc_resources has to run before unload or the destructor, since a resource that still has a
 * handle is not deleted. Changes to the table take a new version from a counter shared by all
 * sets.
 */
#include "engine/renderer/resources/render_resource_set.h"

#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/index_stream.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "engine/renderer/static_branch.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace kelvaron {

namespace render_resource_set_internal {

struct FormatName {
	const char* name;
	ImageFormat::PixelFormat format;
	bool texture;  // also accepted by "texture" nodes
};

const FormatName FORMAT_NAMES[] = {
    {"R8G8B8A8", ImageFormat::PF_R8G8B8A8, true},
    {"R32F", ImageFormat::PF_R32F, true},
    {"R16F", ImageFormat::PF_R16F, true},
    {"DEPTH_STENCIL", ImageFormat::PF_DEPTH_STENCIL, true},
    {"SHADOW_MAP", ImageFormat::PF_SHADOW_MAP, true},
    {"HDR_ACCUMULATION", ImageFormat::PF_HDR_ACCUMULATION, true},
    {"R32G32B32A32F", ImageFormat::PF_R32G32B32A32F, true},
    {"R16G16B16A16F", ImageFormat::PF_R16G16B16A16F, true},
    {"BUFFER_32F", ImageFormat::PF_BUFFER_32F, true},
    {"UNKNOWN", ImageFormat::PF_UNKNOWN, true},
    {"DEPTH16", ImageFormat::PF_DEPTH16, false},
    {"R32UNORM", ImageFormat::FP_R32UNORM, false},
    {"STENCIL8", ImageFormat::PF_STENCIL8, false},
    {"R8", ImageFormat::PF_R8, false},
};

// With texture set, rows marked false are passed over: "R8" is found for a render target but gives
// null for a texture. The result points into the static table and stays valid.
const FormatName* find_format(const char* name, bool texture)
{
	for (const FormatName& f : FORMAT_NAMES)
		if ((f.texture || !texture) && strcmp(f.name, name) == 0)
			return &f;
	return nullptr;
}

// "width_align" and its kind: absent 1, present but not an integer 1, and an
// alignment of 0 (it would divide by zero) reported and taken as 1.
int alignment(const ConstConfigItem& node, const char* key)
{
	ConstConfigItem v = node[key];
	if (v.is_nil())
		return 1;
	// The overloaded || is no boolean test here: it yields the item's value, or the right-hand
	// default if there is no value of that type. A configured 0 therefore arrives as 0 and is
	// caught below.
	int a = v || 1;
	KV_ASSERT_TEXT(a != 0, "alignment != 0", "Resource set alignment 0 in '%s' taken as 1", key);
	return a ? a : 1;
}

// ((size - 1) / a + 1) x a with division toward zero, on 32-bit values.
unsigned aligned_size(int size, int a)
{
	// Rounds up to a multiple of a: 1080 with 16 gives (1079 / 16 + 1) x 16 = 1088, and 1088 stays
	// 1088. The 64-bit arithmetic keeps size - 1 from overflowing for the smallest int.
	int64_t r = ((int64_t(size) - 1) / a + 1) * a;
	return static_cast<unsigned>(static_cast<uint32_t>(r));
}

// A setting's float as a size: truncated toward zero; values no integer holds
// (not a number, or beyond 32 bits) become 0.
unsigned truncated(float v)
{
	// A double holds both bounds exactly, where a float would round the lower one to -2147483648
	// and shut that value out. The negated test also catches NaN, for which both comparisons are
	// false.
	double t = std::trunc(static_cast<double>(v));
	if (!(t > -2147483649.0 && t < 4294967296.0))
		return 0;
	// The step through int64_t keeps negative values defined, since converting a negative double
	// straight to an unsigned type is not: -1.0 becomes 0xFFFFFFFF, and 1919.9 becomes 1919.
	return static_cast<unsigned>(static_cast<uint32_t>(static_cast<int64_t>(t)));
}

// An unrecognized name silently means a 2D image, and so does "image_3d" when allow_3d is false,
// as it is for textures.
ImageFormat::Type image_type(const ConstConfigItem& node, bool allow_3d)
{
	const char* t = node["image_type"] || "image_2d";
	if (strcmp(t, "image_cube") == 0)
		return ImageFormat::IMAGECUBE;
	if (allow_3d && strcmp(t, "image_3d") == 0)
		return ImageFormat::IMAGE3D;
	return ImageFormat::IMAGE2D;
}

// Sources apply in rising priority: the node's width and height, their alignment, then the render
// setting. A size from the setting replaces the aligned one and is not aligned itself.
void set_render_target_size(RenderTarget& target, const ConstConfigItem& node)
{
	int width = node["width"] || -1;
	int height = node["height"] || -1;
	unsigned w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
	if (!node["width_align"].is_nil())
		w = aligned_size(width, alignment(node, "width_align"));
	if (!node["height_align"].is_nil())
		h = aligned_size(height, alignment(node, "height_align"));

	ConstConfigItem setting = node["size_from_render_setting"];
	const RenderSettings* settings = render_globals::render_settings();
	// Without global settings, or with a name they do not hold, the node's own size stands and
	// nothing is reported.
	if (!setting.is_nil() && settings) {
		const render_settings::Variable* v = settings->find(setting.to_idstring32());
		if (v) {
			KV_ASSERT_TEXT(v->is_array(), "v.is_array()",
			               "Render setting pointed to by size_from_render_setting needs has to be an array.");
			// An array too short to hold both sizes leaves them as they are.
			KV_ASSERT_TEXT(!v->is_array() || v->size() >= 2, "v.size() >= 2",
			               "Render setting pointed to by size_from_render_setting needs a width and a height.");
			if (v->is_array() && v->size() >= 2) {
				w = truncated((*v)[0u]);
				h = truncated((*v)[1u]);
			}
		}
	}
	target.format.width = w;
	target.format.height = h;
}

// Versions are handed out across all sets, so that a set made where another
// one was never starts at a version seen before.
std::atomic<uint64_t> next_version{1};

}  // namespace render_resource_set_internal

using namespace render_resource_set_internal;

RenderResourceSet::RenderResourceSet(Allocator& a)
    : _allocator("RenderResourceSet", a, true), _resources(_allocator), _version(0)
{
	// Even an empty set takes a version of its own, so it cannot be mistaken for another set by
	// comparing versions.
	changed();
}

RenderResourceSet::RenderResourceSet(Allocator& a, const RenderResourceSet& other)
    : _allocator("RenderResourceSet", a, true), _resources(_allocator), _version(0)
{
	changed();
	_resources.reserve(32);
	// An object that the other set made is duplicated, so that each set deletes its own; an entry
	// that is loaded or not owned keeps its pointer.
	for (const Resources::value_type& e : other._resources) {
		Resource entry = e.second;
		if (entry.owned && !entry.loaded) {
			KV_ASSERT_TEXT(entry.resource->render_resource_handle == RenderResource::NOT_INITIALIZED,
			               "it->second.resource->render_resource_handle == RenderResource::NOT_INITIALIZED", "");
			entry.resource = copy_resource(*entry.resource);
			// A type that copy_resource cannot duplicate is left out of the new set, rather than
			// entered with a null pointer that later loops would follow.
			if (!entry.resource)
				continue;
		}
		_resources.insert(e.first, entry);
	}
	// Lookups need the map sorted. One sort at the end is enough, as nothing is looked up during
	// the loop.
	_resources.sort();
}

RenderResourceSet::~RenderResourceSet() { unload(); }

RenderResource* RenderResourceSet::copy_resource(const RenderResource& r)
{
	RenderResource* copy = nullptr;
	switch (r.type) {
	case RenderResource::TEXTURE: {
		// Every texture a set makes is a TextureImage, and resource contexts
		// take every texture as one: the copy must be one too.
		const auto& from = static_cast<const TextureImage&>(r);
		TextureImage* t = _allocator.make_new<TextureImage>(_allocator);
		static_cast<Texture&>(*t) = from;
		// This copies the list of surface pointers and not the surface data, which both textures
		// then share.
		t->surfaces = from.surfaces;
		t->category = from.category;
		copy = t;
		break;
	}
	case RenderResource::RENDER_TARGET:
		copy = _allocator.make_new<RenderTarget>(static_cast<const RenderTarget&>(r));
		break;
	case RenderResource::DEPENDENT_RENDER_TARGET:
		copy = _allocator.make_new<DependentRenderTarget>(static_cast<const DependentRenderTarget&>(r));
		break;
	case RenderResource::VERTEX_STREAM:
		copy = _allocator.make_new<VertexStream>(static_cast<const VertexStream&>(r));
		break;
	case RenderResource::INDEX_STREAM:
		copy = _allocator.make_new<IndexStream>(static_cast<const IndexStream&>(r));
		break;
	default:
		KV_ERROR("Trying to create unknown resource type!");
		return nullptr;
	}
	// The copy has no device object of its own, whatever the original had.
	copy->render_resource_handle = RenderResource::NOT_INITIALIZED;
	return copy;
}

// RenderResource has no virtual destructor, so the object must be deleted as the type it was
// created with. The type field is the only guide to that and must not change after creation.
void RenderResourceSet::delete_resource(RenderResource* r)
{
	switch (r->type) {
	case RenderResource::TEXTURE:
		_allocator.make_delete(static_cast<TextureImage*>(r));
		break;
	case RenderResource::RENDER_TARGET:
		_allocator.make_delete(static_cast<RenderTarget*>(r));
		break;
	case RenderResource::DEPENDENT_RENDER_TARGET:
		_allocator.make_delete(static_cast<DependentRenderTarget*>(r));
		break;
	case RenderResource::BACK_BUFFER_WRAPPER:
		_allocator.make_delete(static_cast<BackBufferWrapper*>(r));
		break;
	case RenderResource::VERTEX_STREAM:
		_allocator.make_delete(static_cast<VertexStream*>(r));
		break;
	case RenderResource::INDEX_STREAM:
		_allocator.make_delete(static_cast<IndexStream*>(r));
		break;
	default:
		KV_ERROR("Trying to unload unknown resource type!");
		break;
	}
}

// Nodes are taken in list order, so an alias or a dependent target finds a name in this set only
// if it was loaded or registered earlier.
void RenderResourceSet::load(const ConstConfigItem& list, ResourceManager* rm, RenderResourceContext* rrc,
                             RenderResourceSet* parent)
{
	for (int i = 0, n = list.size(); i < n; ++i)
		load_node(list[i], rm, rrc, parent);
}

void RenderResourceSet::load_node(const ConstConfigItem& node, ResourceManager* rm, RenderResourceContext* rrc,
                                  RenderResourceSet* parent)
{
	const char* type = node["type"] || "";
	Resource entry;
	if (strcmp(type, "static_branch") == 0) {
		KV_ASSERT_TEXT(static_branch::has_condition(node),
		               "node[\"platform\"].is_string() || node[\"platforms\"].is_array() || "
		               "node[\"render_settings\"].is_object() || node[\"render_caps\"].is_object()",
		               "static_branch without proper condition found in resource set");
		// The chosen nodes are loaded into this same set, and may hold further branches; the
		// branch node itself makes no entry. A nil result means that there is nothing to load.
		ConstConfigItem nodes = static_branch::chosen(node);
		if (!nodes.is_nil())
			load(nodes, rm, rrc, parent);
		return;
	} else if (strcmp(type, "render_target") == 0) {
		entry = create_render_target(node, parent);
	} else if (strcmp(type, "texture") == 0) {
		entry = create_texture(node, rm, parent);
	} else if (strcmp(type, "alias") == 0) {
		_resources.sort();
		changed();
		const char* aliased = node["aliased_resource"].to_string();
		const Resources::value_type* it = _resources.find(IdString32(aliased));
		KV_ASSERT_TEXT(it != _resources.end(), "_resources.has(aliased_resource_id)",
		               "The alias '%s' refers to a non-existing resource '%s'. It it not declared yet?",
		               node["name"] || "", aliased);
		// An alias shares the pointer but is marked as not owned, so that the object is allocated
		// and deleted once, through the entry that owns it.
		if (it != _resources.end())
			entry = Resource{it->second.resource, false, false};
	} else {
		KV_ASSERT_TEXT(false, "resource.resource", "");
	}
	// Nothing to add after a reported failure.
	if (!entry.resource)
		return;

	_resources.insert(node["name"].to_idstring32(), entry);
	_resources.sort();
	changed();
	// Without a context the resource stays without a handle until alloc_resources is called.
	if (rrc && entry.owned && !entry.loaded)
		rrc->alloc(entry.resource);
}

RenderResourceSet::Resource RenderResourceSet::create_render_target(const ConstConfigItem& node,
                                                                   RenderResourceSet* parent)
{
	RenderTarget* target = nullptr;
	ConstConfigItem depends_on = node["depends_on"];
	// A target without depends_on takes its size from the node. For one with it, the node's width
	// and height are not read; the size is set when a context registers the target with the
	// device.
	if (depends_on.is_nil()) {
		target = _allocator.make_new<RenderTarget>(RenderResource::RENDER_TARGET);
		set_render_target_size(*target, node);
	} else {
		const float w_scale = node["w_scale"] || 1.0f;
		const float h_scale = node["h_scale"] || 1.0f;
		const IdString32 name = depends_on.to_idstring32();
		// A name that only the parent holds is no error: asking this set first
		// with the asserting lookup would stop at every such target.
		RenderResource* base = has_resource(name) ? resource(name) : nullptr;
		// The parent is asked only when this set lacks the name, so a local target hides one of
		// the same name in the parent.
		if (!base && parent && parent->has_resource(name))
			base = parent->resource(name);
		// A texture or stream in place of a target would be read as a target.
		const bool found = is_render_target(base);
		KV_ASSERT(found, "Failed looking up dependent render target: %s", depends_on.to_string());
		if (!found)
			return Resource{};
		auto* dependent = _allocator.make_new<DependentRenderTarget>(static_cast<RenderTarget*>(base),
		                                                             vector2(w_scale, h_scale));
		dependent->set_resolution_alignment(static_cast<unsigned>(node["width_align"] || 1),
		                                    static_cast<unsigned>(node["height_align"] || 1));
		target = dependent;
	}

	ImageFormat& f = target->format;
	f.mip_levels = static_cast<unsigned>(node["mip_levels"] || 1);
	f.type = image_type(node, true);
	// The node's "layers" counts only for a 3D image; a cube has its six faces and a 2D image one
	// layer, whatever the node says.
	f.layers = f.type == ImageFormat::IMAGE3D     ? static_cast<unsigned>(node["layers"] || 1)
	           : f.type == ImageFormat::IMAGECUBE ? 6u
	                                              : 1u;
	const char* format = node["format"] || "UNKNOWN";
	const FormatName* pf = find_format(format, false);
	// An unknown format is reported, but the target is still made, with PF_UNKNOWN.
	KV_ASSERT_TEXT(pf, "format_lookup.has(format_str)", "Failed looking up pixel format, unknown format: %s", format);
	f.pixel_format = pf ? pf->format : ImageFormat::PF_UNKNOWN;
	target->set_hint_needs_clearing(node["hint_needs_clearing"] || false);
	ConstConfigItem color = node["clear_color"];
	// The first number in the config moves to the end: [1, 2, 3, 4] is passed on as 2, 3, 4, 1.
	if (!color.is_nil())
		target->set_clear_color(Color32{color[1].to_float(), color[2].to_float(), color[3].to_float(),
		                                color[0].to_float()});
	return Resource{target, true, false};
}

RenderResourceSet::Resource RenderResourceSet::create_texture(const ConstConfigItem& node, ResourceManager* rm,
                                                             RenderResourceSet*)
{
	const IdString64 resource_name = node["resource"] || IdString64();
	// Without a resource name the set makes the image itself and owns it fully. With one, the
	// texture comes from render_globals and is marked loaded, so this set neither allocates nor
	// deletes it.
	if (resource_name.empty()) {
		TextureImage* texture = _allocator.make_new<TextureImage>(_allocator);
		ImageFormat& f = texture->format;
		f.type = image_type(node, false);
		// A missing width or height becomes 0xFFFFFFFF, the unsigned form of -1.
		f.width = static_cast<unsigned>(node["width"] || -1);
		f.height = static_cast<unsigned>(node["height"] || -1);
		f.mip_levels = static_cast<unsigned>(node["mip_levels"] || 1);
		f.layers = f.type == ImageFormat::IMAGECUBE ? 6u : 1u;
		// A name outside the texture formats is not diagnosed; it gives PF_UNKNOWN.
		const FormatName* pf = find_format(node["format"] || "UNKNOWN", true);
		f.pixel_format = pf ? pf->format : ImageFormat::PF_UNKNOWN;
		return Resource{texture, true, false};
	}
	KV_ASSERT_TEXT(rm, "resource_manager",
	               "RenderResourceSet wants to load a texture resource but no ResourceManager is supplied.");
	if (!rm)
		return Resource{};
	// If this lookup gives null, load_node adds no entry.
	return Resource{render_globals::texture(resource_name, *rm), true, true};
}

void RenderResourceSet::unload()
{
	for (Resources::value_type& e : _resources) {
		Resource& entry = e.second;
		if (!entry.owned || entry.loaded)
			continue;
		// A resource that was never allocated passes this test as well as one that was
		// deallocated, since both have no handle.
		const bool deallocated = entry.resource->render_resource_handle == RenderResource::NOT_INITIALIZED;
		KV_ASSERT_TEXT(deallocated,
		               "it->second.resource->render_resource_handle == RenderResource::NOT_INITIALIZED", "");
		// The device may still hold an allocated target: it is left to it
		// rather than freed under it.
		if (deallocated)
			delete_resource(entry.resource);
	}
	// Entries that are not owned outlive an unload: they are set aside, the table is emptied and
	// they are put back. Only the flags are read here, because the resources deleted above are
	// gone.
	Resources kept(_allocator);
	kept.reserve(_resources.size());
	for (const Resources::value_type& e : _resources)
		if (!e.second.owned)
			kept.insert(e.first, e.second);
	_resources.clear();
	for (const Resources::value_type& e : kept)
		_resources.insert(e.first, e.second);
	_resources.sort();
	changed();
}

void RenderResourceSet::register_external(IdString32 name, RenderResource* r)
{
	Resource entry{r, false, false};
	Resources::value_type* it = _resources.find(name);
	// A known name is pointed at the new resource in place. The keys do not change, so the map
	// stays sorted.
	if (it != _resources.end()) {
		it->second = entry;
		changed();
		return;
	}
	_resources.insert(name, entry);
	_resources.sort();
	changed();
}

// Resources that the other set owns are entered here as not owned, so that set must keep them
// alive for as long as this one uses them. Names in both sets end up with the other set's
// resource.
void RenderResourceSet::register_external(RenderResourceSet* other)
{
	for (const Resources::value_type& e : other->_resources)
		register_external(e.first, e.second.resource);
}

// Meant for resources without a handle, after a load without a context or after dealloc_resources.
// Allocating one twice would overwrite its first handle, and that device object could then no
// longer be deallocated.
void RenderResourceSet::alloc_resources(RenderResourceContext* rrc)
{
	for (Resources::value_type& e : _resources)
		if (e.second.owned && !e.second.loaded)
			rrc->alloc(e.second.resource);
}

// The context sets each handle to NOT_INITIALIZED, which is what unload checks before it deletes
// anything.
void RenderResourceSet::dealloc_resources(RenderResourceContext* rrc)
{
	for (Resources::value_type& e : _resources)
		if (e.second.owned && !e.second.loaded)
			rrc->dealloc(e.second.resource);
}

// Several names can hold the same loaded texture, so the loop does not stop at the first match.
// Neither the old resource nor its replacement is freed here, and the version changes even without
// a match.
void RenderResourceSet::reload_resource(RenderResource* old, RenderResource* replacement)
{
	for (Resources::value_type& e : _resources)
		if (e.second.owned && e.second.loaded && e.second.resource == old)
			e.second.resource = replacement;
	changed();
}

// Relaxed ordering is enough: the atomic addition alone makes the numbers distinct, and no other
// data is published through the counter.
void RenderResourceSet::changed() { _version = next_version.fetch_add(1, std::memory_order_relaxed); }

RenderResource* RenderResourceSet::resource(IdString32 name) const
{
	// A missing name is reported and gives null, so callers for whom absence is normal should ask
	// has_resource first, as create_render_target does.
	const Resources::value_type* it = _resources.find(name);
	KV_ASSERT_TEXT(it != _resources.end(), "_resources.has(name)", "Resource set does not contain the resource named %s",
	               name.to_id_hex());
	return it != _resources.end() ? it->second.resource : nullptr;
}

}  // namespace kelvaron

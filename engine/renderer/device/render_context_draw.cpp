// The draw and compute recording of RenderContext.

#include "engine/renderer/device/render_context.h"

#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_data.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

namespace render_context_draw_internal {

// Also the offset at which the resource entries, or the platform data in dispatch(), begin within
// a payload.
constexpr unsigned PACKAGE_SIZE = sizeof(RenderJobPackage);

unsigned resource_data_size(const ShaderTemplate::Context& sc)
{
	// Zero when the resources or their reflection are absent, so a caller that tests the size
	// first never reaches through a null pointer.
	return sc.resources && sc.resources->resource_reflection ? sc.resources->resource_reflection->size : 0;
}

void copy_bytes(char* payload, unsigned offset, const void* from, unsigned n)
{
	// memcpy must not be given a null pointer even for zero bytes, and absent platform data brings
	// one here from dispatch().
	if (n)
		memcpy(payload + offset, from, n);
}

}  // namespace render_context_draw_internal

using namespace render_context_draw_internal;

void* RenderContext::render(const RenderJob& job, const ShaderTemplate::Context& sc, SortKey sort_key,
                            Flags shader_pass_branch_key, float batch_sort_depth)
{
	const unsigned n = job.resources.size();
	const unsigned srd = resource_data_size(sc);
	const unsigned platform = job.platform_data.data ? job.platform_data.size : 0;
	// Shader data starts at the next multiple of 16 behind the entries and platform bytes follow
	// it directly. With no resources, 20 bytes of shader data and 8 of platform data, s is 112, p
	// is 132 and l is 140. The count is widened first so that the product cannot wrap before
	// checked_size sees it.
	const unsigned s = RenderPackageStream::checked_size(
	    memory_utilities::round_up_to(PACKAGE_SIZE + uint64_t(n) * sizeof(RenderResource), uint64_t(16)));
	const unsigned p = platform ? RenderPackageStream::checked_size(uint64_t(s) + srd) : 0;
	const unsigned l = RenderPackageStream::checked_size(uint64_t(s) + srd + platform);

	// The write head passed here is where the package's header will start, so this must come
	// before alloc_message moves it. On failure no package is allocated.
	if (!commands_from_shader_context(sc, sort_key, shader_pass_branch_key, _rps.write_head(), l, batch_sort_depth, 0))
		return nullptr;

	RenderJobPackage* package;
	// The struct alone would only ask for 8; with 16, offsets that are multiples of 16 in the
	// payload are also aligned in memory.
	_rps.alloc_message(RENDER, &package, l, 16);
	char* payload = reinterpret_cast<char*>(package);
	memset(payload, 0, l);
	package->batch_info = job.batch_info;
	package->compute_info = job.compute_info;
	package->uid = job.uid;
	package->resource_tag = job.resource_tag;
	package->object_tag = job.object_tag;
	package->batch_tag = job.batch_tag;
	package->n_resources = n;
	package->resource_offset = PACKAGE_SIZE;
	package->size = l;
	package->shader_resource_data_offset = s;
	package->platform_data_offset = p;
	package->resource_bind_offsets_offset = 0;
	package->shader = sc.shader->render_resource_handle;
	package->shader_resource = sc.resources;
	copy_bytes(payload, PACKAGE_SIZE, job.resources.begin(), n * sizeof(RenderResource));
	if (srd)
		copy_bytes(payload, s, sc.resources->data, srd);
	if (platform)
		copy_bytes(payload, p, job.platform_data.data, platform);
	// The caller can write shader data in place until the stream grows. Without shader data the
	// pointer is still non-null and only signals success.
	return payload + s;
}

void* RenderContext::render(const RenderJobPackage* job, const ShaderTemplate::Context& shader_context,
                            unsigned* resource_bind_offsets, const PlatformData* platform_data,
                            SortKey interleave_sort_key, Flags shader_pass_branch_key, float batch_sort_depth)
{
	struct Part {
		const void* source;
		uint64_t length;
		unsigned alignment;
		unsigned offset;
	};
	Part parts[4] = {
	    // A package is never shorter than its header, whatever its size says.
	    {job, render_job::size(job) < PACKAGE_SIZE ? PACKAGE_SIZE : render_job::size(job), 16, 0},
	    {shader_context.resources ? shader_context.resources->data : nullptr, resource_data_size(shader_context), 16,
	     0},
	    {resource_bind_offsets, resource_bind_offsets ? uint64_t(job->n_resources) * 4 : 0, 4, 0},
	    {platform_data ? platform_data->data : nullptr, platform_data && platform_data->data ? platform_data->size : 0,
	     16, 0},
	};
	uint64_t length = 0;
	// Empty parts keep offset 0, which marks them absent, though their alignment still raises the
	// length. A 120-byte package, 20 bytes of shader data, two bind offsets and 8 platform bytes
	// land at 0, 128, 148 and 160, giving l = 168.
	for (Part& part : parts) {
		length = memory_utilities::round_up_to(length, uint64_t(part.alignment));
		if (part.length)
			part.offset = RenderPackageStream::checked_size(length);
		length += part.length;
	}
	const unsigned l = RenderPackageStream::checked_size(length);

	if (!commands_from_shader_context(shader_context, interleave_sort_key, shader_pass_branch_key, _rps.write_head(),
	                                  l, batch_sort_depth, 0))
		return nullptr;

	RenderJobPackage* package;
	_rps.alloc_message(RENDER, &package, l, 16);
	char* payload = reinterpret_cast<char*>(package);
	memset(payload, 0, l);
	// The first part overwrites the zeroed header with the job's own, so the offsets and shader
	// fields below have to be set after this loop. The narrowed lengths fit because their sum
	// passed checked_size.
	for (const Part& part : parts)
		if (part.length)
			copy_bytes(payload, part.offset, part.source, static_cast<unsigned>(part.length));
	package->shader_resource_data_offset = parts[1].offset;
	package->resource_bind_offsets_offset = parts[2].offset;
	package->platform_data_offset = parts[3].offset;
	package->shader = shader_context.shader->render_resource_handle;
	package->shader_resource = shader_context.resources;
	return payload + parts[1].offset;
}

void RenderContext::dispatch(const PlatformData& platform_data, SortKey sort_key)
{
	const unsigned size = platform_data.data ? platform_data.size : 0;
	const unsigned p = size ? PACKAGE_SIZE : 0;
	const unsigned l = RenderPackageStream::checked_size(uint64_t(PACKAGE_SIZE) + size);
	// The offset is the head before allocation and the size counts only the payload. That is
	// enough for a slice reader, which needs just the package's header to start inside the slice.
	_commands.push_back(Command{sort_key, &_rps, _rps.write_head(), l, 0});
	RenderJobPackage* package;
	_rps.alloc_message(RENDER, &package, l, 8);
	// Only the header needs clearing, as the platform bytes fill the rest of the payload.
	memset(static_cast<void*>(package), 0, PACKAGE_SIZE);
	package->platform_data_offset = p;
	copy_bytes(reinterpret_cast<char*>(package), PACKAGE_SIZE, platform_data.data, size);
}

}  // namespace kelvaron

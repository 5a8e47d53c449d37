/*
 * Turns bytes from the datagen writers into loaded clips and curves by calling the engine's load
 * functions on an in-memory archive, without a resource manager. load_with does the shared work,
 * and the Clip and Curves pointers release each result through its matching destroy function and
 * the same default allocator.
 */
#pragma once
// Clips and curves for the animation tests: bytes from our writers, loaded
// through the engine's loaders as the resource manager would.

#include "engine/animation/animation_curves_resource.h"
#include "engine/animation/animation_resource.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/animation_curves_writer.h"
#include "tools/datagen/animation_writer.h"
#include "tools/datagen/bytes.h"

#include <cmath>
#include <memory>

namespace kelvaron::test {

// T must be the type that load really makes, because the void pointer it returns is cast without a
// check. The caller owns the result and has to release it with the matching destroy.
template <class T>
const T* load_with(void* (*load)(void*, const IdString64&, InputArchive&, Allocator&, RenderResourceContext*),
                   datagen::Bytes bytes)
{
	ScopedErrorContextStack contexts;
	Allocator& a = memory_globals::default_allocator();
	// The buffer is built on the memory of bytes, a by-value parameter, which therefore outlives
	// the archive reading from it.
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return static_cast<const T*>(load(nullptr, IdString64("animations/test"), archive, a, nullptr));
}

struct ReleaseClip {
	void operator()(const AnimationResource* r) const
	{
		animation_resource::destroy(nullptr, const_cast<AnimationResource*>(r), memory_globals::default_allocator(),
		                            nullptr);
	}
};
using Clip = std::unique_ptr<const AnimationResource, ReleaseClip>;

inline Clip load_clip(const datagen::Bytes& bytes) { return Clip(load_with<AnimationResource>(&animation_resource::load, bytes)); }

struct ReleaseCurves {
	void operator()(const AnimationCurvesResource* r) const
	{
		animation_curves_resource::destroy(nullptr, const_cast<AnimationCurvesResource*>(r),
		                                   memory_globals::default_allocator(), nullptr);
	}
};
using Curves = std::unique_ptr<const AnimationCurvesResource, ReleaseCurves>;

inline Curves load_curves(const datagen::Bytes& bytes)
{
	return Curves(load_with<AnimationCurvesResource>(&animation_curves_resource::load, bytes));
}

// A quaternion in x, y, z, w order, built from half the angle: 0 gives (0, 0, 0, 1) and a quarter
// turn gives about (0, 0, 0.7071, 0.7071).
inline datagen::Float4 axis_angle_z(float radians)
{
	return {0.0f, 0.0f, std::sin(radians / 2.0f), std::cos(radians / 2.0f)};
}

}  // namespace kelvaron::test

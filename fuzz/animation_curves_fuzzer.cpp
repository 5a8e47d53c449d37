// "animation_curves" resources from outside: the input is either the resource
// itself or a well-formed one made from the input's choices with some of its
// bytes then overwritten. Every curve of a loaded resource is sampled at times
// before, inside and after its keys, held and interpolated, as the
// AnimationCurves script module does.

#include "engine/animation/animation_curve.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/animation_curves_writer.h"

#include <cstdint>
#include <vector>

using namespace kelvaron;

namespace {

std::vector<uint8_t> made_from(fuzz::ByteChoices& in)
{
	static const unsigned floats[] = {1, 2, 3, 4, 16, 4};
	std::vector<datagen::AnimationCurve> curves(in.next(4));
	for (datagen::AnimationCurve& c : curves) {
		c.object = in.next(2) ? "a" : "b";
		c.parameter = "p";
		unsigned per_key = 0;
		for (uint32_t i = 0, n = 1 + in.next(4); i < n; ++i) {
			const int8_t type = static_cast<int8_t>(in.next(6));
			c.channel_types.push_back(type);
			per_key += floats[type];
		}
		float t = 0.0f;
		for (uint32_t k = 0, n = 2 + in.next(5); k < n; ++k) {
			std::vector<float> key = {t};
			for (unsigned f = 0; f < per_key; ++f)
				key.push_back(0.1f * static_cast<float>(in.next(21)) - 1.0f);
			c.keys.push_back(key);
			t += 0.1f * static_cast<float>(in.next(4));
		}
		c.stride = in.next(2) ? 0 : 4 * (1 + per_key) + 4 * in.next(3);
	}
	return datagen::animation_curves(curves);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, made_from);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* r = static_cast<AnimationCurvesResource*>(
	    animation_curves_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	Vector<animation::ChannelType> types(a);
	Vector<float> floats(a);
	float sum = 0.0f;
	for (uint32_t i = 0; i < r->num_curves; ++i) {
		const AnimationCurveHeader& h = r->curve_headers()[i];
		if (!animation_curve::curve_exists(*r, h.object, h.parameter))
			continue;
		for (float t : {-1.0f, 0.0f, 0.05f, 0.3f, 100.0f})
			for (bool interpolate : {false, true}) {
				animation_curve::sample(*r, h.object, h.parameter, t, interpolate, types, floats);
				for (float f : floats)
					sum += f;
			}
	}
	animation_curves_resource::destroy(nullptr, r, a, nullptr);
	return sum == 1234.5f;
}

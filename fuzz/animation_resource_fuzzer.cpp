// "animation" resources from outside: the input is either the clip itself or
// a well-formed clip made from the input's choices with some of its bytes then
// overwritten. The loaded clip is played by an evaluator (reset, then advances
// forwards with every bone sampled, and the beat queries); the same bytes,
// unchecked, are also read by an evaluator directly, whose own checks must keep
// every read inside them. Reports return, so each check's recovery runs too.

#include "engine/animation/animation_resource.h"
#include "engine/animation/interleaved_animation_evaluator.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/animation_writer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace kelvaron;

namespace {

std::vector<uint8_t> made_from(fuzz::ByteChoices& in)
{
	std::vector<datagen::AnimationTrack> tracks(1 + in.next(4));
	for (datagen::AnimationTrack& t : tracks) {
		float time = 0.0f;
		for (uint32_t k = 0, n = in.next(6); k < n; ++k) {
			time += 0.01f * static_cast<float>(1 + in.next(50));
			t.positions.push_back({time, {0.1f * in.next(100), 0.0f, -0.1f * in.next(100)}});
		}
		time = 0.0f;
		for (uint32_t k = 0, n = in.next(6); k < n; ++k) {
			time += 0.01f * static_cast<float>(1 + in.next(50));
			const float angle = 0.01f * static_cast<float>(in.next(628));
			t.rotations.push_back({time, {0.0f, std::sin(angle / 2), 0.0f, std::cos(angle / 2)}});
		}
	}
	std::vector<datagen::AnimationTrigger> triggers;
	for (uint32_t k = 0, n = in.next(4); k < n; ++k)
		triggers.push_back({"t", 0.05f * static_cast<float>(in.next(40))});
	std::vector<datagen::AnimationBeat> beats;
	for (uint32_t k = 0, n = in.next(3); k < n; ++k)
		beats.push_back({"b", 0.1f * static_cast<float>(k + in.next(5))});
	return datagen::animation_from_tracks(0.5f + 0.1f * in.next(20), tracks, in.next(2) == 1, triggers, beats);
}

float play(InterleavedAnimationEvaluator& e, const char* reset_point)
{
	float sum = 0.0f;
	const char* stream = e.reset(reset_point);
	for (float t : {0.0f, 0.05f, 0.3f, 0.3f, 1.1f, 3.0f}) {
		stream = e.advance(stream, t);
		for (unsigned b = 0; b < e.num_bones(); ++b)
			sum += e.position(b).x + e.rotation(b).w;
	}
	sum += static_cast<float>(e.num_triggers());
	e.clear_triggers();
	return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, made_from);
	float sum = 0.0f;

	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* clip = static_cast<AnimationResource*>(animation_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	const char* at = reinterpret_cast<const char*>(clip);
	InterleavedAnimationEvaluator* e = interleaved_animation::make(a, clip->num_bones, at + clip->size);
	sum += play(*e, interleaved_animation::parse_header(clip).reset_point);
	a.deallocate(e);
	for (float t : {0.0f, 0.25f, 0.99f}) {
		sum += interleaved_animation::closest_beat(clip, t, true).t;
		sum += interleaved_animation::next_beat(clip, t, true).t;
		sum += interleaved_animation::next_beat(clip, IdString32("b"), t, false).t;
	}
	animation_resource::destroy(nullptr, clip, a, nullptr);

	// Unchecked: only the header is taken as it says, within a bone count the
	// evaluator can be made for.
	if (bytes.size() >= sizeof(AnimationResource)) {
		std::unique_ptr<char[]> exact(new char[bytes.size()]);
		memcpy(exact.get(), bytes.data(), bytes.size());
		AnimationResource header;
		memcpy(&header, exact.get(), sizeof(header));
		if (header.num_bones <= 4096) {
			const size_t end = header.size < bytes.size() ? header.size : bytes.size();
			InterleavedAnimationEvaluator* raw = interleaved_animation::make(a, header.num_bones, exact.get() + end);
			const uint64_t reset = sizeof(AnimationResource) + 8 * uint64_t(header.num_beats);
			sum += play(*raw, reset <= end ? exact.get() + reset : exact.get() + end);
			a.deallocate(raw);
		}
	}
	return sum == 1234.5f;
}

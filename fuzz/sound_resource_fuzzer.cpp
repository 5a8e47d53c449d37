// "wav" and "sound_environment" resources from outside: the input is either the
// blob itself or the makings of a well-formed sound with some of its bytes then
// overwritten. A sound the check accepts is played by the mixer as a voice
// plays it (its data queued as one block, a few grains rendered); an
// environment block the check accepts is blended and handed to the reverb.

#include "application/sound/sound_resource.h"
#include "fuzz/fuzz_support.h"
#include "platform/ngs2/ngs2.h"
#include "tools/datagen/sound_resource_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;
namespace ngs2 = platform::ngs2;

namespace {

std::vector<uint8_t> made_from(fuzz::ByteChoices& in)
{
	datagen::SoundRecord r;
	r.num_channels = uint16_t(1 + in.next(8));
	const uint16_t widths[4] = {8, 16, 24, 32};
	r.bits_per_sample = widths[in.next(4)];
	r.samples_per_second = 8000 + in.next(96000);
	r.data.resize(in.next(2048));
	for (uint8_t& b : r.data)
		b = uint8_t(in.next(256));
	return datagen::sound_blob(r);
}

int alloc(ngs2::ContextBufferInfo* info)
{
	info->host_buffer = malloc(info->host_buffer_size);
	return 0;
}

int release(ngs2::ContextBufferInfo* info)
{
	free(info->host_buffer);
	return 0;
}

struct Mixer {
	ngs2::BufferAllocator allocator = {alloc, release, nullptr};
	ngs2::Handle system = 0, samplers = 0, mastering_rack = 0, reverb_rack = 0, mastering = 0, reverb = 0;
	Mixer()
	{
		ngs2::system_create_with_allocator(nullptr, &allocator, &system);
		ngs2::RackOption one = {1};
		ngs2::rack_create_with_allocator(system, ngs2::RACK_SAMPLER, &one, &allocator, &samplers);
		ngs2::rack_create_with_allocator(system, ngs2::RACK_MASTERING, nullptr, &allocator, &mastering_rack);
		ngs2::rack_create_with_allocator(system, ngs2::RACK_REVERB, &one, &allocator, &reverb_rack);
		ngs2::rack_get_voice_handle(mastering_rack, 0, &mastering);
		ngs2::mastering_voice_setup(mastering, 8, 0);
		ngs2::voice_kick_event(mastering, ngs2::EVENT_START);
		ngs2::rack_get_voice_handle(reverb_rack, 0, &reverb);
		ngs2::reverb_voice_setup(reverb, 2, 8, 0);
		ngs2::voice_patch(reverb, 0, mastering, 0);
		ngs2::voice_kick_event(reverb, ngs2::EVENT_START);
	}
	void render()
	{
		static float grain[256 * 8];
		ngs2::RenderBufferInfo info = {grain, sizeof(grain), ngs2::WAVEFORM_FLOAT32, 8};
		ngs2::system_render(system, &info, 1);
	}
};

Mixer& mixer()
{
	static Mixer m;
	return m;
}

void play(const uint8_t* blob, size_t size)
{
	char error[256];
	if (!sound_resource::validate(blob, size, error, sizeof(error)))
		return;
	SoundResource r;
	memcpy(&r, blob, sizeof(r));
	if (r.format.format_tag != WAVE_FORMAT_PCM || r.header.num_samples == 0)
		return;
	Mixer& m = mixer();
	ngs2::Handle v;
	ngs2::rack_get_voice_handle(m.samplers, 0, &v);
	ngs2::voice_kick_event(v, ngs2::EVENT_RESET);
	const uint32_t types[5] = {0, ngs2::WAVEFORM_PCM_U8, ngs2::WAVEFORM_PCM_I16, ngs2::WAVEFORM_PCM_I24,
	                           ngs2::WAVEFORM_FLOAT32};
	ngs2::WaveformFormat f = {types[r.format.bits_per_sample / 8], r.format.num_channels, r.format.samples_per_second,
	                          0, 0, 0};
	if (ngs2::sampler_voice_setup(v, &f, 0) != ngs2::OK)
		abort();  // the check let through a format the mixer refuses
	ngs2::voice_patch(v, 0, m.mastering, 0);
	ngs2::voice_patch(v, 1, m.reverb, 0);
	ngs2::WaveformBlock b = {0, r.header.size, 0, 0, r.header.num_samples, 0};
	if (ngs2::sampler_voice_add_waveform_blocks(v, blob + r.header.offset, &b, 1, 1) != ngs2::OK)
		abort();
	ngs2::sampler_voice_set_pitch(v, 0.5f + float(blob[size - 1] % 8));
	ngs2::voice_kick_event(v, ngs2::EVENT_START);
	for (int i = 0; i < 3; ++i)
		m.render();
	ngs2::voice_kick_event(v, ngs2::EVENT_KILL);
	m.render();
}

void set_environment(const uint8_t* blob, size_t size)
{
	if (size < sizeof(SoundEnvironmentResource))
		return;
	SoundEnvironmentResource e;
	memcpy(&e, blob, sizeof(e));
	char error[160];
	if (!sound_environment_resource::validate(e, error, sizeof(error)))
		return;
	const float t = float(blob[size - 1]) / 255.0f;
	const SoundEnvironmentResource blended =
	    sound_environment_resource::lerp(sound_environment_resource::default_environment(), e, t);
	const SoundEnvironmentResource* blocks[2] = {&e, &blended};
	for (const SoundEnvironmentResource* r : blocks) {
		// What the check lets through, and every blend of it, the reverb takes.
		if (!sound_environment_resource::validate(*r, error, sizeof(error)))
			abort();
		ngs2::ReverbI3DL2Param p;
		memcpy(&p, &r->parameters, sizeof(p));
		if (ngs2::reverb_voice_set_i3dl2(mixer().reverb, &p) != ngs2::OK)
			abort();
		mixer().render();
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, made_from);
	if (bytes.empty())
		return 0;
	// 8-aligned, as the resource manager keeps blobs.
	std::vector<uint64_t> aligned((bytes.size() + 7) / 8 + 1);
	memcpy(aligned.data(), bytes.data(), bytes.size());
	const uint8_t* blob = reinterpret_cast<const uint8_t*>(aligned.data());
	play(blob, bytes.size());
	set_environment(blob, bytes.size());
	return 0;
}

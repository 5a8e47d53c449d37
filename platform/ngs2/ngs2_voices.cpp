/*
 * Sets up and controls the mastering, reverb and sampler voices of an audio system, each named by
 * a handle. Each call hands with_voice a lambda that makes the checks needing the voice and then
 * changes or reads it. A voice must be set up before it can be started, and a sampler also before
 * it takes waveform blocks; ports, matrices and pitch do not wait for setup. No sound is rendered
 * here: the calls only leave state in the voice, such as its block queue, play position, routing
 * and reverb gains.
 */
#include "platform/ngs2/ngs2.h"

#include "platform/ngs2/ngs2_objects.h"

#include <cmath>
#include <cstring>

namespace platform::ngs2 {

using namespace detail;

namespace ngs2_voices_internal {

bool finite(float f) { return std::isfinite(f); }

// An unknown type gives 0, which sampler_voice_setup turns into an error, so setup never stores a
// frame_bytes of 0 for the block code to divide by.
uint32_t bytes_per_sample(uint32_t waveform_type)
{
	switch (waveform_type) {
	case WAVEFORM_PCM_U8: return 1;
	case WAVEFORM_PCM_I16: return 2;
	case WAVEFORM_PCM_I24: return 3;
	case WAVEFORM_FLOAT32: return 4;
	default: return 0;
	}
}

// Keeps the format, set_up, pitch, ports and decoded counts; callers that want the counts cleared
// do that themselves.
void reset_playback(Voice& v)
{
	v.num_blocks = 0;
	v.frame = 0;
	v.fraction = 0;
	v.started = false;
	v.paused = false;
}

// -10000 mB, the bottom of the I3DL2 ranges, is silence.
float millibels(int32_t mb) { return mb <= -10000 ? 0.0f : std::pow(10.0f, float(mb) / 2000.0f); }

void apply_reverb_param(ReverbState& state, const ReverbI3DL2Param& p)
{
	state.param = p;
	ReverbSettings& r = state.settings;
	r.wet = p.wet;
	r.dry = p.dry;
	// Adding millibels multiplies gains: a room of -1000 and reflections of -1000 make -2000, a
	// gain of 0.1. A sum may fall below -10000 though each part is in range, and is then silent.
	r.early_gain = millibels(p.room + p.reflections);
	r.late_gain = millibels(p.room + p.reverb);
	r.early_delay = uint32_t(p.reflections_delay * float(SYSTEM_SAMPLE_RATE));
	r.late_delay = uint32_t((p.reflections_delay + p.reverb_delay) * float(SYSTEM_SAMPLE_RATE));
	// A late delay of 0 frames would make the feedback below 10^0 = 1, an echo that never dies
	// away.
	if (r.late_delay < 1)
		r.late_delay = 1;
	if (r.late_delay >= REVERB_DELAY_FRAMES)
		r.late_delay = REVERB_DELAY_FRAMES - 1;
	if (r.early_delay >= REVERB_DELAY_FRAMES)
		r.early_delay = REVERB_DELAY_FRAMES - 1;
	// Taken from the clamped frame count, not from the parameter, so that the feedback fits the
	// delay really used.
	const float delay_seconds = float(r.late_delay) / float(SYSTEM_SAMPLE_RATE);
	// The echo falls by 60 dB, a factor of 10^-3, over decay_time. With a delay of 0.05 s and a
	// decay of 1.5 s each pass is scaled by 10^-0.1, about 0.79, and 30 passes make 10^-3.
	r.feedback = std::pow(10.0f, -3.0f * delay_seconds / p.decay_time);
}

}  // namespace ngs2_voices_internal

using namespace ngs2_voices_internal;

int mastering_voice_setup(Handle voice, uint32_t num_input_channels, uint32_t)
{
	return with_voice(voice, [&](Voice& v) {
		if (v.rack->rack_id != RACK_MASTERING)
			return ERROR_INVALID_HANDLE;
		if (num_input_channels != OUTPUT_CHANNELS)
			return ERROR_INVALID_NUM_CHANNELS;
		v.set_up = true;
		return OK;
	});
}

int reverb_voice_setup(Handle voice, uint32_t num_input_channels, uint32_t num_output_channels, uint32_t)
{
	return with_voice(voice, [&](Voice& v) {
		if (v.rack->rack_id != RACK_REVERB)
			return ERROR_INVALID_HANDLE;
		if (num_input_channels != 2 || num_output_channels != OUTPUT_CHANNELS)
			return ERROR_INVALID_NUM_CHANNELS;
		v.set_up = true;
		return OK;
	});
}

int reverb_voice_set_i3dl2(Handle voice, const ReverbI3DL2Param* param)
{
	if (!param)
		return ERROR_INVALID_ARGUMENT;
	const ReverbI3DL2Param& p = *param;
	// NaN compares false with everything, so it would slip through the range checks below; it has
	// to be caught first.
	if (!finite(p.wet) || !finite(p.dry) || !finite(p.decay_time) || !finite(p.decay_hf_ratio) ||
	    !finite(p.reflections_delay) || !finite(p.reverb_delay) || !finite(p.diffusion) || !finite(p.density) ||
	    !finite(p.hf_reference))
		return ERROR_INVALID_PARAMETER;
	// The lower bound on decay_time also keeps the division in apply_reverb_param away from zero.
	// Wet, dry, decay_hf_ratio, diffusion, density and hf_reference have no range here, and the
	// last four are stored without affecting the computed settings.
	if (p.decay_time < 0.1f || p.decay_time > 20.0f || p.reflections_delay < 0.0f || p.reflections_delay > 0.3f ||
	    p.reverb_delay < 0.0f || p.reverb_delay > 0.1f || p.room < -10000 || p.room > 0 || p.reflections < -10000 ||
	    p.reflections > 1000 || p.reverb < -10000 || p.reverb > 2000)
		return ERROR_INVALID_PARAMETER;
	return with_voice(voice, [&](Voice& v) {
		if (!v.reverb)
			return ERROR_INVALID_HANDLE;
		apply_reverb_param(*v.reverb, p);
		return OK;
	});
}

int voice_patch(Handle voice, uint32_t output_port, Handle destination, uint32_t destination_input)
{
	return with_voice(voice, [&](Voice& v) {
		if (output_port >= MAX_PORTS || destination_input != 0)
			return ERROR_INVALID_PORT;
		// A zero handle disconnects the port but leaves its volume and matrix for the next patch.
		if (destination == 0) {
			v.ports[output_port].destination = nullptr;
			return OK;
		}
		Voice* d = find<Voice>(destination, Kind::VOICE);
		if (!d)
			return ERROR_INVALID_HANDLE;
		// The destination must take input, belong to the same system and not be the source itself.
		if (!d->input || d->rack->system != v.rack->system || d == &v)
			return ERROR_INVALID_ARGUMENT;
		v.ports[output_port].destination = d;
		return OK;
	});
}

// Neither EVENT_RESET nor EVENT_KILL clears set_up, so the voice can be started again without
// another setup, though a sampler needs new blocks to play.
int voice_kick_event(Handle voice, uint32_t event)
{
	auto apply = [&](Voice& v) {
		switch (event) {
		case EVENT_START:
			if (!v.set_up)
				return ERROR_NOT_SET_UP;
			v.started = true;
			v.paused = false;
			return OK;
		case EVENT_RESET:
			reset_playback(v);
			v.decoded_bytes = 0;
			v.decoded_samples = 0;
			v.clear_decoded = false;
			v.pitch = 1.0f;
			return OK;
		// Unlike a reset, a kill keeps the pitch and leaves the decoded counts readable, only
		// marking them with clear_decoded.
		case EVENT_KILL:
			reset_playback(v);
			v.clear_decoded = true;
			return OK;
		case EVENT_PAUSE: v.paused = true; return OK;
		case EVENT_RESUME: v.paused = false; return OK;
		default: return ERROR_INVALID_EVENT;
		}
	};
	return with_voice(voice, apply);
}

int voice_set_port_volume(Handle voice, uint32_t port, float level)
{
	return with_voice(voice, [&](Voice& v) {
		if (port >= MAX_PORTS)
			return ERROR_INVALID_PORT;
		// Any finite level passes, including negative ones and ones above 1.
		if (!finite(level))
			return ERROR_INVALID_LEVEL;
		v.ports[port].volume = level;
		return OK;
	});
}

int voice_set_matrix_levels(Handle voice, uint32_t matrix_id, const float* levels, uint32_t num_levels)
{
	if (matrix_id >= MAX_MATRICES || num_levels > MAX_LEVELS || num_levels % OUTPUT_CHANNELS != 0 ||
	    (num_levels > 0 && !levels))
		return ERROR_INVALID_ARGUMENT;
	// All levels are checked before any is copied, so a bad one leaves the old matrix whole.
	for (uint32_t i = 0; i < num_levels; ++i)
		if (!finite(levels[i]))
			return ERROR_INVALID_LEVEL;
	return with_voice(voice, [&](Voice& v) {
		if (num_levels > 0)
			memcpy(v.levels[matrix_id], levels, sizeof(float) * num_levels);
		// A count of 0 empties the matrix; old values stay in the array but are no longer counted.
		v.num_levels[matrix_id] = num_levels;
		return OK;
	});
}

int voice_set_port_matrix(Handle voice, uint32_t port, int32_t matrix_id)
{
	return with_voice(voice, [&](Voice& v) {
		if (port >= MAX_PORTS)
			return ERROR_INVALID_PORT;
		// -1 is allowed beside the real indices, and the matrix named need not have levels yet.
		if (matrix_id < -1 || matrix_id >= int32_t(MAX_MATRICES))
			return ERROR_INVALID_ARGUMENT;
		v.ports[port].matrix = matrix_id;
		return OK;
	});
}

int voice_get_state(Handle voice, VoiceState* state)
{
	if (!state)
		return ERROR_INVALID_ARGUMENT;
	return with_voice(voice, [&](Voice& v) {
		uint32_t flags = v.set_up ? VOICE_STATE_IN_USE : 0;
		// A started sampler stops counting as playing once its queue is empty; other voices have
		// no queue to look at. Pausing does not clear the playing flag, so both can be reported
		// together.
		if (is_sampler(v) ? (v.started && v.num_blocks > 0) : (v.set_up && v.started))
			flags |= VOICE_STATE_PLAYING;
		if (v.paused)
			flags |= VOICE_STATE_PAUSED;
		state->state_flags = flags;
		return OK;
	});
}

int sampler_voice_setup(Handle voice, const WaveformFormat* format, uint32_t)
{
	if (!format)
		return ERROR_INVALID_ARGUMENT;
	const uint32_t bytes = bytes_per_sample(format->waveform_type);
	if (bytes == 0)
		return ERROR_INVALID_WAVEFORM_TYPE;
	if (format->num_channels == 0 || format->num_channels > MAX_CHANNELS)
		return ERROR_INVALID_NUM_CHANNELS;
	if (format->sample_rate == 0 || format->sample_rate > 192000)
		return ERROR_INVALID_SAMPLE_RATE;
	return with_voice(voice, [&](Voice& v) {
		if (!is_sampler(v))
			return ERROR_INVALID_HANDLE;
		// Queued blocks were measured in the old format's frames, so they cannot outlive a change
		// of format.
		reset_playback(v);
		v.format = *format;
		// A frame holds one sample for each channel: 16-bit stereo gives 2 * 2 = 4 bytes.
		v.frame_bytes = bytes * format->num_channels;
		v.decoded_bytes = 0;
		v.decoded_samples = 0;
		v.clear_decoded = false;
		v.set_up = true;
		return OK;
	});
}

int sampler_voice_add_waveform_blocks(Handle voice, const void* data, const WaveformBlock* blocks,
                                      uint32_t num_blocks, uint32_t flags)
{
	if (num_blocks > 0 && !blocks)
		return ERROR_INVALID_ARGUMENT;
	return with_voice(voice, [&](Voice& v) {
		if (!is_sampler(v))
			return ERROR_INVALID_HANDLE;
		if (!v.set_up)
			return ERROR_NOT_SET_UP;
		// When replacing, the blocks already queued do not count towards the limit.
		const uint32_t kept = (flags & WAVEFORM_BLOCK_FLAG_APPEND) ? v.num_blocks : 0;
		if (kept + num_blocks > MAX_WAVEFORM_BLOCKS)
			return ERROR_BLOCK_QUEUE_FULL;
		// Blocks are built aside and queued only when all have passed, so a bad one leaves the
		// queue and position untouched.
		Block added[MAX_WAVEFORM_BLOCKS];
		for (uint32_t i = 0; i < num_blocks; ++i) {
			const WaveformBlock& b = blocks[i];
			// With 4-byte frames, a data_size of 4096 holds 1024 frames. A num_samples of 0 takes
			// them all, and skipping 24 leaves 1000 frames that start 96 bytes further on. A
			// trailing partial frame is dropped.
			const uint32_t whole = b.data_size / v.frame_bytes;
			const uint32_t frames = b.num_samples ? b.num_samples : whole;
			if (!data || frames == 0 || frames > whole || b.num_skip_samples >= frames)
				return ERROR_INVALID_ARGUMENT;
			// Points into the caller's buffer; no samples are copied here, so the buffer must
			// outlive the queued block.
			const uint8_t* start = static_cast<const uint8_t*>(data) + b.data_offset +
			                       size_t(b.num_skip_samples) * v.frame_bytes;
			added[i] = {start, frames - b.num_skip_samples, b.num_repeats};
		}
		// Appending keeps the position within the block being played. Replacing rewinds but leaves
		// started and paused alone, so a running voice goes on with the new blocks.
		if (!(flags & WAVEFORM_BLOCK_FLAG_APPEND)) {
			v.num_blocks = 0;
			v.frame = 0;
			v.fraction = 0;
		}
		for (uint32_t i = 0; i < num_blocks; ++i)
			v.blocks[v.num_blocks++] = added[i];
		return OK;
	});
}

int sampler_voice_set_pitch(Handle voice, float ratio)
{
	// A ratio of 0 is accepted.
	if (!finite(ratio) || ratio < 0.0f || ratio > MAX_PITCH_RATIO)
		return ERROR_INVALID_PITCH;
	return with_voice(voice, [&](Voice& v) {
		if (!is_sampler(v))
			return ERROR_INVALID_HANDLE;
		v.pitch = ratio;
		return OK;
	});
}

int sampler_voice_get_state(Handle voice, SamplerVoiceState* state)
{
	if (!state)
		return ERROR_INVALID_ARGUMENT;
	return with_voice(voice, [&](Voice& v) {
		if (!is_sampler(v))
			return ERROR_INVALID_HANDLE;
		uint32_t flags = v.set_up ? VOICE_STATE_IN_USE : 0;
		if (v.started && v.num_blocks > 0)
			flags |= VOICE_STATE_PLAYING;
		if (v.paused)
			flags |= VOICE_STATE_PAUSED;
		state->voice_state.state_flags = flags;
		state->num_decoded_samples = v.decoded_samples;
		state->decoded_data_size = v.decoded_bytes;
		// This is the front block's start after its skipped samples, not the pointer the caller
		// passed in.
		state->waveform_data = v.num_blocks ? v.blocks[0].data : nullptr;
		return OK;
	});
}

}  // namespace platform::ngs2

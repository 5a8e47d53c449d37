/*
 * Starts voices and keeps streamed ones supplied. play_resident gives PCM straight to the world,
 * or puts a decoder in front of a streamed voice for Vorbis; play_stream makes that voice and sets
 * its channel order. A streamed voice gets its data from later calls of feed, which moves at most
 * one chunk per call from the stream to the queue.
 */
#include "application/sound/voice_playback.h"

#include "application/sound/stream_source.h"
#include "application/sound/vorbis_decoder.h"
#include "foundation/memory/allocator.h"

namespace kelvaron::voice_playback {

namespace voice_playback_internal {

constexpr unsigned ENDLESS = 0xFFFFFFFFu;

}  // namespace voice_playback_internal

using namespace voice_playback_internal;

Started play_resident(SoundWorldImplementation& world, JobManager& jobs, Allocator& allocator,
                      const SoundResource& sound, bool loop, SoundWorldImplementation::Positioned positioned,
                      SoundWorldImplementation::Wet wet, bool is_bgm, float chunk_seconds)
{
	Started s;
	// The voice loops such data itself, so no stream is returned.
	if (sound.format.format_tag != WAVE_FORMAT_VORBIS) {
		s.voice = world.play(sound, loop ? SoundWorldImplementation::LOOP : SoundWorldImplementation::DONT_LOOP,
		                     positioned, wet, is_bgm);
		return s;
	}
	// Made before the voice, which needs the decoded PCM format rather than the Vorbis one. The
	// decoder keeps a reference to `sound`, so the sound must outlive it.
	auto* decoder = allocator.make_new<VorbisPingPongDecoder>(jobs, sound, chunk_seconds, loop, allocator);
	s.voice = play_stream(world, *decoder, decoder->format(), loop ? ENDLESS : sound.header.num_samples, positioned,
	                      wet, is_bgm);
	// Without a voice the caller gets two nulls and could not destroy the decoder, so it is
	// deleted here.
	if (s.voice)
		s.stream = decoder;
	else
		allocator.make_delete(decoder);
	return s;
}

SoundVoiceImplementation* play_stream(SoundWorldImplementation& world, StreamSource& stream, const WaveFormat& format,
                                      unsigned num_samples, SoundWorldImplementation::Positioned positioned,
                                      SoundWorldImplementation::Wet wet, bool is_bgm)
{
	SoundVoiceImplementation* voice = world.play_stream(format, num_samples, positioned, wet, is_bgm);
	// The console voice takes the WAV order of PCM data when it is set up.
	if (voice && stream.is_vorbis_stream())
		voice->configure_format(format, SoundVoicePlatformInterface::VORBIS_CHANNEL_MAPPING);
	return voice;
}

void feed(SoundVoiceImplementation& voice, StreamSource& stream)
{
	// Fetching at one queued buffer or none keeps the queue at two or fewer, and a stream that has
	// ended is not asked again.
	if (voice.queue_ended() || voice.num_queued_buffers() > 1)
		return;
	const GetNextChunkResult r = stream.get_next_chunk();
	// Queued before the end is marked, so a chunk that arrives together with the end still plays.
	// Neither field set means nothing is ready in this update.
	if (r.data)
		voice.queue_buffer(*r.data);
	if (r.is_finished)
		voice.end_queue();
}

}  // namespace kelvaron::voice_playback

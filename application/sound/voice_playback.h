#pragma once
// How a sound becomes a sounding console voice, for every owner of voices
// (sound worlds and zozazed): the voice is made for the data it will get, in
// the channel order that data comes in, and a streamed voice is fed its
// stream chunk by chunk up to and with the stream's last chunk.

#include "ps4/application/sound/sound_world_implementation.h"

namespace kelvaron {

class Allocator;
class JobManager;
class StreamSource;

namespace voice_playback {

// A voice and the stream that feeds it; the stream is null for data queued
// whole, and both are null when no voice slot was free.
struct Started {
	SoundVoiceImplementation* voice = nullptr;
	StreamSource* stream = nullptr;
};

// A voice for a sound held whole in memory. PCM is queued whole; Vorbis is
// decoded while it plays, in chunks of `chunk_seconds`, by a decoder made from
// `allocator`, which the caller destroys with it once the voice is gone. A
// looping Vorbis voice has no end (0xFFFFFFFF samples).
Started play_resident(SoundWorldImplementation& world, JobManager& jobs, Allocator& allocator,
                      const SoundResource& sound, bool loop, SoundWorldImplementation::Positioned positioned,
                      SoundWorldImplementation::Wet wet, bool is_bgm, float chunk_seconds);

// A voice that `stream` will feed with chunks of `format`, `num_samples`
// long (0xFFFFFFFF: endless); null when no slot is free. Decoded Vorbis
// chunks are in the Vorbis channel order, everything else in the WAV order.
SoundVoiceImplementation* play_stream(SoundWorldImplementation& world, StreamSource& stream, const WaveFormat& format,
                                      unsigned num_samples, SoundWorldImplementation::Positioned positioned,
                                      SoundWorldImplementation::Wet wet, bool is_bgm);

// Once per update: while the voice's queue is open and holds at most one
// buffer, queues the stream's next chunk, at most one; the stream's end,
// which may bring a last chunk with it, ends the queue after that chunk.
// Stream sources reuse a chunk two hand-outs later, so a voice never holds
// more than two of them.
void feed(SoundVoiceImplementation& voice, StreamSource& stream);

}  // namespace voice_playback

}  // namespace kelvaron

/*
 * Plays sounds through a sound world on a real device whose output is captured, and checks the
 * voices' ids, slots, volumes and endings. Control alternates between world.update(), which passes
 * settings on and removes ended voices, and sink.step(), which lets the render thread go on by
 * some grains. Nothing is rendered further between steps, so a test can look at the state in
 * between. Sounds are declared before the world because its voices read their memory. The death
 * tests call the lower layer directly to reach its assertions.
 */
#include "application/sound/sound_world.h"

#include "application/sound/stream_source.h"
#include "application/sound/voice_playback.h"
#include "ps4/application/sound/sound_world_implementation.h"
#include "tests/application/sound/sound_test_support.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace {

using namespace sound_test;
namespace audio_out = platform::audio_out;



// Ids keep counting up after a stop, so an old id can never reach a newer voice. Unknown ids are
// ignored, which lets callers keep the id of a sound that has ended. 0 is never a voice: it is the
// answer when nothing was played, as in the disabled world.
TEST(SoundWorldThreaded, IdsRunFromOneAndAreNeverGivenTwice)
{
	const SoundBlob sine = sine_sound();
	SoundRig rig;
	SoundWorld world(rig.device, rig.jobs, rig.drawer, false);
	EXPECT_EQ(1u, world.play(sine.resource(), {}));
	EXPECT_EQ(2u, world.play(sine.resource(), {}));
	world.stop(1);
	EXPECT_EQ(nullptr, world.voice(1));
	EXPECT_EQ(3u, world.play(sine.resource(), {}));
	world.stop(77);  // names no voice
	world.set_amplitude(77, 0.5f);
	EXPECT_EQ(2u, world.num_voices());

	SoundWorld disabled(rig.device, rig.jobs, rig.drawer, true);
	EXPECT_EQ(0u, disabled.play(sine.resource(), {}));
	disabled.update(DT);
}

TEST(SoundWorldThreaded, WithEverySlotTakenPlayGivesZeroAndAFreedSlotReturnsOnceTheMixerIsDoneWithIt)
{
	const SoundBlob sine = sine_sound(1.0f);
	SoundRig rig;
	SoundWorld world(rig.device, rig.jobs, rig.drawer, false);
	SoundWorld::VoiceSettings looped;
	// Looped voices do not end by themselves, so no slot comes free until the test stops one.
	looped.loop = SoundWorld::LOOP;
	for (unsigned i = 1; i <= 256; ++i)
		ASSERT_EQ(i, world.play(sine.resource(), looped));
	EXPECT_EQ(0u, world.play(sine.resource(), looped)) << "a 257th voice";
	world.update(DT);
	ASSERT_TRUE(rig.capture.sink.step(4));  // every voice has decoded data now
	const int slot = world.voice(100)->stream();
	world.stop(100);
	// The render thread is held in its output: the slot still reports data.
	EXPECT_EQ(0u, world.play(sine.resource(), looped));
	ASSERT_TRUE(rig.capture.sink.step(4));
	// The two refused plays used up no id, so the next one is 257. It gets the slot of voice 100,
	// the only one released.
	const unsigned id = world.play(sine.resource(), looped);
	ASSERT_EQ(257u, id);
	EXPECT_EQ(slot, world.voice(id)->stream());
}

// An amplitude set for a category must reach voices already playing as well as those started
// later. A category in the settings wins over the resource's own, so the third voice stays at 1.
// Setting 1 is the same as having no entry, and it must also bring the earlier voices back up.
TEST(SoundWorldThreaded, MixerAmplitudesReachVoicesOfTheirCategory)
{
	const IdString32 music("music"), effects("effects");
	// The sound outlives the world whose voices read it.
	const SoundBlob music_sound = sine_sound(0.5f, music.id());
	SoundRig rig;
	SoundWorld world(rig.device, rig.jobs, rig.drawer, false);
	world.set_mixer_amplitude(music, 1.0f);  // no entry: nothing changes
	EXPECT_EQ(1.0f, world.mixer_amplitude(music));
	const unsigned before = world.play(music_sound.resource(), {});
	world.set_mixer_amplitude(music, 0.5f);
	EXPECT_EQ(0.5f, world.voice(before)->total_amplitude());
	const unsigned after = world.play(music_sound.resource(), {});
	EXPECT_EQ(music, world.voice(after)->category()) << "the resource's own category";
	EXPECT_EQ(0.5f, world.voice(after)->total_amplitude());
	SoundWorld::VoiceSettings as_effect;
	as_effect.category = effects;
	const unsigned other = world.play(music_sound.resource(), as_effect);
	EXPECT_EQ(effects, world.voice(other)->category());
	EXPECT_EQ(1.0f, world.voice(other)->total_amplitude());
	world.set_mixer_amplitude(music, 1.0f);
	EXPECT_EQ(1.0f, world.voice(before)->total_amplitude());
	EXPECT_EQ(1.0f, world.voice(after)->total_amplitude());
	EXPECT_EQ(1.0f, world.mixer_amplitude(music)) << "the entry is gone";
}

TEST(SoundWorldThreaded, AVoiceEndsByItselfAndARangeOfZeroSilencesItWithoutPoisoningThePort)
{
	// 0.01 s is 480 samples, less than two grains of 256. The 8 steps are shared by both ports, so
	// MAIN gets 4 grains, enough to finish the sound.
	const SoundBlob short_sine = sine_sound(0.01f);  // under two grains
	const SoundBlob sine = sine_sound(1.0f);
	SoundRig rig;
	SoundWorld world(rig.device, rig.jobs, rig.drawer, false);
	const unsigned id = world.play(short_sine.resource(), {});
	world.update(DT);
	ASSERT_TRUE(rig.capture.sink.step(8));
	// The mixer has finished the sound by now, but the voice leaves the world only in this update.
	world.update(DT);
	EXPECT_EQ(nullptr, world.voice(id)) << "ended and removed";

	const unsigned ranged = world.play(sine.resource(), {});
	Matrix4x4 tm = matrix4x4_identity();
	translation(tm) = {0, 0, 0};
	world.set_transform(ranged, tm);
	// With the source at the origin, a distance of 0 divided by a range of 0 would be NaN, and one
	// NaN in a mix spreads to the whole port. The voice must be silent but stay in the world.
	world.set_range(ranged, 0.0f);
	world.update(DT);
	rig.capture.sink.clear();
	ASSERT_TRUE(rig.capture.sink.step(8));
	for (const auto& g : rig.grains(audio_out::PORT_TYPE_MAIN))
		for (float x : g)
			ASSERT_TRUE(std::isfinite(x) && x == 0.0f);
	EXPECT_NE(nullptr, world.voice(ranged));
}

// A fed stream hands each chunk out of memory it reuses two chunks later, and
// reallocates when a chunk grows: the voice, fed as the engine feeds it, must
// be done with a chunk by then.
TEST(SoundWorldThreaded, AFedStreamWhoseChunksGrowPlaysEachOneToTheEnd)
{
	SoundRig rig;
	SoundWorldImplementation w(rig.device);
	// Straight from the system's heap, so that the sanitizer sees each free.
	SystemAllocator a("fed stream test");
	StreamSource* s = stream_source::make_feed_stream_source(a, 1, 48000, 16, 0xFFFFFFFF, 1 << 16);
	ASSERT_NE(nullptr, s);
	SoundVoiceImplementation* v =
	    voice_playback::play_stream(w, *s, s->get_resource()->format, 0xFFFFFFFF,
	                                SoundWorldImplementation::NOT_POSITIONED, SoundWorldImplementation::DRY, false);
	ASSERT_NE(nullptr, v);
	// Each piece is fed as the voice asks for the next, the end after the last.
	unsigned samples = 0, fed = 0, grains = 0;
	v->start();
	// An empty queue is not enough to stop, since it is also empty before the first piece; the end
	// must have been queued too. The limit of 400 keeps a voice that never finishes from hanging
	// the test.
	for (; grains < 400 && !(v->queue_ended() && v->num_queued_buffers() == 0); ++grains) {
		// Asking for more only when at most one buffer is left keeps the voice within the two
		// chunks whose memory is still intact.
		if (!v->queue_ended() && v->num_queued_buffers() <= 1) {
			if (fed < 30) {
				// Pieces grow from 100 to 1260 samples, 20400 in all, so at least 80 grains are
				// needed. The largest value, 1000 + 500 * 29 = 15500, still fits 16 bits.
				const std::vector<int16_t> piece(100 + 40 * fed, static_cast<int16_t>(1000 + 500 * fed));
				s->feed_data(piece.data(), static_cast<unsigned>(piece.size() * sizeof(int16_t)));
				samples += static_cast<unsigned>(piece.size());
				++fed;
			} else {
				s->feed_data(nullptr, 0);
			}
		}
		// The source is filled first, then the voice queues what is there, and then the mixer
		// plays a grain.
		voice_playback::feed(*v, *s);
		ASSERT_TRUE(rig.capture.sink.step(1));
	}
	EXPECT_EQ(30u, fed);
	EXPECT_TRUE(v->queue_ended());
	EXPECT_EQ(0u, v->num_queued_buffers());
	// Played at its own pace, not skipped: the grains it took hold every sample.
	EXPECT_GE(grains * 256u, samples);
	EXPECT_LT(grains, 400u);
	// The voice reads the stream's memory, so it must be stopped before the stream is deleted.
	w.stop(v);
	a.make_delete(s);
}

TEST(SoundWorldDeathTest, TwelveBitSamplesAreABadFormat)
{
	// The rig is built inside the statement, so its threads live only in the child process. The
	// format is changed in memory after the blob is made, which goes around the loader's
	// validation and leaves the voice's own check to catch it.
	EXPECT_DEATH(
	    {
		    SoundRig rig;
		    SoundWorldImplementation w(rig.device);
		    SoundBlob s = sine_sound(0.1f);
		    const_cast<SoundResource&>(s.resource()).format.bits_per_sample = 12;
		    w.play(s.resource(), SoundWorldImplementation::DONT_LOOP, SoundWorldImplementation::NOT_POSITIONED,
		           SoundWorldImplementation::WET, false);
	    },
	    "Bad format");
}

TEST(SoundWorldDeathTest, AFormatTagOtherThanPcmIsRefused)
{
	// The sample size stays at a good 16 bits, so only the tag can be the cause.
	EXPECT_DEATH(
	    {
		    SoundRig rig;
		    SoundWorldImplementation w(rig.device);
		    SoundBlob s = sine_sound(0.1f);
		    const_cast<SoundResource&>(s.resource()).format.format_tag = 3;
		    w.play(s.resource(), SoundWorldImplementation::DONT_LOOP, SoundWorldImplementation::NOT_POSITIONED,
		           SoundWorldImplementation::WET, false);
	    },
	    "Assertion failed: wf.format_tag == WAVE_FORMAT_PCM");
}

TEST(SoundWorldDeathTest, ANinthPendingBufferStopsTheProgram)
{
	// The voice is never started, so nothing drains the queue: eight buffers fill it and the ninth
	// trips the assertion.
	EXPECT_DEATH(
	    {
		    SoundRig rig;
		    SoundWorldImplementation w(rig.device);
		    SoundBlob s = sine_sound(0.1f);
		    SoundVoiceImplementation* v =
		        w.play_stream(s.resource().format, 0xFFFFFFFF, SoundWorldImplementation::NOT_POSITIONED,
		                      SoundWorldImplementation::WET, false);
		    for (int i = 0; i < 9; ++i)
			    v->queue_buffer(s.resource());
	    },
	    "Assertion failed: _num_queued_buffers < MAX_QUEUED_BUFFERS");
}

TEST(SoundWorldDeathTest, AnUnknownChannelMappingIsRefused)
{
	// play() has already set up the voice with a good mapping, so the message comes from the
	// second configure_format().
	EXPECT_DEATH(
	    {
		    SoundRig rig;
		    SoundWorldImplementation w(rig.device);
		    SoundBlob s = sine_sound(0.1f);
		    SoundVoiceImplementation* v = w.play(s.resource(), SoundWorldImplementation::DONT_LOOP,
		                                         SoundWorldImplementation::NOT_POSITIONED,
		                                         SoundWorldImplementation::WET, false);
		    v->configure_format(s.resource().format, SoundVoicePlatformInterface::ChannelMappings(7));
	    },
	    "Bad channel_mapping\\.");
}

TEST(SoundWorldDeathTest, MoreThanEightSpeakersStopTheRecalculation)
{
	// A 9.1 layout has ten speakers, more than the eight the mix has room for. It is set after
	// play(), so the recalculation is the first to meet it.
	EXPECT_DEATH(
	    {
		    SoundRig rig;
		    SoundWorldImplementation w(rig.device);
		    SoundBlob s = sine_sound(0.1f);
		    SoundVoiceImplementation* v = w.play(s.resource(), SoundWorldImplementation::DONT_LOOP,
		                                         SoundWorldImplementation::NOT_POSITIONED,
		                                         SoundWorldImplementation::WET, false);
		    w.speakers().set_configuration(Speakers::CONF_9_1_SURROUND);
		    v->recalculate(DT, Listener());
	    },
	    "Assertion failed: num_dests <= MAX_DESTS");
}

TEST(SoundWorldDeathTest, AVoiceOfMoreThanEightChannelsStopsTheRecalculation)
{
	// configure_format() accepts nine channels; the limit is enforced only when the mix is
	// recalculated.
	EXPECT_DEATH(
	    {
		    SoundRig rig;
		    SoundWorldImplementation w(rig.device);
		    SoundBlob s = sine_sound(0.1f);
		    SoundVoiceImplementation* v = w.play(s.resource(), SoundWorldImplementation::DONT_LOOP,
		                                         SoundWorldImplementation::NOT_POSITIONED,
		                                         SoundWorldImplementation::WET, false);
		    WaveFormat nine = s.resource().format;
		    nine.num_channels = 9;
		    v->configure_format(nine, SoundVoicePlatformInterface::WAV_CHANNEL_MAPPING);
		    v->recalculate(DT, Listener());
	    },
	    "Assertion failed: _num_channels <= MAX_SOURCES");
}

// The mixer refuses a pitch beyond its range; the voice's update stops the
// program on it rather than play on at a pitch it did not ask for.
TEST(SoundWorldDeathTest, APitchTheMixerRefusesStopsTheVoiceUpdate)
{
	// The mix is valid and silent, with room for 8 x 8 gains, so the multiplier of 100 is the only
	// thing to refuse.
	EXPECT_DEATH(
	    {
		    SoundRig rig;
		    SoundWorldImplementation w(rig.device);
		    SoundBlob s = sine_sound(0.1f);
		    SoundVoiceImplementation* v = w.play(s.resource(), SoundWorldImplementation::DONT_LOOP,
		                                         SoundWorldImplementation::NOT_POSITIONED,
		                                         SoundWorldImplementation::WET, false);
		    float mix[64] = {};
		    SoundVoicePlatformInterface::VoiceData vd;
		    vd.mix = mix;
		    vd.frequency_multiplier = 100.0f;
		    v->set_voice_data(vd);
	    },
	    "Assertion failed: err == SCE_OK");
}

TEST(SoundWorldDeathTest, AReverbBlockTheMixerRefusesStopsTheProgram)
{
	// The block goes straight to the mixer without sound_environment_resource::validate(), which
	// would refuse the NaN earlier.
	EXPECT_DEATH(
	    {
		    SoundRig rig;
		    SoundWorldImplementation w(rig.device);
		    SoundEnvironmentResource e;
		    memset(&e, 0, sizeof(e));
		    e.parameters.decayTime = std::nanf("");
		    w.set_environment(e);
	    },
	    "Assertion failed: !err");
}

TEST(SoundWorldDeathTest, RemovingAnIdNotInTheSetStopsTheProgram)
{
	// Removing an id that is not there is a caller's error here, unlike world.stop(), which
	// ignores unknown ids.
	EXPECT_DEATH(
	    {
		    TraceAllocator a("ids", memory_globals::default_allocator(), true);
		    IdSet<SoundVoiceImplementation*> ids(a);
		    ids.remove(5u);
	    },
	    "Assertion failed: index != NOT_IN_SET");
}

}  // namespace
}  // namespace kelvaron

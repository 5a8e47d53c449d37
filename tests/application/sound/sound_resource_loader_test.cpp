// The "wav" and "sound_environment" loaders: what the resource manager keeps of
// a good blob, and the error that names a broken one.

#include "application/sound/sound_resource.h"

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/sound_resource_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvaron {
namespace sound_resource_loader_test_internal {

// Runs a loader over the bytes as the resource loader would, and hands the
// result to `check` before destroying it.
template <class Check>
void load_bytes(void* (*load)(void*, const IdString64&, InputArchive&, Allocator&, RenderResourceContext*),
                void (*destroy)(void*, void*, Allocator&, RenderResourceContext*), datagen::Bytes bytes,
                Check&& check)
{
	test::ScopedErrorContextStack error_contexts;
	// Only the loader allocates from this allocator, while the buffer comes from the default heap.
	// Whatever load() takes must therefore be given back by destroy() before the function returns,
	// or the allocator's leak check stops the test.
	TraceAllocator allocator("sound loader test", memory_globals::default_allocator(), true);
	Allocator& heap = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(heap.make_new<MemoryInputBuffer>(bytes.data(), unsigned(bytes.size())), heap);
	InputArchive archive(buffer);
	void* resource = load(nullptr, IdString64("sounds/test"), archive, allocator, nullptr);
	// The resource is valid only during this call, so a check must not keep the pointer.
	check(resource);
	destroy(nullptr, resource, allocator, nullptr);
}

datagen::Bytes sine_blob()
{
	datagen::SoundRecord r;
	r.num_channels = 2;
	r.debug_name = "sine";
	// 0.01 s at 48000 Hz is 480 frames. With 2 channels of 2 bytes that makes 1920 bytes of data,
	// and 1988 with the 68-byte header. The tests below rely on these numbers.
	r.data = datagen::sine_pcm16(1000.0f, 0.5f, 48000, 2, 0.01f);
	return datagen::sound_blob(r);
}

}  // namespace sound_resource_loader_test_internal

namespace {

using namespace sound_resource_loader_test_internal;

TEST(SoundResourceLoader, AGoodSoundAndEnvironmentAreKeptByteForByteAndAligned)
{
	const datagen::Bytes sine = sine_blob();
	load_bytes(&sound_resource::load, &sound_resource::destroy, sine, [&](void* r) {
		EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(r) % 16);
		EXPECT_EQ(0, memcmp(r, sine.data(), sine.size()));
		EXPECT_EQ(480u, static_cast<const SoundResource*>(r)->header.num_samples);
	});
	datagen::SoundEnvironmentRecord hall;
	hall.room = -1000;
	hall.decay_time = 2.5f;
	hall.reflections = -200;
	hall.reverb = 300;
	hall.dry = 0.5f;
	const datagen::Bytes environment = datagen::sound_environment_blob(hall);
	load_bytes(&sound_environment_resource::load, &sound_environment_resource::destroy, environment,
	           [&](void* r) { EXPECT_EQ(0, memcmp(r, environment.data(), environment.size())); });
}

TEST(SoundResourceLoaderDeathTest, ABrokenSoundIsRefusedWithItsNameAndFault)
{
	datagen::Bytes past_the_end = sine_blob();
	// Cutting 2 bytes leaves 1986, while the header still promises data up to 68 + 1920 = 1988.
	past_the_end.resize(past_the_end.size() - 2);
	EXPECT_DEATH(load_bytes(&sound_resource::load, &sound_resource::destroy, past_the_end, [](void*) {}),
	             "Sound resource #ID\\[[0-9a-f]+\\] refused: The sound data \\(offset 68, size 1920\\) lies outside the blob "
	             "of 1986 bytes");
	datagen::Bytes twelve_bits = sine_blob();
	// Byte 62 is the low byte of the bits per sample: the format starts at 48, and the tag,
	// channels, sample rate, byte rate and block size before this field take 2 + 2 + 4 + 4 + 2
	// bytes. The high byte is already 0, so the value becomes 12.
	twelve_bits[62] = 12;
	EXPECT_DEATH(load_bytes(&sound_resource::load, &sound_resource::destroy, twelve_bits, [](void*) {}),
	             "refused: Bad format: 12 bits per sample");
	EXPECT_DEATH(load_bytes(&sound_resource::load, &sound_resource::destroy, datagen::Bytes(), [](void*) {}),
	             "refused: A sound of 0 bytes is shorter than its 68-byte header");
}

TEST(SoundResourceLoaderDeathTest, AnEnvironmentOfAnotherSizeOrOutsideItsRangesIsRefused)
{
	// The size is checked before any field. The message names the 80 bytes, although a zero decay
	// time would be refused as well.
	EXPECT_DEATH(load_bytes(&sound_environment_resource::load, &sound_environment_resource::destroy,
	                        datagen::Bytes(80), [](void*) {}),
	             "Sound environment #ID\\[[0-9a-f]+\\] refused: 80 bytes, not 88\\.");
	// Each a value the reverb would refuse when the environment is set.
	struct Case {
		// Each case spoils one field of a default record, which passes validation as the last test
		// shows, so the message can only come from that field. NaN needs care in the range check:
		// it is neither below the minimum nor above the maximum, so testing for those two alone
		// would let it through.
		void (*spoil)(datagen::SoundEnvironmentRecord&);
		const char* message;
	} cases[] = {
	    {[](datagen::SoundEnvironmentRecord& e) { e.decay_time = 0.0f; }, "decayTime is 0, outside \\[0.1, 20\\]"},
	    {[](datagen::SoundEnvironmentRecord& e) { e.reflections_delay = 0.5f; }, "reflectionsDelay is 0.5"},
	    {[](datagen::SoundEnvironmentRecord& e) { e.room = 10; }, "room is 10"},
	    {[](datagen::SoundEnvironmentRecord& e) { e.wet = std::nanf(""); }, "wet is nan"},
	};
	// A refusal ends the process, so each case needs a death check of its own.
	for (const Case& c : cases) {
		datagen::SoundEnvironmentRecord e;
		c.spoil(e);
		EXPECT_DEATH(load_bytes(&sound_environment_resource::load, &sound_environment_resource::destroy,
		                        datagen::sound_environment_blob(e), [](void*) {}),
		             c.message);
	}
}

TEST(SoundResourceLoader, TheDefaultEnvironmentIsWhatTheReverbStartsWithAndPassesTheCheck)
{
	const SoundEnvironmentResource d = sound_environment_resource::default_environment();
	const datagen::Bytes written = datagen::sound_environment_blob({});
	// The sizes must agree before the memcmp, which would otherwise read past the shorter one.
	// Comparing whole structs covers the reserved fields too, so a default changed on one side
	// only shows up here.
	ASSERT_EQ(sizeof(d), written.size());
	EXPECT_EQ(0, memcmp(&d, written.data(), sizeof(d))) << "the writer's defaults are the device's";
	char error[160];
	EXPECT_TRUE(sound_environment_resource::validate(d, error, sizeof(error))) << error;
}

}  // namespace
}  // namespace kelvaron

#include "tools/datagen/sound_resource_writer.h"

#include "tools/datagen/ogg_vorbis_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

// Hand-checked bytes, little-endian, by offset.
TEST(SoundResourceWriter, sound_blobs_have_the_documented_bytes)
{
	SoundRecord s;
	s.num_channels = 1;
	s.samples_per_second = 48000;
	s.bits_per_sample = 16;
	s.category = 0x11223344;
	s.debug_name = "ab";
	s.data = {0x01, 0x02, 0x03, 0x04};
	EXPECT_EQ("44000000"  // 0: offset 68
	          "04000000"  // 4: size 4
	          "02000000"  // 8: two frames
	          "44332211"  // 12: category
	          "6162000000000000000000000000000000000000000000000000000000000000"  // 16: "ab"
	          "0100"      // 48: PCM
	          "0100"      // 50: one channel
	          "80bb0000"  // 52: 48000 Hz
	          "00770100"  // 56: 96000 bytes a second
	          "0200"      // 60: 2-byte frames
	          "1000"      // 62: 16 bits
	          "0000"      // 64: no extra format bytes
	          "0000"      // 66: fill
	          "01020304",
	          hex(sound_blob(s)));
	s.format_tag = SOUND_FORMAT_VORBIS;
	const Bytes vorbis = sound_blob(s);
	EXPECT_EQ("6f56", hex(Bytes(vorbis.begin() + 48, vorbis.begin() + 50)));
	EXPECT_EQ("00000000", hex(Bytes(vorbis.begin() + 8, vorbis.begin() + 12))) << "no frame count for Vorbis";
}

TEST(SoundResourceWriter, environment_blobs_have_the_documented_bytes)
{
	EXPECT_EQ("0000803f"   // 0: wet 1.0
	          "00000000"   // 4: dry 0.0
	          "f0d8ffff"   // 8: room -10000
	          "00000000"   // 12: roomHF 0
	          "00000000"   // 16: reflection pattern 0
	          "0000803f"   // 20: decay time 1.0
	          "0000003f"   // 24: decay HF ratio 0.5
	          "f0d8ffff"   // 28: reflections -10000
	          "0ad7a33c"   // 32: reflections delay 0.02
	          "f0d8ffff"   // 36: reverb -10000
	          "0ad7233d"   // 40: reverb delay 0.04
	          "0000c842"   // 44: diffusion 100
	          "0000c842"   // 48: density 100
	          "00409c45"   // 52: HF reference 5000
	          "0000000000000000000000000000000000000000000000000000000000000000",
	          hex(sound_environment_blob({})));
	EXPECT_EQ(88u, sound_environment_blob({}).size());
}

TEST(SoundResourceWriter, sines_have_their_frequency_and_level_on_every_channel)
{
	const Bytes pcm = sine_pcm16(1000.0f, 0.5f, 48000, 2, 0.01f);
	ASSERT_EQ(480u * 2 * 2, pcm.size());
	const auto sample = [&](size_t frame, int channel) {
		return int16_t(pcm[(frame * 2 + channel) * 2] | pcm[(frame * 2 + channel) * 2 + 1] << 8);
	};
	EXPECT_EQ(0, sample(0, 0));
	EXPECT_EQ(16384, sample(12, 0)) << "a quarter period of 48 frames";
	EXPECT_EQ(sample(12, 0), sample(12, 1));
	EXPECT_EQ(-16384, sample(36, 1));
}

// The first page of an Ogg Vorbis stream: the page header (its CRC aside) and
// the Vorbis identification packet, by offset.
TEST(OggVorbisWriter, the_stream_starts_with_the_documented_identification_page)
{
	const Bytes ogg = ogg_vorbis(sine_float(440.0f, 0.5f, 48000, 2, 4800), 2, 48000);
	ASSERT_GT(ogg.size(), 58u);
	EXPECT_EQ("4f676753"          // 0: "OggS"
	          "00"                // 4: version 0
	          "02"                // 5: first page of the stream
	          "0000000000000000"  // 6: granule position 0
	          "564b0000"          // 14: serial number 0x4B56
	          "00000000",         // 18: page 0
	          hex(Bytes(ogg.begin(), ogg.begin() + 22)));
	EXPECT_EQ("01"              // 26: one segment
	          "1e"              // 27: of 30 bytes
	          "01766f72626973"  // 28: identification packet, "vorbis"
	          "00000000"        // 35: Vorbis version 0
	          "02"              // 39: two channels
	          "80bb0000",       // 40: 48000 Hz
	          hex(Bytes(ogg.begin() + 26, ogg.begin() + 44)));
	EXPECT_EQ(ogg, ogg_vorbis(sine_float(440.0f, 0.5f, 48000, 2, 4800), 2, 48000)) << "the same bytes every run";
}

// Zozazed's Vorbis wave sounds, held whole in a bank or streamed from its
// stream data, played through the sound device into a capture sink: every
// one plays to its end, the streamed one's last chunk included, and the
// channels of a sound of three come out of the speakers their places in
// the Vorbis order name.

#include "application/zozazed/zozazed_implementation.h"

#include "tests/application/sound/vorbis_test_data.h"
#include "tests/application/zozazed/zozazed_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvaron {
namespace zozazed_vorbis_test_internal {

using namespace zozazed_test;
using sound_test::sine_seconds;

constexpr float SECONDS = 0.5f;
constexpr uint32_t FRAMES = uint32_t(SECONDS * sound_test::VORBIS_RATE);
// Output channels of the console voices: front left, right and centre.
constexpr unsigned FL = 0, FR = 1, FC = 2;

struct Item {
	const char* name;
	uint16_t channels;
	std::vector<unsigned> on;
	bool streamed;
};

const Item ITEMS[] = {
    {"mono_streamed", 1, {0}, true},
    // Front left, centre, front right: only the centre sounds.
    {"centre_resident", 3, {1}, false},
    {"centre_streamed", 3, {1}, true},
};

// One wave sound and one event of the same name per item, in one bank whose
// streamed items keep their header packets and first page resident.
struct Project {
	datagen::ZzMaster master;
	Bank bank;

	Project()
	{
		master.buses = {{id32("master")}};
		master.attenuations = {{{0.0f, 1.0f}, {1.0f, 1.0f}}};
		bank.name = "banks/vorbis";
		for (const Item& item : ITEMS) {
			const std::string file = std::string("audio/") + item.name;
			master.sounds.push_back(zz_wav(item.name, file.c_str()));
			master.events.push_back(zz_event(item.name, {zz_play(uint32_t(master.sounds.size() - 1))}));
			// Small pages: the streamed part is several of them.
			const datagen::Bytes ogg = sound_test::vorbis_sine(SECONDS, item.channels, item.on, 1024);
			datagen::ZzBankItem b;
			b.id = id64(file.c_str());
			if (!item.streamed) {
				b.resident = sound_test::vorbis_blob(ogg, item.channels, FRAMES, item.name);
			} else {
				const size_t resident = sound_test::ogg_resident_bytes(ogg);
				b.resident = sound_test::vorbis_blob(datagen::Bytes(ogg.begin(), ogg.begin() + resident),
				                                     item.channels, FRAMES, item.name);
				b.stream_offset = uint32_t(bank.stream.size());
				b.stream_size = uint32_t(ogg.size() - resident);
				bank.stream.insert(bank.stream.end(), ogg.begin() + resident, ogg.end());
			}
			bank.items.push_back(b);
		}
	}
};

// Plays the item's event on a source without position until its voice is
// gone, and returns every MAIN grain rendered meanwhile.
std::vector<std::vector<float>> play_through(Rig& rig, const char* event)
{
	ZozazedImplementation& z = *rig.z;
	const zozazed::SourceId here = z.make_source(z.make_world());
	EXPECT_NE(NONE, z.trigger_event(IdString32(event), here, nullptr));
	std::vector<std::vector<float>> grains;
	bool started = false;
	for (int frame = 0; frame < 400; ++frame) {
		rig.update();
		started = started || z.num_playing_voices() > 0;
		if (started && z.num_playing_voices() == 0)
			break;
		for (auto& g : rig.render_frame())
			grains.push_back(std::move(g));
	}
	EXPECT_TRUE(started);
	EXPECT_EQ(0u, z.num_playing_voices()) << "the voice ends by itself";
	EXPECT_EQ(0.0f, peak(rig.render_frame())) << "and nothing sounds after it";
	return grains;
}

TEST(ZozazedVorbisThreaded, AVorbisSoundPlaysToItsEndFromTheSpeakersOfItsChannels)
{
	const Project p;
	struct Case {
		const char* event;
		std::vector<unsigned> heard;
	} cases[] = {
	    // A mono sound without position sounds whole on every speaker but the
	    // centre.
	    {"mono_streamed", {FL, FR}},
	    {"centre_resident", {FC}},
	    {"centre_streamed", {FC}},
	};
	Rig rig(p.master, {p.bank});
	for (const Case& c : cases) {
		SCOPED_TRACE(c.event);
		const auto grains = play_through(rig, c.event);
		for (unsigned out : {FL, FR, FC}) {
			const bool heard = std::find(c.heard.begin(), c.heard.end(), out) != c.heard.end();
			EXPECT_NEAR(heard ? SECONDS : 0.0, sine_seconds(grains, out), heard ? 0.02 : 0.005)
			    << "output channel " << out;
		}
	}
}

}  // namespace zozazed_vorbis_test_internal
}  // namespace kelvaron

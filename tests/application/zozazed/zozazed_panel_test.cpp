// The zozazed panel of the audio debug page, read back from the GUI's
// packages: bus boxes coloured by level, sixteen to a column.

#include "application/zozazed/zozazed_implementation.h"

#include "application/sound/sound_device.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/application/gui/gui_test_support.h"
#include "tests/application/zozazed/zozazed_rig.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace zozazed_panel_test_internal {

using namespace zozazed_test;

// Draws the panel for seventeen buses and no voices, then checks positions, colours and layers in
// the GUI objects it leaves behind. The objects lie bus after bus, so bus b starts at index b *
// OBJECTS_PER_BUS and its first object is the level box. A change in how much is drawn for a bus
// shifts all these indexes, which is why the total is asserted before any object is looked at.
constexpr unsigned OBJECTS_PER_BUS = 16;  // box, two texts, 13 channel bars

TEST(ZozazedPanelThreaded, BusBoxesShowTheirLevelAndTheSeventeenthStartsANewColumn)
{
	test::GuiFixture f;
	f.fonts.rm.register_type(IdString64("zozazed_bank"));
	CaptureScope capture;
	SoundDevice device{f.fonts.thread_manager()};
	Profiler profiler{memory_globals::debug_allocator(), f.fonts.thread_manager()};
	ThreadPool pool{1, f.fonts.thread_manager(), profiler};
	JobManager jobs{pool};

	datagen::ZzMaster m;
	// Bus 1 is put at -400 dB to stand for silence; the others stay at 0 dB.
	for (unsigned b = 0; b < 17; ++b)
		m.buses.push_back({id32(("bus" + std::to_string(b)).c_str()), b == 1 ? -400.0f : 0.0f});
	m.attenuations = {{{0.0f, 1.0f}}};
	MasterBlob master(datagen::zozazed_master(m));
	Allocator& a = memory_globals::default_allocator();
	Zozazed* z = make_zozazed(a, device, jobs, f.fonts.rm, master.master());
	z->update(DT);

	auto gui = f.make_with_materials({"font"});
	GuiText text;
	text.font = IdString64("test");
	text.material = IdString32("font");
	z->debug_draw_playing_voices(gui.get(), 10, 600, &text);
	const auto o = f.objects();
	ASSERT_EQ(17 * OBJECTS_PER_BUS, o.size()) << "no voices: the buses alone";

	const auto& unity = o[0];
	// The box is two triangles of three vertices.
	ASSERT_EQ(6u, unity.vertices.size());
	// Read as alpha, red, green, blue, one byte each: AA, FF, FF, 00.
	EXPECT_EQ(0xAAFFFF00u, unity.vertices[0].c) << "0 dB: red and green full";
	EXPECT_EQ(98.0f, unity.vertices[0].p.x);
	EXPECT_EQ(574.0f, unity.vertices[0].p.z);
	EXPECT_EQ(0xAA7F0000u, o[OBJECTS_PER_BUS].vertices[0].c) << "silent: red 127, green 0";
	EXPECT_EQ(542.0f, o[OBJECTS_PER_BUS].vertices[0].p.z) << "the next row, 32 lower";

	const auto& sixteenth = o[15 * OBJECTS_PER_BUS];
	EXPECT_EQ(98.0f, sixteenth.vertices[0].p.x);
	// Fifteen rows down is 574 - 480 = 94, the last place in the first column.
	EXPECT_EQ(574.0f - 15 * 32.0f, sixteenth.vertices[0].p.z);
	const auto& seventeenth = o[16 * OBJECTS_PER_BUS];
	EXPECT_EQ(98.0f + 176.0f, seventeenth.vertices[0].p.x) << "a new column, 176 to the right";
	EXPECT_EQ(574.0f, seventeenth.vertices[0].p.z) << "at the top row again";
	// Layers count from zero, so the seventeenth bus is on 16.
	EXPECT_EQ(16, seventeenth.head.layer) << "each bus on its own layer";

	delete_zozazed(a, z);
	capture.sink.close();
}

}  // namespace zozazed_panel_test_internal
}  // namespace kelvaron

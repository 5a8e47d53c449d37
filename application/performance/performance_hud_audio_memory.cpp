// The audio and memory pages of the performance HUD.

#include "application/performance/direct_memory.h"
#include "application/performance/performance_hud_implementation.h"
#include "application/performance/performance_hud_page.h"

#include "application/application.h"
#include "application/gui/gui.h"
#include "application/rendering/render_interface.h"
#include "application/zozazed/zozazed.h"
#include "application/zozazed/zozazed_resources.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/os/command_line.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/resource/resource_manager.h"
#include "ps4/gnm_render_device/gnm_memory.h"

namespace kelvaron {

namespace performance_hud_audio_memory_internal {

// Turns sound statistics, decoder timings, resource sizes and memory pool figures into two text
// tables drawn side by side. Each page returns at once when its settings are nil, leaving x_offset
// alone so that it takes no room on screen. Otherwise it fills a TextDrawer backed by scratch
// memory, draws it, then advances x_offset by its own width for the next page. The audio page also
// carries its decoder averages from one frame to the next, while the memory page works only from
// figures read during the call.
constexpr unsigned long long MEGABYTE = 1024ull * 1024ull;

// The decoders' time, averaged over the frames the audio page was shown; one
// pair for the whole program, whichever HUD shows it.
float vorbis_average = 0.0f;
float vorbis_average_2 = 0.0f;

// Whole megabytes, with the fraction dropped. Rows can therefore seem not to add up: of 3 MB with
// 1.5 MB used, "Available" and "Used" both print 1. The return type matches the %llu in the rows.
unsigned long long mb(uint64_t bytes) { return static_cast<unsigned long long>(bytes) / MEGABYTE; }

}  // namespace performance_hud_audio_memory_internal

using namespace performance_hud_audio_memory_internal;
using namespace performance_hud_page;

// Megabytes held by every loaded resource of `type`, read as a T.
template <class T>
float resource_memory_mb(ResourceManager& rm, ResourceID type)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<IdString64> names(ta);
	rm.loaded_resources(type, names);
	float sum = 0.0f;
	for (const IdString64& name : names) {
		// A listed name that can_get refuses adds nothing to the sum, and get is not called for
		// it.
		if (rm.can_get(type, name))
			sum += static_cast<float>(zozazed::resource_size(&rm.get<T>(type, name)));
	}
	// Divides as float, unlike mb(), so 1572864 bytes give 1.5 for the "%.1f" rows.
	return sum / 1024.0f / 1024.0f;
}

// The template's body is in this .cpp, so other source files can link only to the types
// instantiated here; a further T needs its own line.
template float resource_memory_mb<zozazed::MasterResource>(ResourceManager&, ResourceID);
template float resource_memory_mb<zozazed::BankResource>(ResourceManager&, ResourceID);

void PerformanceHudImplementation::update_audio_hud(ConstConfigItem settings, int& x_offset)
{
	if (settings.is_nil())
		return;
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	// With x_offset 0 the table starts at 10. The page then adds 150 + 100 + 6 + 10 = 266, so the
	// next one starts at 276.
	const uint32_t x = static_cast<uint32_t>(x_offset) + SCREEN_BORDER_MARGIN;
	const uint32_t top = table_top(_application);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	hud::TextDrawer drawer(ta, font, material, 150, 100, LINE_HEIGHT, FONT_SIZE);
	drawer.add_header("Playing");
	drawer.add_row("Playing voices", "%d", static_cast<int>(statistic(_application, "zozazed.playing_voices")));
	drawer.add_row("Vorbis streams", "%d", static_cast<int>(statistic(_application, "zozazed.vorbis_streams")));
	drawer.add_row("Disk streams", "%d", static_cast<int>(statistic(_application, "zozazed.disk_streams")));
	drawer.add_row("Playing actions", "%d", static_cast<int>(statistic(_application, "zozazed.playing_actions")));

	drawer.add_header("CPU");
	Profiler& profiler = *_application.profiler();
	// Each shown frame keeps 95% of the old value and takes 5% of the new one, whatever the
	// frame's length. Starting from 0 with a steady 2 ms, the first frame gives 0.1 ms and about
	// 14 frames reach half.
	vorbis_average = vorbis_average * 0.95f + hud::get_profiler(profiler, "VorbisDecoder::get_next_chunk") * 0.05f;
	vorbis_average_2 =
	    vorbis_average_2 * 0.95f + hud::get_profiler(profiler, "VorbisPingPongStreamDecoder::get_next_chunk()") * 0.05f;
	drawer.add_row("Vorbis decoder", "%.1f ms", static_cast<double>((vorbis_average + vorbis_average_2) * 1000.0f));

	drawer.add_header("Memory");
	ResourceManager& rm = *_application.resource_manager();
	// The id selects which resources are listed and T how they are read, so the two must be
	// changed together.
	drawer.add_row("Zozazed master", "%.1f MB",
	               static_cast<double>(resource_memory_mb<zozazed::MasterResource>(rm, IdString64("zozazed_master"))));
	drawer.add_row("Zozazed banks", "%.1f MB",
	               static_cast<double>(resource_memory_mb<zozazed::BankResource>(rm, IdString64("zozazed_bank"))));
	drawer.draw(_gui, x, top);

	// The voice list goes under the table, so it needs the final row count: with top at 1056 and
	// 10 rows it starts at 896. The casts to int let a tall table give a negative position instead
	// of wrapping round.
	if (Zozazed* z = _application.zozazed()) {
		GuiText text;
		text.font = font;
		text.material = material;
		z->debug_draw_playing_voices(_gui, static_cast<int>(x),
		                             static_cast<int>(top) - static_cast<int>(drawer.num_rows() * LINE_HEIGHT), &text);
	}
	x_offset += page_width(150, 100);
}

void PerformanceHudImplementation::update_memory_hud(ConstConfigItem settings, int& x_offset)
{
	if (settings.is_nil())
		return;
	const hud::ResourceID font = settings["font"].to_idstring64();
	const IdString32 material = settings["font_material"].to_idstring32();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	hud::TextDrawer drawer(ta, font, material, 110, 110, LINE_HEIGHT, FONT_SIZE);

	const memory::SystemInfo system = memory::system_info();
	// All bits set marks the used figure as unknown; the section is then left out, because the
	// subtraction below would be meaningless.
	if (system.used_memory != ~0ull) {
		drawer.add_header("System memory");
		drawer.add_row("Total", "%llu MB", mb(system.total_memory));
		drawer.add_row("Available", "%llu MB", mb(system.total_memory - system.used_memory));
		drawer.add_row("Used", "%llu MB", mb(system.used_memory));
	}

	// Pools that are not set up (the program runs without a GPU) hold nothing.
	GNMAllocator* garlic = gnm_memory::garlic_allocator();
	GNMAllocator* onion = gnm_memory::onion_allocator();
	const uint64_t garlic_allocated = garlic ? garlic->get_used_memory_size() : 0;
	const uint64_t garlic_size = garlic ? garlic->total_allocated() : 0;
	const uint64_t onion_allocated = onion ? onion->get_used_memory_size() : 0;
	const uint64_t onion_size = onion ? onion->total_allocated() : 0;
	const uint64_t page_alloc_allocated = memory_globals::page_allocator().total_allocated();
	// Counts the full size of both pools, including their unused room. Garlic at 100 of 512 MB,
	// onion at 20 of 128 MB and 300 MB of pages give 940 MB.
	const uint64_t direct_allocated = garlic_size + onion_size + page_alloc_allocated;

	drawer.add_header("GNM memory");
	drawer.add_row("Garlic", "%4llu / %4llu MB", mb(garlic_allocated), mb(garlic_size));
	drawer.add_row("Onion", "%4llu / %4llu MB", mb(onion_allocated), mb(onion_size));
	drawer.add_header("Page memory");
	drawer.add_row("Page allocator", "%4llu MB", mb(page_alloc_allocated));
	drawer.add_header("Total");
	drawer.add_row("Direct_mem", "%4llu / %4llu MB", mb(direct_allocated),
	               mb(performance_hud_memory::direct_memory_size()));
	drawer.draw(_gui, static_cast<uint32_t>(x_offset) + SCREEN_BORDER_MARGIN,
	            table_top(_application));
	x_offset += page_width(110, 110);
}

}  // namespace kelvaron

/*
 * Checks the validator and loader of particle effect data against effects that a test-side writer
 * turns into bytes. `golden_effect` pins the format byte by byte, and `full_effect` is a valid
 * effect with two equal clouds. `broken_cases` derives most of its rows by damaging `full_effect`
 * in one place and pairs each row with the message `check` has to return. The same rows then go
 * through `load`, one of them with reports that end the process and all of them with reports that
 * return. Many offsets are written as plain numbers, so a change of the format has to be carried
 * into them too.
 */
#include "application/particle/particle_system_resource.h"

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/particle_effect_writer.h"
#include "tools/vmasm/vector_assembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace kelvaron {

namespace particle_system_resource_test_file {

using datagen::Bytes;
using datagen::ParticleCloudDesc;
using datagen::ParticleEffectDesc;

// `bytes` is taken by value, so the memory handed to the input buffer lasts at least until the
// load returns. The record comes from the default allocator and belongs to the caller, who gives
// it back with `release`.
const ParticleSystemResource* load(Bytes bytes)
{
	test::ScopedErrorContextStack contexts;
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return static_cast<const ParticleSystemResource*>(
	    particle_system_resource::load(nullptr, IdString64("fx/spark"), archive, a, nullptr));
}

// Has to use the allocator that `load` passed in, since the record was made from it. The tests
// hold the record as const while `destroy` takes it as non-const, hence the const_cast.
void release(const ParticleSystemResource* r)
{
	particle_system_resource::destroy(nullptr, const_cast<ParticleSystemResource*>(r),
	                                  memory_globals::default_allocator(), nullptr);
}

// One variable, one cloud of a velocity and an age channel, an initializer
// that zeroes the age and a simulator that accelerates.
ParticleEffectDesc golden_effect()
{
	ParticleEffectDesc e;
	e.life_time = 2.0f;
	e.casts_shadows = 1;
	e.variables = {{"speed", {1.0f, 0.5f, -2.0f}}};
	ParticleCloudDesc c;
	c.capacity = 8;
	// The age is listed first, yet the layout puts the 16-byte velocity at offset 0 and the age at
	// 16, as the golden bytes show. Operators therefore take their offsets from `layout()` and not
	// from the order of this list.
	c.channels = {{"age", 4}, {"velocity", 16}};
	c.max_radius = 0.25f;
	const auto l = c.layout();
	c.initializers = {datagen::particle_operator(15, {l["age"], 0.0f})};
	c.simulators = {datagen::particle_operator(3, {l["velocity"], 0.0f, 0.0f, -9.81f})};
	e.clouds = {c};
	return e;
}

// The fields of a white colour writer at record offset 12.
datagen::ParticleWords white_at_12(const datagen::ParticleLayout& l, uint32_t luminance_channel)
{
	// Offset 12 is the first byte after a position of three floats, so these fields fit only a
	// record that begins with such a position, as the records of both callers do.
	return datagen::particle_color_fields(l["age"], l["life"], datagen::particle_flat_curve(1.0f),
	                                      datagen::particle_vector3_curve({{255, 255, 255}}), 12u, luminance_channel);
}

// A position and a packed colour (16 bytes a record), from a copy and a
// colour writer that reads a luminance channel unless it is PARTICLE_NONE.
Bytes billboard_of(const datagen::ParticleLayout& l, bool sort, uint32_t luminance_channel)
{
	const datagen::ParticleWords color = white_at_12(l, luminance_channel);
	// A vertex channel starts with its component and its type. `{0, 2}` is a position of 12 bytes
	// and `{5, 4}` a colour of 4, so the stride is 16 and the colour written at 12 fills the last
	// four bytes.
	return datagen::billboard_visualizer({{0, 2}, {5, 4}}, 0, sort,
	                                     {datagen::particle_operator(0, {l["position"], 0u}),
	                                      datagen::particle_operator(4, color)});
}

Bytes full_billboard(const datagen::ParticleLayout& l) { return billboard_of(l, true, l["life"]); }

// A position and an HDR colour read back as the light's (28 bytes a record).
Bytes full_light(const datagen::ParticleLayout& l)
{
	const datagen::ParticleWords color = white_at_12(l, datagen::PARTICLE_NONE);
	// Type 3 is a colour of four floats, so the record is 12 + 16 = 28 bytes long.
	return datagen::light_visualizer({{0, 2}, {5, 3}}, {datagen::particle_operator(0, {l["position"], 0u}),
	                                                    datagen::particle_operator(14, color)});
}

// A cloud of position, velocity, age and life, with one operator of each
// family the checks walk.
ParticleCloudDesc full_cloud()
{
	ParticleCloudDesc c;
	// Channels are stored as arrays, so a channel at offset o begins o * 5 bytes into the particle
	// data. With a capacity that is no multiple of 4, a vector channel behind a single float would
	// begin off a 16-byte boundary: 4 * 5 = 20.
	c.capacity = 5;
	c.channels = {{"age", 4}, {"position", 16}, {"life", 4}, {"velocity", 16}, {"plane", 16}, {"plane_offset", 4}};
	c.position_channel = "position";
	c.collision_plane_normal_channel = "plane";
	c.collision_plane_offset_channel = "plane_offset";
	// Taken once all channels are listed, because a channel added later could move the offsets
	// that the operators copy. The three vectors fill bytes 0 to 47 and the three floats 48 to 59,
	// so a particle has 60 bytes. The out-of-range offsets in `broken_cases` are chosen against
	// that 60.
	const auto l = c.layout();
	// The last initializer carries a vector program bound to the position channel, so the check
	// also has to verify a program that lies inside an operator record.
	c.initializers = {datagen::particle_operator(6, {l["velocity"]}),
	                  datagen::particle_operator(7, {l["age"], l["life"], 4u}),
	                  datagen::particle_vector_program(17, {l["position"]},
	                                                   vmasm::vector_resource(vmasm::vector_program("copy r0, $tm_t(0,0,0,0); end"), 1, 1))};
	// The fields of emitter 11 are two rates, a curve and the index of the cloud that receives the
	// particles, here 0. Operator 18 takes a channel, a variable index and a vector component.
	// `full_effect` has one variable, so 0 is the only index that passes.
	c.simulators = {datagen::particle_operator(0, {l["age"], l["life"]}),
	                datagen::particle_operator(11, [] {
		                datagen::ParticleWords w = {1.0f, 2.0f};
		                for (auto x : datagen::particle_flat_curve(1.0f))
			                w.push_back(x);
		                w.push_back(0u);
		                return w;
	                }()),
	                datagen::particle_operator(18, {l["life"], 0u, 2u})};
	// The mesh record is three vectors of 12 bytes, a stride of 36. Its writer 11 fills the fields
	// at 12 and 24 and also uses the visualizer's storage at 0 and 12, which stays within the 24
	// bytes per particle given as the last argument.
	c.visualizers = {full_billboard(l), full_light(l),
	                 datagen::mesh_visualizer("units/rock", "rock", "materials/rock", {{0, 2}, {2, 2}, {3, 2}},
	                                          {datagen::particle_operator(0, {l["position"], 0u}),
	                                           datagen::particle_operator(11, {l["velocity"], 12u, 24u, 0.01f, 0u, 12u})},
	                                          24)};
	return c;
}

ParticleEffectDesc full_effect()
{
	ParticleEffectDesc e;
	e.variables = {{"wind", {0, 0, 0}}};
	// Two clouds make 0 and 1 the valid cloud indices. Cases that patch the written effect go to
	// the first cloud, whose place is known from `CLOUD`; cases that depend on the end of the data
	// go to the last.
	e.clouds = {full_cloud(), full_cloud()};
	return e;
}

// The effect with one field of its first cloud's first record of a family
// replaced by `value`.
Bytes with_word(Bytes b, size_t at, uint32_t value)
{
	// Nothing checks `at`, so four bytes must follow it. An operator or visualizer taken on its
	// own begins with its 4-byte kind, which is why callers write `4 +` in front of an offset
	// within the record.
	memcpy(b.data() + at, &value, 4);
	return b;
}

// The header is seven words of 4 bytes, and a variable takes 16: 4 for the name and 12 for the
// value. With one variable the first cloud begins at 44; a second variable would move it to 60 and
// shift the offsets that are built on this constant.
constexpr size_t CLOUD = 28 + 16;  // the first cloud of full_effect()

// `what` labels the case in a failure message, and `problem` is the full text expected from
// `check`, compared character by character.
struct Broken {
	const char* what;
	Bytes bytes;
	const char* problem;
};

// Damage is done at three levels. A changed description is written afresh, so the sizes and
// offsets around the change stay consistent. A word patched into one operator or visualizer spoils
// that record alone, and a word patched into `whole` spoils the header or the first cloud. `check`
// returns a single message, so a case must not also break something that is looked at earlier.
std::vector<Broken> broken_cases()
{
	const Bytes whole = datagen::particle_effect(full_effect());
	ParticleEffectDesc many_channels = full_effect();
	for (int i = 0; i < 13; ++i)
		many_channels.clouds[0].channels.push_back({"extra" + std::to_string(i), 4});
	ParticleEffectDesc huge = full_effect();
	// 0x10000000 particles of 60 bytes come to 15 GiB, far above the limit of 256 MiB.
	huge.clouds[0].capacity = 0x10000000u;
	ParticleEffectDesc little_state = full_effect();
	little_state.clouds[0].simulator_runtime_data_size = 11;
	ParticleEffectDesc bad_cloud = full_effect();
	// `4 + 88` skips the kind word and lands on the emitter's cloud index. The effect has clouds 0
	// and 1, so 2 is the first index that must be refused.
	bad_cloud.clouds[1].simulators[1] = with_word(bad_cloud.clouds[1].simulators[1], 4 + 88, 2);
	ParticleEffectDesc bad_variable = full_effect();
	// Variable 1 is one past the effect's only variable; the channel and the component are valid,
	// so the index alone is at fault.
	bad_variable.clouds[0].simulators[2] = datagen::particle_operator(18, {0u, 1u, 0u});
	ParticleEffectDesc bad_component = full_effect();
	bad_component.clouds[0].simulators[2] = datagen::particle_operator(18, {20u, 0u, 3u});
	ParticleEffectDesc misaligned = full_effect();
	// Offset 4 lies inside the layout, but at capacity 5 the channel would begin at byte 20, which
	// is no multiple of 16.
	misaligned.clouds[0].initializers[0] = datagen::particle_operator(6, {4u});
	ParticleEffectDesc float_past = full_effect();
	// The layout ends at 60, so 60 is the first offset outside it and 56 the last at which a float
	// still fits.
	float_past.clouds[0].simulators[0] = datagen::particle_operator(0, {60u, 68u});
	ParticleEffectDesc copy_past = full_effect();
	// Of the two channels of this copy, the 16 bytes at 0 fit the layout and those at 64 begin
	// beyond its end.
	copy_past.clouds[0].initializers[1] = datagen::particle_operator(7, {0u, 64u, 16u});
	ParticleEffectDesc short_used = full_effect();
	short_used.clouds[0].used_bytes_delta = -100000;
	ParticleEffectDesc long_used = full_effect();
	// The last cloud ends where the data ends, so one byte too many in its count is enough to
	// leave the data.
	long_used.clouds[1].used_bytes_delta = 1;
	ParticleEffectDesc bad_program = full_effect();
	bad_program.clouds[0].initializers[2] =
	    datagen::particle_vector_program(17, {0u}, vmasm::vector_resource(vmasm::vector_program(".word 999; end"), 1, 1));
	ParticleEffectDesc few_registers = full_effect();
	// The program itself is valid here. It is refused because two channels are bound to it and it
	// has fewer registers than that.
	few_registers.clouds[0].initializers[2] =
	    datagen::particle_vector_program(17, {0u, 16u}, vmasm::vector_resource(vmasm::vector_program("end"), 1, 1));
	ParticleEffectDesc many_vertex_channels = full_effect();
	// The channel count of a billboard is at 8 in its record. The array behind it has room for ten
	// channels of 20 bytes, from 12 up to the stride at 212, so a count of 11 would reach into the
	// fields after it.
	many_vertex_channels.clouds[0].visualizers[0] = with_word(many_vertex_channels.clouds[0].visualizers[0], 4 + 8, 11);
	ParticleEffectDesc bad_vertex_type = full_effect();
	// A light's record begins with the channel count, so its first channel starts at 4 and the
	// type of that channel is at 8.
	bad_vertex_type.clouds[0].visualizers[1] = with_word(bad_vertex_type.clouds[0].visualizers[1], 4 + 4 + 4, 18);
	ParticleEffectDesc short_visualizer = full_effect();
	// The used bytes of a mesh are at 240 and must cover at least the 248 bytes of the fixed
	// record; 200 does not.
	short_visualizer.clouds[0].visualizers[2] = with_word(short_visualizer.clouds[0].visualizers[2], 4 + 240, 200);
	ParticleEffectDesc bad_position = full_effect();
	// The name exists, so the writer stores a real offset, but it is that of a float at 48 or
	// later. Four floats read from there would end at 64 or later, past the 60 bytes of the
	// layout.
	bad_position.clouds[1].position_channel = "age";
	const datagen::ParticleLayout l = full_cloud().layout();
	ParticleEffectDesc record_past = full_effect();
	// A vector of three floats at 8 ends at 20, past the 16 bytes of position and packed colour.
	record_past.clouds[0].visualizers[0] =
	    datagen::billboard_visualizer({{0, 2}, {5, 4}}, 0, false, {datagen::particle_operator(0, {l["position"], 8u})});
	ParticleEffectDesc float_past_field = full_effect();
	// The fields are a value, a field offset and the number of a float within that field. Float 2
	// of the field at 8 begins at 8 + 2 * 4 = 16, the first byte after the record.
	float_past_field.clouds[0].visualizers[0] =
	    datagen::billboard_visualizer({{0, 2}, {5, 4}}, 0, false, {datagen::particle_operator(1, {1.0f, 8u, 2u})});
	ParticleEffectDesc kill_past = full_effect();
	// The record is a position of 12 bytes and nothing else, so a field at 10 has two bytes left.
	kill_past.clouds[1].visualizers[1] =
	    datagen::light_visualizer({{0, 2}}, {datagen::particle_operator(9, {datagen::PARTICLE_NONE, 10u})});
	ParticleEffectDesc storage_past = full_effect();
	// A stored vector of 12 bytes at 16 would end at 28, past the 24 bytes of storage that each
	// particle has. The fields in the record itself, at 12 and 24, fit the stride of 36.
	storage_past.clouds[0].visualizers[2] = datagen::mesh_visualizer(
	    "u", "m", "mat", {{0, 2}, {2, 2}, {3, 2}},
	    {datagen::particle_operator(11, {l["velocity"], 12u, 24u, 0.01f, 16u, 0u})}, 24);
	ParticleEffectDesc luminance_past = full_effect();
	// A float at 58 needs bytes 58 to 61, and the last byte of the layout is 59.
	luminance_past.clouds[0].visualizers[0] = billboard_of(l, false, 58u);
	ParticleEffectDesc writer_channel_past = full_effect();
	writer_channel_past.clouds[0].visualizers[0] =
	    datagen::billboard_visualizer({{0, 2}, {5, 4}}, 0, false, {datagen::particle_operator(0, {l["age"], 0u})});
	ParticleEffectDesc writers_past = full_effect();
	// The writer count of a light is at 236. The record holds two writers, so looking for a third
	// leads past the visualizer's end.
	writers_past.clouds[0].visualizers[1] = with_word(writers_past.clouds[0].visualizers[1], 4 + 236, 3);
	ParticleEffectDesc wrong_stride = full_effect();
	// The three vectors add up to 3 * 12 = 36, which a stride of 40 contradicts.
	wrong_stride.clouds[0].visualizers[2] = with_word(wrong_stride.clouds[0].visualizers[2], 4 + 228, 40);
	ParticleEffectDesc light_color_past = full_effect();
	// The colour begins at 12 in a stride of 16, but a light reads 16 bytes of colour, up to 28.
	light_color_past.clouds[0].visualizers[1] = datagen::light_visualizer({{0, 2}, {5, 4}});
	ParticleEffectDesc sort_past = full_effect();
	// Both channels take 4 bytes, so the position begins at 4 in a stride of 8, and sorting by
	// three floats would read up to 16.
	sort_past.clouds[0].visualizers[0] = datagen::billboard_visualizer({{5, 4}, {0, 0}}, 0, true);
	ParticleEffectDesc size_past = full_effect();
	size_past.clouds[0].visualizers[2] = datagen::mesh_visualizer("u", "m", "mat", {{4, 0, 7}});
	ParticleEffectDesc huge_storage = full_effect();
	// 4,000,000 particles of 60 bytes are 240,000,000 bytes, still under the 268,435,456 that a
	// cloud may ask for, so the cloud passes. At 100 bytes each the storage comes to 400,000,000,
	// and the visualizer is what fails.
	huge_storage.clouds[0].capacity = 4000000;
	huge_storage.clouds[0].visualizers[2] = datagen::mesh_visualizer("u", "m", "mat", {{0, 2}}, {}, 100);

	// In `whole`, the counts of variables and clouds are at 20 and 24. Within the first cloud, 0
	// is the capacity, 8 the particle size, and 168 and 176 the offsets of the initializers and
	// simulators. Some values are chosen to overflow: 0x40000000 variables of 16 bytes are 2^34
	// bytes, which would wrap to 0 in 32 bits and seem to fit. The cut at `CLOUD + 100` falls
	// inside the 196 fixed bytes of the cloud record.
	return {
	    {"nothing", {}, "cut short before the end of its header"},
	    {"half a header", Bytes(whole.begin(), whole.begin() + 20), "cut short before the end of its header"},
	    {"all variables", with_word(whole, 20, 0x40000000u), "its variables run past the data"},
	    {"a missing cloud", with_word(whole, 24, 3), "a cloud record runs past the data"},
	    {"a cut cloud", Bytes(whole.begin(), whole.begin() + CLOUD + 100), "a cloud record runs past the data"},
	    {"seventeen channels", datagen::particle_effect(many_channels), "a cloud has more than 16 channels"},
	    {"a wrong particle size", with_word(whole, CLOUD + 8, 77),
	     "a cloud's channel sizes do not add up to its particle size"},
	    {"a huge capacity", datagen::particle_effect(huge),
	     "a cloud asks for more than 256 MiB of particles and state"},
	    {"capacity times size past 32 bits", with_word(whole, CLOUD, 0xFFFFFFFFu),
	     "a cloud asks for more than 256 MiB of particles and state"},
	    {"too little state", datagen::particle_effect(little_state),
	     "the simulators keep more state than the cloud holds"},
	    {"an emitter into a missing cloud", datagen::particle_effect(bad_cloud), "a cloud index is past the effect's clouds"},
	    {"a missing variable", datagen::particle_effect(bad_variable), "a variable index is past the effect's variables"},
	    {"component 3", datagen::particle_effect(bad_component), "a vector component is not 0, 1 or 2"},
	    {"a vector channel off its alignment", datagen::particle_effect(misaligned),
	     "a vector channel lies outside the particle layout"},
	    {"a float channel past the layout", datagen::particle_effect(float_past),
	     "a float channel lies outside the particle layout"},
	    {"a copy past the layout", datagen::particle_effect(copy_past), "a channel lies outside the particle layout"},
	    {"initializers past the data", with_word(whole, CLOUD + 168, 0x7FFFFFF0u), "an operator record runs past the data"},
	    {"simulators past the data", with_word(whole, CLOUD + 176, 0x7FFFFFF0u), "an operator record runs past the data"},
	    {"used bytes below the record", datagen::particle_effect(short_used), "a cloud's used bytes do not hold its record"},
	    {"used bytes past the data", datagen::particle_effect(long_used), "a cloud's used bytes do not hold its record"},
	    {"a program that does not verify", datagen::particle_effect(bad_program), "a vector program does not verify"},
	    {"a program with fewer registers than channels", datagen::particle_effect(few_registers),
	     "a vector program has fewer registers than channels"},
	    {"eleven vertex channels", datagen::particle_effect(many_vertex_channels),
	     "a visualizer has more than 10 vertex channels"},
	    {"vertex type 18", datagen::particle_effect(bad_vertex_type), "a vertex channel has an unknown component or type"},
	    {"a visualizer shorter than its record", datagen::particle_effect(short_visualizer),
	     "a visualizer's used bytes do not hold its record"},
	    {"a position channel of 4 bytes", datagen::particle_effect(bad_position),
	     "the position channel lies outside the particle layout"},
	    {"a vector written past the record", datagen::particle_effect(record_past),
	     "a vertex writer's field lies outside the visualizer's record"},
	    {"float 2 of a field past the record", datagen::particle_effect(float_past_field),
	     "a vertex writer's field lies outside the visualizer's record"},
	    {"an HDR alpha past the record", datagen::particle_effect(kill_past),
	     "a vertex writer's field lies outside the visualizer's record"},
	    {"a stored frame past the storage", datagen::particle_effect(storage_past),
	     "a vertex writer's field lies outside the visualizer's storage"},
	    {"a luminance channel past the layout", datagen::particle_effect(luminance_past),
	     "a float channel lies outside the particle layout"},
	    {"a writer's vector channel off its alignment", datagen::particle_effect(writer_channel_past),
	     "a vector channel lies outside the particle layout"},
	    {"more vertex writers than the visualizer holds", datagen::particle_effect(writers_past),
	     "a vertex writer runs past its visualizer"},
	    {"a stride that is not the channels' size", datagen::particle_effect(wrong_stride),
	     "a visualizer's stride is not the size of its vertex channels"},
	    {"a light colour of 4 bytes at the end", datagen::particle_effect(light_color_past),
	     "a visualizer reads a vertex channel past its stride"},
	    {"a sorted position of 4 bytes at the end", datagen::particle_effect(sort_past),
	     "a visualizer reads a vertex channel past its stride"},
	    {"a mesh size of 4 bytes", datagen::particle_effect(size_past),
	     "a visualizer reads a vertex channel past its stride"},
	    {"storage for 4 million particles of 100 bytes", datagen::particle_effect(huge_storage),
	     "a visualizer asks for more than 256 MiB of records or storage"},
	};
}

}  // namespace particle_system_resource_test_file

using namespace particle_system_resource_test_file;

// The other tests build their effects with the same writer, so this literal is what ties the
// writer to the format: 44 bytes of header and variable, then a cloud of 228. Offsets inside the
// cloud count from the cloud's own start, so the initializer at 196 is byte 240 of the data.
TEST(ParticleSystemResource, golden_bytes_of_one_variable_one_cloud_two_channels)
{
	const std::string expected =
	    // version 45, life 2.0, no random seed, casts shadows, culled, 1 variable, 1 cloud
	    "2d000000" "00000040" "00000000" "01000000" "00000000" "01000000" "01000000"
	    // the name "speed", then (1, 0.5, -2)
	    "c8821c2c" "0000803f" "0000003f" "000000c0"
	    // capacity 8; 2 channels of 20 bytes: velocity (16) first, then age (4)
	    "08000000" "02000000" "14000000" "10000000" "04000000"
	    // the other 14 channel sizes
	    "0000000000000000000000000000000000000000000000000000000000000000"
	    "000000000000000000000000000000000000000000000000"
	    // no position, no plane normal, no plane offset
	    "ffffffff" "ffffffff" "ffffffff"
	    // the identity offset
	    "0000803f000000000000000000000000" "000000000000803f0000000000000000"
	    "00000000000000000000803f00000000" "000000000000000000000000" "0000803f"
	    // max radius 0.25, no shadows, culled
	    "0000803e" "00000000" "00000000"
	    // 1 initializer at 196, 1 simulator at 208, no state, no visualizer at 228, 228 bytes used
	    "01000000" "c4000000" "01000000" "d0000000" "00000000" "00000000" "e4000000" "e4000000"
	    // set_float: the age channel (offset 16) to 0
	    "0f000000" "10000000" "00000000"
	    // velocity_accelerate: channel 0 by (0, 0, -9.81)
	    "03000000" "00000000" "00000000" "00000000" "c3f51cc1";
	const Bytes bytes = datagen::particle_effect(golden_effect());
	EXPECT_EQ(expected, datagen::hex(bytes));
	EXPECT_EQ(nullptr, particle_system_resource::check(bytes.data(), bytes.size()));

	// The engine's records read the same fields in place.
	const ParticleSystemResource* r = load(bytes);
	EXPECT_EQ(45u, r->version);
	EXPECT_EQ(2.0f, r->life_time);
	EXPECT_EQ(IdString32("speed").id(), particle_system_resource::read<unsigned>(particle_system_resource::variable_names(*r)));
	EXPECT_EQ(-2.0f, particle_system_resource::read<Vector3>(particle_system_resource::variable_values(*r)).z);
	// This is a copy of the fixed fields only. To reach the operators, the cloud's offsets have to
	// be added to the address from `first_cloud`, not to that of the copy.
	const auto cloud = particle_system_resource::read<CloudResource>(particle_system_resource::first_cloud(*r));
	EXPECT_EQ(44, particle_system_resource::first_cloud(*r) - reinterpret_cast<const char*>(r));
	EXPECT_EQ(8u, cloud.capacity);
	EXPECT_EQ(20u, cloud.channels.total_size);
	EXPECT_EQ(0.25f, cloud.max_radius);
	EXPECT_EQ(228u, cloud.used_bytes);
	// Loading leaves accepted data as it was, byte for byte.
	EXPECT_EQ(0, memcmp(bytes.data(), r, bytes.size()));
	release(r);
}

// The places are checked twice: on the writer's raw bytes with plain numbers, then on the engine's
// structs by the static_assert at the end. If a field moves, the writer, the struct and these
// numbers must move together.
TEST(ParticleSystemResource, visualizer_records_hold_their_fields_where_the_format_places_them)
{
	auto word = [](const Bytes& b, size_t at) {
		uint32_t v;
		memcpy(&v, b.data() + at, 4);
		return v;
	};
	const Bytes writer = datagen::particle_operator(1, {0.5f, 0u, 0u});
	// Each entry: the type word, then the record; offsets below are the record's.
	const Bytes billboard = datagen::billboard_visualizer({{0, 2}, {5, 4, 3, 1, 1}}, 9, true, {writer}, 12);
	// The kind word takes 4 bytes, the fixed record 232 and the single writer 16, which is its own
	// kind and three fields.
	ASSERT_EQ(4u + 232 + 16, billboard.size());
	const size_t b = 4;
	EXPECT_EQ(0u, word(billboard, 0));
	EXPECT_EQ(9u, word(billboard, b + 0));
	EXPECT_EQ(1u, billboard[b + 4]);
	EXPECT_EQ(2u, word(billboard, b + 8));
	// The second channel begins at 12 + 20 = 32, so these reads also prove that a channel takes 20
	// bytes. Its last field is a single byte, at 48.
	EXPECT_EQ((std::vector<uint32_t>{5, 4, 3, 1}), (std::vector<uint32_t>{word(billboard, b + 32), word(billboard, b + 36),
	                                                                    word(billboard, b + 40), word(billboard, b + 44)}));
	EXPECT_EQ(1u, billboard[b + 48]);
	// From here the tail follows: the stride 12 + 4, the writer count, the offset of the first
	// writer, the used bytes 232 + 16 = 248, and the storage per particle.
	EXPECT_EQ(16u, word(billboard, b + 212));
	EXPECT_EQ(1u, word(billboard, b + 216));
	EXPECT_EQ(232u, word(billboard, b + 220));
	EXPECT_EQ(248u, word(billboard, b + 224));
	EXPECT_EQ(12u, word(billboard, b + 228));

	datagen::ParticleLightDesc spot;
	spot.type = 1;
	spot.flags = 2;
	spot.falloff_start = 3.0f;
	const Bytes light = datagen::light_visualizer({{0, 2}}, {writer}, spot, 8);
	ASSERT_EQ(4u + 252 + 16, light.size());
	EXPECT_EQ(1u, word(light, 0));
	EXPECT_EQ(1u, word(light, b + 0));
	EXPECT_EQ(1u, word(light, b + 204));
	EXPECT_EQ(2u, word(light, b + 208));
	// The bits of 3.0f, the falloff start set above.
	EXPECT_EQ(0x40400000u, word(light, b + 212));
	// The light's tail has the order of the billboard's, 20 bytes further on.
	EXPECT_EQ(12u, word(light, b + 232));
	EXPECT_EQ(252u, word(light, b + 240));
	EXPECT_EQ(268u, word(light, b + 244));
	EXPECT_EQ(8u, word(light, b + 248));

	const Bytes mesh = datagen::mesh_visualizer("u", "m", "mat", {{0, 2}}, {}, 4);
	ASSERT_EQ(4u + 248, mesh.size());
	EXPECT_EQ(2u, word(mesh, 0));
	EXPECT_EQ(IdString32("m").id(), word(mesh, b + 8));
	// The 64-bit material id fills bytes 16 to 23, so its upper half is the word at 20 in
	// little-endian order.
	EXPECT_EQ(uint32_t(IdString64("mat").id() >> 32), word(mesh, b + 20));
	EXPECT_EQ(1u, word(mesh, b + 24));
	EXPECT_EQ(12u, word(mesh, b + 228));
	EXPECT_EQ(248u, word(mesh, b + 240));
	EXPECT_EQ(4u, word(mesh, b + 244));

	// The engine's records read the same places.
	static_assert(offsetof(BillboardVisualizerResource, stride) == 212 &&
	              offsetof(BillboardVisualizerResource, storage_stride) == 228 &&
	              offsetof(LightVisualizerResource, type) == 204 && offsetof(LightVisualizerResource, stride) == 232 &&
	              offsetof(LightVisualizerResource, storage_stride) == 248 &&
	              offsetof(MeshVisualizerResource, num_vertex_channels) == 24 &&
	              offsetof(MeshVisualizerResource, stride) == 228 &&
	              offsetof(MeshVisualizerResource, storage_stride) == 244);
}

TEST(ParticleSystemResource, the_writer_puts_vector_channels_on_16_byte_boundaries)
{
	// A float channel in front of a vector would still pass at capacity 16, where 4 * 16 = 64, but
	// not at 3, where 4 * 3 = 12. The odd capacities are the ones that show a wrong order.
	for (uint32_t capacity : {1u, 3u, 5u, 7u, 16u}) {
		ParticleCloudDesc c = full_cloud();
		c.capacity = capacity;
		const auto l = c.layout();
		for (const char* name : {"position", "velocity", "plane"})
			EXPECT_EQ(0u, l[name] * capacity % 16) << name << " at capacity " << capacity;
		EXPECT_EQ(3u * 16 + 3 * 4, l.total_size);
	}
}

TEST(ParticleSystemResource, whole_effects_pass_the_check)
{
	ParticleEffectDesc empty;
	empty.clouds.clear();
	ParticleEffectDesc no_visualizers = full_effect();
	no_visualizers.clouds[0].visualizers.clear();
	ParticleEffectDesc capacity_zero = full_effect();
	capacity_zero.clouds[1].capacity = 0;
	// Kind ids past their tables and wrong versions are left to the instances' assertions.
	ParticleEffectDesc kind_past_table = full_effect();
	kind_past_table.clouds[0].simulators.insert(kind_past_table.clouds[0].simulators.begin(),
	                                            datagen::particle_operator(27, {}));
	ParticleEffectDesc old = full_effect();
	old.version = 44;
	ParticleEffectDesc unknown_visualizer = full_effect();
	unknown_visualizer.clouds[0].visualizers.insert(unknown_visualizer.clouds[0].visualizers.begin(),
	                                                datagen::raw_visualizer(3, {}));
	ParticleEffectDesc other_layouts = full_effect();
	// The single channel lies at offset 0, so the operators below can name it as `0u` without a
	// layout. The plane names are cleared because the new list has no such channels.
	other_layouts.clouds[1].channels = {{"p", 16}};
	other_layouts.clouds[1].capacity = 100;
	other_layouts.clouds[1].position_channel = "p";
	other_layouts.clouds[1].collision_plane_normal_channel.clear();
	other_layouts.clouds[1].collision_plane_offset_channel.clear();
	other_layouts.clouds[1].initializers = {datagen::particle_operator(16, {0u, 1.0f, 2.0f, 3.0f})};
	other_layouts.clouds[1].simulators = {datagen::particle_operator(12, datagen::ParticleWords(21, 0u))};
	other_layouts.clouds[1].visualizers = {
	    datagen::billboard_visualizer({{0, 2}}, 0, true, {datagen::particle_operator(0, {0u, 0u})})};
	// A channel read only under a flag that is clear, a sort without a
	// position, and a position too short to sort by in a record that does not sort.
	const datagen::ParticleLayout l = full_cloud().layout();
	ParticleEffectDesc unread_luminance = full_effect();
	unread_luminance.clouds[0].visualizers[0] = billboard_of(l, true, datagen::PARTICLE_NONE);
	ParticleEffectDesc sort_without_position = full_effect();
	sort_without_position.clouds[0].visualizers[0] = datagen::billboard_visualizer({{5, 4}}, 0, true);
	ParticleEffectDesc short_unsorted_position = full_effect();
	short_unsorted_position.clouds[0].visualizers[0] = datagen::billboard_visualizer({{5, 4}, {0, 0}}, 0, false);
	ParticleEffectDesc writer_past_table = full_effect();
	writer_past_table.clouds[0].visualizers[0] =
	    datagen::billboard_visualizer({{0, 2}}, 0, false, {datagen::particle_operator(16, {})});
	const ParticleEffectDesc cases[] = {golden_effect(),        full_effect(),           empty,
	                                    no_visualizers,         capacity_zero,           kind_past_table,
	                                    old,                    unknown_visualizer,      other_layouts,
	                                    unread_luminance,       sort_without_position,   short_unsorted_position,
	                                    writer_past_table};
	for (const ParticleEffectDesc& e : cases) {
		const Bytes b = datagen::particle_effect(e);
		const char* problem = particle_system_resource::check(b.data(), b.size());
		// The text after `<<` is evaluated only when the expectation fails, and then `problem` is
		// not null.
		EXPECT_EQ(nullptr, problem) << problem << "\n" << datagen::hex(b);
	}
}

TEST(ParticleSystemResource, offsets_and_counts_that_do_not_fit_fail_the_check)
{
	for (const Broken& c : broken_cases()) {
		const char* problem = particle_system_resource::check(c.bytes.data(), c.bytes.size());
		// A null result means that the effect was accepted; "none" turns that into a readable
		// mismatch.
		EXPECT_STREQ(c.problem, problem ? problem : "none") << c.what;
	}
}

TEST(ParticleSystemResourceDeathTest, a_broken_effect_is_a_clear_error_at_load)
{
	// The message is a fixed prefix followed by the text from `check`, and the process ends with
	// exit code 1.
	EXPECT_EXIT(load(with_word(datagen::particle_effect(full_effect()), 20, 0x40000000u)), testing::ExitedWithCode(1),
	            "Particle effect refused: its variables run past the data");
}

// Under reports that return, every broken effect loads as one of no variables
// and no clouds; the process exits 0 when all did.
TEST(ParticleSystemResourceDeathTest, a_refused_effect_plays_nothing)
{
	// Runs in the child process of EXPECT_EXIT. The parent sees only the exit code and stderr, so
	// the result is given through both.
	auto load_all = [] {
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		const std::vector<Broken> cases = broken_cases();
		unsigned empty = 0;
		for (const Broken& c : cases) {
			const ParticleSystemResource* r = load(c.bytes);
			// A refused effect still has the current version, so a system made from it gets past
			// the version assertion and then finds no clouds to walk.
			if (r->version == particle_system_resource::VERSION && r->num_clouds == 0 && r->num_variables == 0)
				++empty;
			else
				fprintf(stderr, "kept: %s\n", c.what);
			release(r);
		}
		fprintf(stderr, "empty %u of %zu\n", empty, cases.size());
		_exit(empty == cases.size() ? 0 : 1);
	};
	// 38 is the number of rows in `broken_cases`; adding or removing a row means changing it here.
	EXPECT_EXIT(load_all(), testing::ExitedWithCode(0), "empty 38 of 38");
}

}  // namespace kelvaron

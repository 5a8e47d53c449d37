#include "tools/datagen/flow_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

// An event node whose slot 0 fires a once node; one external event and one
// external variable.
TEST(FlowWriter, golden_flow_blob)
{
	FlowRecord f;
	FlowImage image;
	const uint32_t disabled = image.u32(0);
	const uint32_t count = image.u32(0);
	f.nodes.push_back({0, {}, FlowPayload().u32(disabled).out_array({{{1, 0}}})});
	f.nodes.push_back({19, {}, FlowPayload().u32(count).out({})});
	f.external_events = {{0xAABBCCDDu, {0, 0}}};
	f.external_variables = {{0x11223344u, count, FLOW_UNSIGNED}};
	f.image = image.bytes;
	EXPECT_EQ(
	    "02000000" "3c000000" "01000000" "70000000" "01000000" "78000000"  // nodes, index, events, variables
	    "00000000" "00000000" "88000000" "00000000" "88000000" "00000000"  // no query list, preloads, subroutines
	    "88000000" "88000000" "28000000"                                   // keyboard nodes, image at 136 of 40 bytes
	    "48000000" "60000000" "00000000"                                   // node index, pad to 8
	    "00000000" "00000000" "20000000" "01000000" "01000000" "00000000"  // event node: slot 32, slot 0 -> (1, 0), pad
	    "13000000" "00000000" "24000000" "00000000"                        // once node: slot 36, no events
	    "ddccbbaa" "00000000"                                              // external event -> node 0 slot 0
	    "44332211" "24000000" "0a000000" "00000000"                        // external variable at 36, unsigned; pad
	    "00000000" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000"  // instance header
	    "00000000" "00000000",                                                                    // the two slots
	    hex(flow_blob(f)));
}

TEST(FlowWriter, externals_are_sorted_unless_the_knob_keeps_their_order)
{
	FlowRecord f;
	f.nodes.push_back({0, {}, FlowPayload().u32(FLOW_UNCONNECTED).out_array({{}, {}})});
	f.external_events = {{9, {0, 1}}, {3, {0, 0}}};
	Bytes sorted = flow_blob(f);
	EXPECT_EQ("03000000" "00000000" "09000000" "00000100", hex(Bytes(sorted.begin() + 84, sorted.begin() + 100)));
	f.keep_external_order = true;
	Bytes kept = flow_blob(f);
	EXPECT_EQ("09000000" "00000100" "03000000" "00000000", hex(Bytes(kept.begin() + 84, kept.begin() + 100)));
}

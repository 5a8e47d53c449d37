#pragma once
// The channels that make up one vertex, in the order they lie in memory, and
// the channel vocabulary with its size tables.

#include "engine/renderer/resources/render_resource.h"

namespace kelvaron {

class InputArchive;

namespace geometry {

enum VertexComponent : unsigned {
	VC_POSITION = 0,
	VC_NORMAL = 1,
	VC_TANGENT = 2,
	VC_BINORMAL = 3,
	VC_TEXCOORD = 4,
	VC_COLOR = 5,
	VC_BLENDINDICES = 6,
	VC_BLENDWEIGHTS = 7,
	VC_UNKNOWN = 8,
	VC_COUNT = VC_UNKNOWN,
};

enum ChannelType : unsigned {
	CT_FLOAT1 = 0,
	CT_FLOAT2 = 1,
	CT_FLOAT3 = 2,
	CT_FLOAT4 = 3,
	CT_UBYTE4 = 4,
	CT_SHORT1 = 5,
	CT_SHORT2 = 6,
	CT_SHORT3 = 7,
	CT_SHORT4 = 8,
	CT_INT1 = 9,
	CT_INT2 = 10,
	CT_INT3 = 11,
	CT_INT4 = 12,
	CT_FLOAT3_CMP_11_11_10 = 13,
	CT_HALF1 = 14,
	CT_HALF2 = 15,
	CT_HALF3 = 16,
	CT_HALF4 = 17,
	CT_UNKNOWN = 18,
	CT_COUNT = CT_UNKNOWN,
};

// Indexed by ChannelType: elements of a channel and bytes of one element.
extern const unsigned _channel_element_counts[CT_COUNT];
extern const unsigned _channel_type_sizes[CT_COUNT];

// Bytes and elements of one channel. Only CT_FLOAT1 .. CT_HALF4 have them: any
// other value is reported and answers 0.
unsigned channel_size(ChannelType type);
unsigned channel_elements(ChannelType type);

}  // namespace geometry

struct VertexDeclaration : RenderResource {
	static constexpr unsigned MAX_CHANNELS = 16;

	struct Channel {
		// Reads the 17-byte record {component, type, set, stream, instance}.
		void serialize(InputArchive& a);

		geometry::VertexComponent component;
		geometry::ChannelType type;
		unsigned set;     // which set of the component, such as the texture coordinate set
		unsigned stream;  // the vertex stream the channel lives in
		bool instance;    // per instance rather than per vertex
	};

	VertexDeclaration() : RenderResource(VERTEX_DECLARATION), n_channels(0) {}
	// Copies the first n_channels channels (at most MAX_CHANNELS).
	VertexDeclaration(unsigned n_channels, const Channel* channels);

	// Reads n_channels and that many channel records. The data is compiled
	// outside the program: more than MAX_CHANNELS channels, or a channel type
	// past the size tables, is reported and leaves a declaration without
	// channels, the archive placed after the records.
	void serialize(InputArchive& a);

	Channel channels[MAX_CHANNELS];
	unsigned n_channels;
};
static_assert(sizeof(VertexDeclaration) == 332);

}  // namespace kelvaron

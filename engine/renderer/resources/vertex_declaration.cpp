/*
 * Supplies the byte and element sizes of vertex channel types and reads vertex declarations from
 * an archive. Size lookups test the type before they index the tables. Reading sets the channel
 * count last, once every type has proved to be within the tables, so a rejected declaration shows
 * no channels.
 */
#include "engine/renderer/resources/vertex_declaration.h"

#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"

#include <cstring>

namespace kelvaron {

namespace geometry {

// Both tables follow the order of ChannelType and must change together with it. Their product is
// the channel's size: CT_HALF3 has 3 elements of 2 bytes, 6 in all, and CT_FLOAT3_CMP_11_11_10
// counts as 4 of 1 byte.
const unsigned _channel_element_counts[CT_COUNT] = {1, 2, 3, 4, 4, 1, 2, 3, 4, 1, 2, 3, 4, 4, 1, 2, 3, 4};
const unsigned _channel_type_sizes[CT_COUNT] = {4, 4, 4, 4, 1, 2, 2, 2, 2, 4, 4, 4, 4, 1, 2, 2, 2, 2};

namespace vertex_declaration_internal {

bool known_type(ChannelType type)
{
	KV_ASSERT(type < CT_COUNT, "Unknown vertex channel type %u", static_cast<unsigned>(type));
	return type < CT_COUNT;
}

}  // namespace vertex_declaration_internal

unsigned channel_size(ChannelType type)
{
	if (!vertex_declaration_internal::known_type(type))
		return 0;
	return _channel_element_counts[type] * _channel_type_sizes[type];
}

unsigned channel_elements(ChannelType type)
{
	if (!vertex_declaration_internal::known_type(type))
		return 0;
	return _channel_element_counts[type];
}

}  // namespace geometry

// 4 u32 and the instance byte.
static constexpr unsigned CHANNEL_RECORD_SIZE = 17;

void VertexDeclaration::Channel::serialize(InputArchive& a)
{
	unsigned c = 0, t = 0;
	a & c & t & set & stream & instance;
	component = static_cast<geometry::VertexComponent>(c);
	type = static_cast<geometry::ChannelType>(t);
}

VertexDeclaration::VertexDeclaration(unsigned n, const Channel* from) : RenderResource(VERTEX_DECLARATION)
{
	KV_ASSERT(n <= MAX_CHANNELS, "A vertex declaration has at most %u channels, not %u", MAX_CHANNELS, n);
	n_channels = n <= MAX_CHANNELS ? n : MAX_CHANNELS;
	memcpy(channels, from, n_channels * sizeof(Channel));
}

void VertexDeclaration::serialize(InputArchive& a)
{
	unsigned n = 0;
	a & n;
	// Cleared first so that the early return below leaves the declaration empty.
	n_channels = 0;
	if (n > MAX_CHANNELS) {
		KV_ASSERT(n <= MAX_CHANNELS, "Vertex declaration with %u channels, at most %u are supported", n,
		          MAX_CHANNELS);
		// Step over the records so that what follows the declaration reads right.
		if (a.check_count(n, CHANNEL_RECORD_SIZE))
			a.set_position(a.position() + int64_t(n) * CHANNEL_RECORD_SIZE);
		return;
	}
	// An unknown type does not end the loop: the remaining records still have to be read to leave
	// the archive behind the last one.
	bool known = true;
	for (unsigned i = 0; i < n; ++i) {
		channels[i].serialize(a);
		if (channels[i].type >= geometry::CT_COUNT) {
			KV_ASSERT(channels[i].type < geometry::CT_COUNT, "Vertex declaration channel %u has unknown type %u", i,
			          static_cast<unsigned>(channels[i].type));
			known = false;
		}
	}
	n_channels = known ? n : 0;
}

}  // namespace kelvaron

// The wire encoding of a game object of a Vector3 at 16 bits, a quaternion at
// 32 bits and three 10-bit ints, written and read back, against the same
// layout written and read by hand into a stream (the fair peer: the same bits,
// the same checks, no plan to walk), and against the same values through
// protobuf's wire format (the coded streams a generated message uses: floats
// as fixed32, ints as varints) and msgpack-c (an array of seven float32s and
// three ints): nanoseconds and bytes per object. Every row runs fifteen
// times, the repetitions of all rows in a random order, and each ratio is of
// the two rows' medians; the ratios to the fair peer are also given from the
// fastest repetitions, which the busy moments of a shared machine touch least.

#include "application/network/field_codec.h"
#include "application/network/network_config.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/half.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_bit_stream.h"
#include "tools/datagen/network_config_writer.h"

#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <msgpack.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace kelvaron;

namespace {

struct Values {
	float position[3];
	float rotation[4];
	int counts[3];
};

// 256 objects of changing values, so that no encoder sees one value twice in a row.
const std::vector<Values>& values()
{
	static std::vector<Values> v = [] {
		std::vector<Values> out(256);
		unsigned s = 1;
		auto next = [&] { return (s = s * 1664525u + 1013904223u) >> 8; };
		for (Values& x : out) {
			for (float& p : x.position)
				p = static_cast<float>(next() % 200000) * 0.01f - 1000.0f;
			float q[4], len = 0.0f;
			for (float& c : q) {
				c = static_cast<float>(next() % 2001) / 1000.0f - 1.0f;
				len += c * c;
			}
			len = std::sqrt(len > 0.0f ? len : 1.0f);
			for (int i = 0; i < 4; ++i)
				x.rotation[i] = q[i] / len;
			for (int& c : x.counts)
				c = static_cast<int>(next() % 1024);
		}
		return out;
	}();
	return v;
}

struct Codec {
	NetworkConfig* config = nullptr;
	const GameObjectConfig* type = nullptr;
	// The objects' data blocks side by side, as values() holds them: ours and
	// the hand-written peers read their objects from alike memory.
	std::vector<char> blocks;
	unsigned stride = 0;
	Codec()
	{
		datagen::NetworkConfigRecord c;
		datagen::NetParameterRecord position = datagen::net_float("position", -1000.0f, 1000.0f, 16);
		position.type = datagen::NET_VECTOR3;
		c.parameters = {position, {"rotation", datagen::NET_QUATERNION, 32}, {"count", datagen::NET_INT, 10}};
		datagen::NetObjectRecord o;
		o.name = "mover";
		o.fields = {{"position", 0}, {"rotation", 1}, {"a", 2}, {"b", 2}, {"c", 2}};
		c.objects = {o};
		static datagen::Bytes bytes = datagen::network_config(c);
		Allocator& a = memory_globals::default_allocator();
		SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())),
		                              a);
		InputArchive archive(buffer);
		// Through the loader, as a session gets it: the field plans are made there.
		config = static_cast<NetworkConfig*>(game_session_config::load(nullptr, IdString64("mover"), archive, a, nullptr));
		type = &config->objects[0];
		stride = type->data_size;
		blocks.assign(static_cast<size_t>(stride) * values().size(), 0);
		for (unsigned i = 0; i < values().size(); ++i)
			memcpy(blocks.data() + static_cast<size_t>(stride) * i, &values()[i], sizeof(Values));
	}
	const char* block(unsigned i) const { return blocks.data() + static_cast<size_t>(stride) * i; }
};

Codec& codec()
{
	static Codec c;
	return c;
}

void ours_encode(benchmark::State& state)
{
	Codec& c = codec();
	char out[64];
	unsigned i = 0, bytes = 0;
	for (auto _ : state) {
		NetworkBitStream s(out, sizeof(out));
		pack_game_object_data(*c.config, *c.type, c.block(i++ & 255), nullptr, s);
		bytes = size(s);
		benchmark::DoNotOptimize(out);
	}
	state.counters["bytes"] = bytes;
}

// Every object as ours encodes it, the input of the decoders.
std::vector<std::vector<char>> encoded_blocks()
{
	Codec& c = codec();
	std::vector<std::vector<char>> wire;
	for (unsigned i = 0; i < values().size(); ++i) {
		char out[64];
		NetworkBitStream s(out, sizeof(out));
		pack_game_object_data(*c.config, *c.type, c.block(i), nullptr, s);
		wire.emplace_back(out, out + size(s));
	}
	return wire;
}

void ours_decode(benchmark::State& state)
{
	Codec& c = codec();
	std::vector<std::vector<char>> wire = encoded_blocks();
	alignas(16) char block[64];
	unsigned i = 0;
	for (auto _ : state) {
		std::vector<char>& w = wire[i++ & 255];
		NetworkBitStream s(w.data(), static_cast<unsigned>(w.size()));
		unpack_game_object_data(*c.config, *c.type, block, s);
		benchmark::DoNotOptimize(block);
	}
	state.counters["bytes"] = static_cast<double>(wire[0].size());
}

// The same bits written out by hand for this one layout, as code generated
// for the type would write them: the encoding's own arithmetic with no plan
// to walk. What it costs is the floor of the format itself, whatever the
// codec around it; its parts are timed one by one below.
namespace fixed {

constexpr float MIN = -1000.0f, MAX = 1000.0f;
constexpr float QMIN = -0.72f, QMAX = 0.72f, TOP = 1022.0f;

// The position: three halves, 48 bits.
[[gnu::always_inline]] inline uint64_t halves(const Values& v, bool& sound)
{
	const float x = v.position[0], y = v.position[1], z = v.position[2];
	sound &= (MIN <= x) & (x <= MAX) & (MIN <= y) & (y <= MAX) & (MIN <= z) & (z <= MAX);
	return float_to_half(x) | static_cast<uint64_t>(float_to_half(y)) << 16 |
	       static_cast<uint64_t>(float_to_half(z)) << 32;
}

// The rotation's largest component (the first of equal squares) and the
// other three, made to go with a positive largest.
struct SmallestThree {
	unsigned largest;
	float others[3];
};

[[gnu::always_inline]] inline SmallestThree smallest_three(const Values& v)
{
	const float* c = v.rotation;
	unsigned largest = 0;
	float square = c[0] * c[0];
	for (unsigned i = 1; i < 4; ++i) {
		const float sq = c[i] * c[i];
		largest = sq > square ? i : largest;
		square = sq > square ? sq : square;
	}
	const float sign = c[largest] < 0.0f ? -1.0f : 1.0f;
	SmallestThree q;
	q.largest = largest;
	for (unsigned k = 0; k < 3; ++k)
		q.others[k] = c[k + (k >= largest ? 1 : 0)] * sign;
	return q;
}

// One component's 10-bit code: the division the encoding makes, or for
// comparison only a multiplication by the reciprocal, which is not bit-exact.
template <bool RECIPROCAL>
[[gnu::always_inline]] inline unsigned code(float x, bool& sound)
{
	sound &= (QMIN <= x) & (x <= QMAX);
	const float range = QMAX - QMIN;
	const float q = RECIPROCAL ? (x - QMIN) * (1.0f / range) * TOP + 0.5f : (x - QMIN) / range * TOP + 0.5f;
	const unsigned c = q >= 0.0f && q < 4294967296.0f ? static_cast<unsigned>(q) : 0u;
	return c > 1022u ? 1022u : c;
}

// The rotation: the index and three codes, 32 bits.
template <bool RECIPROCAL = false>
[[gnu::always_inline]] inline uint64_t rotation(const SmallestThree& q, bool& sound)
{
	return q.largest | static_cast<uint64_t>(code<RECIPROCAL>(q.others[0], sound)) << 2 |
	       static_cast<uint64_t>(code<RECIPROCAL>(q.others[1], sound)) << 12 |
	       static_cast<uint64_t>(code<RECIPROCAL>(q.others[2], sound)) << 22;
}

// The three counts, 30 bits.
[[gnu::always_inline]] inline uint64_t ints(const Values& v, bool& sound)
{
	const unsigned a = static_cast<unsigned>(v.counts[0]), b = static_cast<unsigned>(v.counts[1]),
	               c = static_cast<unsigned>(v.counts[2]);
	sound &= (a < 1024u) & (b < 1024u) & (c < 1024u);
	return (a & 1023u) | static_cast<uint64_t>(b & 1023u) << 10 | static_cast<uint64_t>(c & 1023u) << 20;
}

// 110 bits, 14 bytes; 0 when a value lies outside its range.
unsigned write(const Values& v, unsigned char* out)
{
	bool sound = true;
	const uint64_t position = halves(v, sound);
	const uint64_t rotation32 = rotation(smallest_three(v), sound);
	const uint64_t counts = ints(v, sound);
	const uint64_t lo = position | rotation32 << 48;
	const uint64_t hi = rotation32 >> 16 | counts << 16;
	memcpy(out, &lo, 8);
	memcpy(out + 8, &hi, 8);
	return sound ? 14 : 0;
}

}  // namespace fixed

// The same layout written by hand as the codec is asked for it: into a
// stream, after whatever bits the stream holds, the room tested once, the
// whole padded and the stream handed back; a value outside its range refused.
// The fair peer of ours: the same work without a plan to walk.
namespace hand {

[[noreturn, gnu::cold, gnu::noinline]] void refuse()
{
	fprintf(stderr, "a value outside its range\n");
	abort();
}

constexpr unsigned BITS = 110;

void write(const Values& v, NetworkBitStream& s)
{
	bool sound = true;
	const uint64_t position = fixed::halves(v, sound);
	const uint64_t rotation32 = fixed::rotation(fixed::smallest_three(v), sound);
	const uint64_t counts = fixed::ints(v, sound);
	if (!sound)
		refuse();
	const unsigned k = s.bits_in_byte;
	// Two words of room past the position: the bits and the pending ones fit in 16 bytes.
	if (s.error || capacity_left(s) < 16) {
		s.error = 1;
		return;
	}
	const uint64_t lo = position | rotation32 << 48;
	const uint64_t hi = rotation32 >> 16 | counts << 16;
	const uint64_t pending = s.byte & ((1u << k) - 1);
	const uint64_t w0 = pending | lo << k;
	const uint64_t w1 = (k ? lo >> (64 - k) : 0) | hi << k;
	memcpy(s.p, &w0, 8);
	memcpy(s.p + 8, &w1, 8);
	s.p += (k + BITS + 7) / 8;
	s.bits_in_byte = 0;
}

[[gnu::always_inline]] inline float half_in(uint64_t bits, float low, float high, bool& sound)
{
	const float v = half_to_float(static_cast<half>(bits & 0xFFFF));
	sound &= (low <= v) & (v <= high);
	return v;
}

[[gnu::always_inline]] inline float code_in(uint64_t bits, bool& sound)
{
	const unsigned c = static_cast<unsigned>(bits & 1023);
	sound &= c <= 1022u;
	return static_cast<float>(c) / fixed::TOP * (fixed::QMAX - fixed::QMIN) + fixed::QMIN;
}

// False, with the stream's error set, for bits no writer produced.
bool read(NetworkBitStream& s, Values& out, float low, float high)
{
	const unsigned k = s.bits_in_byte;
	const unsigned bytes = (BITS - k + 7) / 8;
	const unsigned left = capacity_left(s);
	if (s.error || left < bytes) {
		s.error = 1;
		return false;
	}
	// Two words at once where the data holds them; the last bytes of the data
	// through a copy.
	uint64_t w0, w1;
	if (left >= 16) {
		memcpy(&w0, s.p, 8);
		memcpy(&w1, s.p + 8, 8);
	} else {
		char last[16] = {};
		memcpy(last, s.p, left);
		memcpy(&w0, last, 8);
		memcpy(&w1, last + 8, 8);
	}
	const uint64_t pending = k ? static_cast<uint64_t>(s.byte >> (8 - k)) : 0;
	const uint64_t lo = pending | w0 << k;
	const uint64_t hi = (k ? w0 >> (64 - k) : 0) | w1 << k;
	bool sound = true;
	out.position[0] = half_in(lo, low, high, sound);
	out.position[1] = half_in(lo >> 16, low, high, sound);
	out.position[2] = half_in(lo >> 32, low, high, sound);
	const uint64_t rotation32 = lo >> 48 | hi << 16;
	const unsigned largest = rotation32 & 3;
	const float a = code_in(rotation32 >> 2, sound), b = code_in(rotation32 >> 12, sound),
	            c = code_in(rotation32 >> 22, sound);
	float rest = 1.0f - a * a - b * b - c * c;
	rest = rest < 0.0f ? 0.0f : (rest > 1.0f ? 1.0f : rest);
	const float root = std::sqrt(rest);
	out.rotation[0] = largest == 0 ? root : a;
	out.rotation[1] = largest == 1 ? root : (largest == 0 ? a : b);
	out.rotation[2] = largest == 2 ? root : (largest < 2 ? b : c);
	out.rotation[3] = largest == 3 ? root : c;
	const uint64_t counts = hi >> 16;
	out.counts[0] = static_cast<int>(counts & 1023);
	out.counts[1] = static_cast<int>(counts >> 10 & 1023);
	out.counts[2] = static_cast<int>(counts >> 20 & 1023);
	s.p += bytes;
	s.bits_in_byte = 0;
	if (!sound)
		s.error = 1;
	return sound;
}

}  // namespace hand

void hand_encode(benchmark::State& state)
{
	const Values* const v = values().data();
	char out[64];
	unsigned i = 0, bytes = 0;
	for (auto _ : state) {
		NetworkBitStream s(out, sizeof(out));
		hand::write(v[i++ & 255], s);
		bytes = size(s);
		benchmark::DoNotOptimize(out);
	}
	state.counters["bytes"] = bytes;
}

// The rounded bounds of the position's halves, as the codec's readers take them.
void half_bounds(float& low, float& high)
{
	low = half_to_float(float_to_half(fixed::MIN));
	high = half_to_float(float_to_half(fixed::MAX));
}

void hand_decode(benchmark::State& state)
{
	std::vector<std::vector<char>> wire = encoded_blocks();
	float low, high;
	half_bounds(low, high);
	Values got;
	unsigned i = 0;
	for (auto _ : state) {
		std::vector<char>& w = wire[i++ & 255];
		NetworkBitStream s(w.data(), static_cast<unsigned>(w.size()));
		hand::read(s, got, low, high);
		benchmark::DoNotOptimize(got);
	}
	state.counters["bytes"] = static_cast<double>(wire[0].size());
}

void fixed_layout_encode(benchmark::State& state)
{
	const Values* const v = values().data();
	unsigned char out[16];
	unsigned i = 0, bytes = 0;
	for (auto _ : state) {
		bytes = fixed::write(v[i++ & 255], out);
		benchmark::DoNotOptimize(out);
	}
	state.counters["bytes"] = bytes;
}

// The parts of the hand-written layout alone, over the same objects.
template <int PART>
void fixed_layout_part(benchmark::State& state)
{
	const Values* const objects = values().data();
	unsigned i = 0;
	for (auto _ : state) {
		const Values& v = objects[i++ & 255];
		bool sound = true;
		uint64_t bits = 0;
		if (PART == 0)
			bits = fixed::halves(v, sound);
		if (PART == 1) {
			const fixed::SmallestThree q = fixed::smallest_three(v);
			bits = q.largest ^ float_bits(q.others[0]) ^ float_bits(q.others[1]) ^ float_bits(q.others[2]);
		}
		if (PART == 2)
			bits = fixed::rotation<false>(fixed::smallest_three(v), sound);
		if (PART == 3)
			bits = fixed::rotation<true>(fixed::smallest_three(v), sound);
		if (PART == 4)
			bits = fixed::ints(v, sound);
		benchmark::DoNotOptimize(bits);
		benchmark::DoNotOptimize(sound);
	}
}

// The fields of a generated message: 1-3 position (fixed32), 4-7 rotation
// (fixed32), 8-10 counts (varint).
unsigned protobuf_write(const Values& v, uint8_t* out)
{
	using google::protobuf::io::CodedOutputStream;
	uint8_t* p = out;
	for (int f = 0; f < 3; ++f) {
		p = CodedOutputStream::WriteTagToArray((f + 1) << 3 | 5, p);
		p = CodedOutputStream::WriteLittleEndian32ToArray(float_bits(v.position[f]), p);
	}
	for (int f = 0; f < 4; ++f) {
		p = CodedOutputStream::WriteTagToArray((f + 4) << 3 | 5, p);
		p = CodedOutputStream::WriteLittleEndian32ToArray(float_bits(v.rotation[f]), p);
	}
	for (int f = 0; f < 3; ++f) {
		p = CodedOutputStream::WriteTagToArray((f + 8) << 3, p);
		p = CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(v.counts[f]), p);
	}
	return static_cast<unsigned>(p - out);
}

void protobuf_encode(benchmark::State& state)
{
	const Values* const v = values().data();
	uint8_t out[128];
	unsigned i = 0, bytes = 0;
	for (auto _ : state) {
		bytes = protobuf_write(v[i++ & 255], out);
		benchmark::DoNotOptimize(out);
	}
	state.counters["bytes"] = bytes;
}

void protobuf_decode(benchmark::State& state)
{
	std::vector<std::vector<uint8_t>> wire;
	for (const Values& v : values()) {
		uint8_t out[128];
		wire.emplace_back(out, out + protobuf_write(v, out));
	}
	Values got;
	unsigned i = 0;
	for (auto _ : state) {
		std::vector<uint8_t>& w = wire[i++ & 255];
		google::protobuf::io::CodedInputStream in(w.data(), static_cast<int>(w.size()));
		while (uint32_t tag = in.ReadTag()) {
			const unsigned field = tag >> 3;
			if ((tag & 7) == 5) {
				uint32_t bits = 0;
				in.ReadLittleEndian32(&bits);
				if (field <= 3)
					got.position[field - 1] = float_from_bits(bits);
				else if (field <= 7)
					got.rotation[field - 4] = float_from_bits(bits);
			} else {
				uint32_t n = 0;
				in.ReadVarint32(&n);
				if (field >= 8 && field <= 10)
					got.counts[field - 8] = static_cast<int>(n);
			}
		}
		benchmark::DoNotOptimize(got);
	}
	state.counters["bytes"] = static_cast<double>(wire[0].size());
}

void msgpack_write(const Values& v, msgpack_sbuffer& buffer)
{
	msgpack_packer pk;
	msgpack_packer_init(&pk, &buffer, msgpack_sbuffer_write);
	msgpack_pack_array(&pk, 10);
	for (float f : v.position)
		msgpack_pack_float(&pk, f);
	for (float f : v.rotation)
		msgpack_pack_float(&pk, f);
	for (int c : v.counts)
		msgpack_pack_int(&pk, c);
}

void msgpack_encode(benchmark::State& state)
{
	msgpack_sbuffer buffer;
	msgpack_sbuffer_init(&buffer);
	const Values* const v = values().data();
	unsigned i = 0;
	size_t bytes = 0;
	for (auto _ : state) {
		buffer.size = 0;
		msgpack_write(v[i++ & 255], buffer);
		bytes = buffer.size;
		benchmark::DoNotOptimize(buffer.data);
	}
	msgpack_sbuffer_destroy(&buffer);
	state.counters["bytes"] = static_cast<double>(bytes);
}

void msgpack_decode(benchmark::State& state)
{
	std::vector<std::vector<char>> wire;
	for (const Values& v : values()) {
		msgpack_sbuffer buffer;
		msgpack_sbuffer_init(&buffer);
		msgpack_write(v, buffer);
		wire.emplace_back(buffer.data, buffer.data + buffer.size);
		msgpack_sbuffer_destroy(&buffer);
	}
	msgpack_unpacked result;
	msgpack_unpacked_init(&result);
	Values got;
	unsigned i = 0;
	for (auto _ : state) {
		std::vector<char>& w = wire[i++ & 255];
		size_t off = 0;
		if (msgpack_unpack_next(&result, w.data(), w.size(), &off) == MSGPACK_UNPACK_SUCCESS &&
		    result.data.type == MSGPACK_OBJECT_ARRAY && result.data.via.array.size == 10) {
			const msgpack_object* o = result.data.via.array.ptr;
			for (int k = 0; k < 3; ++k)
				got.position[k] = static_cast<float>(o[k].via.f64);
			for (int k = 0; k < 4; ++k)
				got.rotation[k] = static_cast<float>(o[3 + k].via.f64);
			for (int k = 0; k < 3; ++k)
				got.counts[k] = static_cast<int>(o[7 + k].via.u64);
		}
		benchmark::DoNotOptimize(got);
	}
	msgpack_unpacked_destroy(&result);
	state.counters["bytes"] = static_cast<double>(wire[0].size());
}

// Mean bytes per object over the 256 objects, for each encoding.
void mean_sizes(double& ours, double& protobuf, double& msgpack)
{
	Codec& c = codec();
	ours = protobuf = msgpack = 0.0;
	for (unsigned i = 0; i < values().size(); ++i) {
		char out[64];
		NetworkBitStream s(out, sizeof(out));
		pack_game_object_data(*c.config, *c.type, c.block(i), nullptr, s);
		ours += size(s);
		uint8_t wire[128];
		protobuf += protobuf_write(values()[i], wire);
		msgpack_sbuffer buffer;
		msgpack_sbuffer_init(&buffer);
		msgpack_write(values()[i], buffer);
		msgpack += static_cast<double>(buffer.size);
		msgpack_sbuffer_destroy(&buffer);
	}
	const double n = static_cast<double>(values().size());
	ours /= n;
	protobuf /= n;
	msgpack /= n;
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nTime ratios, ours / the fair peer (below 1: ours faster), the same layout written and read by hand into a\n"
	       "stream (goal <= 1)\n");
	printf("encode / hand-written: %6.3f    decode / hand-written: %6.3f\n", r.ratio("encode/ours", "encode/hand_written"),
	       r.ratio("decode/ours", "decode/hand_written"));
	auto fastest = [&](const std::string& a, const std::string& b) {
		auto ia = r.times.find(a + "_fastest"), ib = r.times.find(b + "_fastest");
		return ia == r.times.end() || ib == r.times.end() ? 0.0 : ia->second / ib->second;
	};
	printf("the fastest repetitions: encode / hand-written: %6.3f    decode / hand-written: %6.3f\n",
	       fastest("encode/ours", "encode/hand_written"), fastest("decode/ours", "decode/hand_written"));
	printf("\nTime ratios (ours / theirs; below 1 means ours is faster)\n");
	printf("encode / protobuf: %6.3f    encode / msgpack-c: %6.3f\n", r.ratio("encode/ours", "encode/protobuf"),
	       r.ratio("encode/ours", "encode/msgpack"));
	printf("decode / protobuf: %6.3f    decode / msgpack-c: %6.3f\n", r.ratio("decode/ours", "decode/protobuf"),
	       r.ratio("decode/ours", "decode/msgpack"));
	double ours = 0.0, protobuf = 0.0, msgpack = 0.0;
	mean_sizes(ours, protobuf, msgpack);
	printf("encode, the layout written by hand / protobuf: %6.3f    / ours: %6.3f\n",
	       r.ratio("encode/fixed_layout", "encode/protobuf"), r.ratio("encode/fixed_layout", "encode/ours"));
	printf("\nMean bytes per object: ours %.2f, protobuf %.2f, msgpack-c %.2f (target <= 0.5 of either)\n", ours,
	       protobuf, msgpack);
	printf("size / protobuf: %6.3f    size / msgpack-c: %6.3f\n", ours / protobuf, ours / msgpack);
}

// The hand-written peers must write and read what the codec does, after any
// number of pending bits, or they measure something else.
bool hand_written_matches()
{
	Codec& c = codec();
	float low, high;
	half_bounds(low, high);
	for (unsigned i = 0; i < values().size(); ++i) {
		for (unsigned pending = 0; pending < 8; ++pending) {
			char ours[64] = {}, theirs[64] = {};
			NetworkBitStream a(ours, sizeof(ours)), b(theirs, sizeof(theirs));
			pack_bits(a, 0x5A & ((1u << pending) - 1), pending);
			pack_bits(b, 0x5A & ((1u << pending) - 1), pending);
			pack_game_object_data(*c.config, *c.type, c.block(i), nullptr, a);
			hand::write(values()[i], b);
			if (size(a) != size(b) || memcmp(ours, theirs, size(a)) != 0 || a.bits_in_byte != b.bits_in_byte) {
				fprintf(stderr, "The hand-written stream encoder differs from the codec for object %u\n", i);
				return false;
			}
			NetworkBitStream ra(ours, size(a)), rb(ours, size(a));
			unpack_bits(ra, pending);
			unpack_bits(rb, pending);
			alignas(16) char block[64];
			unpack_game_object_data(*c.config, *c.type, block, ra);
			Values got;
			hand::read(rb, got, low, high);
			if (ra.error || rb.error || size(ra) != size(rb) || memcmp(block, &got, sizeof(got)) != 0) {
				fprintf(stderr, "The hand-written stream decoder differs from the codec for object %u\n", i);
				return false;
			}
		}
	}
	return true;
}

// The hand-written layout must write what the codec writes, or it measures
// something else.
bool fixed_layout_matches()
{
	Codec& c = codec();
	for (unsigned i = 0; i < values().size(); ++i) {
		char ours[64];
		NetworkBitStream s(ours, sizeof(ours));
		pack_game_object_data(*c.config, *c.type, c.block(i), nullptr, s);
		unsigned char fixed[16];
		if (fixed::write(values()[i], fixed) != size(s) || memcmp(ours, fixed, size(s)) != 0) {
			fprintf(stderr, "The hand-written layout differs from the codec for object %u\n", i);
			return false;
		}
	}
	return true;
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	half_globals::init();
	if (!fixed_layout_matches() || !hand_written_matches())
		return 1;
	const std::pair<const char*, void (*)(benchmark::State&)> rows[] = {
	    {"encode/ours", ours_encode},
	    {"encode/protobuf", protobuf_encode},
	    {"encode/msgpack", msgpack_encode},
	    {"encode/hand_written", hand_encode},
	    {"encode/fixed_layout", fixed_layout_encode},
	    {"encode/fixed_layout/position_halves", fixed_layout_part<0>},
	    {"encode/fixed_layout/rotation_search", fixed_layout_part<1>},
	    {"encode/fixed_layout/rotation", fixed_layout_part<2>},
	    {"encode/fixed_layout/rotation_by_reciprocal", fixed_layout_part<3>},
	    {"encode/fixed_layout/counts", fixed_layout_part<4>},
	    {"decode/ours", ours_decode},
	    {"decode/protobuf", protobuf_decode},
	    {"decode/msgpack", msgpack_decode},
	    {"decode/hand_written", hand_decode},
	};
	for (const auto& row : rows)
		benchmark::RegisterBenchmark(row.first, row.second)->ComputeStatistics("fastest", [](const std::vector<double>& t) {
			return *std::min_element(t.begin(), t.end());
		});
	// A row takes some 15 ns an object and the machines these run on are
	// shared: one run of each row, the rows one after another, puts a busy
	// moment on one side of a ratio only. Each row runs fifteen times
	// instead, the repetitions of all rows in a random order, and the ratios
	// are taken from the medians. Flags given on the command line come later
	// and win.
	static char repetitions[] = "--benchmark_repetitions=15";
	static char min_time[] = "--benchmark_min_time=0.05";
	static char interleaving[] = "--benchmark_enable_random_interleaving=true";
	static char aggregates[] = "--benchmark_display_aggregates_only=true";
	std::vector<char*> args(argv, argv + argc);
	args.insert(args.begin() + (argc > 0 ? 1 : 0), {repetitions, min_time, interleaving, aggregates});
	int count = static_cast<int>(args.size());
	args.push_back(nullptr);
	return bench::run_with_ratios(count, args.data(), print_ratios);
}

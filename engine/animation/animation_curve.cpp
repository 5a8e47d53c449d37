/*
 * Samples packed curve keys: a binary search finds the keys around a time, then the lower key is
 * copied or the two are mixed channel by channel. A key is a float time followed by its channel
 * values without gaps, and the header's stride leads from one key to the next. Both forms of
 * sample pass through bracketing_keys, which refuses unusable headers, and then write_floats; one
 * fills a fixed buffer from a given header, the other looks the header up and fills vectors.
 * Nothing is kept between calls.
 */
#include "engine/animation/animation_curve.h"

#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"

#include <cmath>
#include <cstring>

namespace kelvaron::animation_curve {

namespace animation_curve_internal {

// Offsets and strides come from the data with no promise of alignment, so values are copied out
// rather than read through a cast pointer.
float read_float(const char* p)
{
	float f;
	memcpy(&f, p, sizeof(f));
	return f;
}

// The index is widened before the product, which can pass 32 bits: key 70000 at a stride of 70000
// lies 4900000000 bytes in.
float key_time(const char* data, unsigned stride, unsigned k) { return read_float(data + uint64_t(k) * stride); }
const char* key_data(const char* data, unsigned stride, unsigned k) { return data + uint64_t(k) * stride + sizeof(float); }

Quaternion read_quaternion(const char* floats)
{
	Quaternion q;
	memcpy(&q, floats, sizeof(q));
	return q;
}

Matrix4x4 read_matrix(const char* floats)
{
	Matrix4x4 m;
	memcpy(&m, floats, sizeof(m));
	return m;
}

// A size of zero marks an unknown type. Such a channel gives no size to step over, so the callers
// skip it without moving their data pointers.
bool known_type(int type)
{
	const bool known = animation::channel_size(type) != 0;
	KV_ASSERT_TEXT(known, "false", "Unsupported ChannelType %i", type);
	return known;
}

// Where sampled floats go: a buffer known to hold them all, or a vector.
struct FloatCursor {
	// Unchecked: the room comes from CurveSample, which has 16 floats for each of MAX_CHANNELS
	// channels, and from bracketing_keys, which refuses headers with more channels.
	float* p;
	void push_back(float f) { *p++ = f; }
};

template <class Dest>
void push_floats(const int8_t* channel_types, unsigned num_channels, const char* d0, Dest& dest)
{
	for (unsigned c = 0; c < num_channels; ++c) {
		const int type = channel_types[c];
		if (!known_type(type))
			continue;
		const unsigned k = animation::channel_size(type) / 4;
		for (unsigned j = 0; j < k; ++j)
			dest.push_back(read_float(d0 + 4 * j));
		d0 += 4 * k;
	}
}

template <class Dest>
void push_interpolated_floats(const int8_t* channel_types, unsigned num_channels, float t0, const char* d0, float t1,
                              const char* d1, float time, Dest& dest)
{
	KV_ASSERT_TEXT(t0 != t1, "first_key_time != second_key_time", "");
	// The search gives two different keys only for a time strictly between them, so f stays within
	// 0 and 1. Keys at 1 and 3 sampled at 1.5 give f = 0.25, and values 10 and 20 mix to 12.5.
	const float f = (time - t0) / (t1 - t0);
	for (unsigned c = 0; c < num_channels; ++c) {
		const int type = channel_types[c];
		if (!known_type(type))
			continue;
		const unsigned k = animation::channel_size(type) / 4;
		switch (type) {
		// Mixing the four floats one by one, as the default case does, would not keep the
		// quaternion at unit length; nlerp normalizes.
		case animation::CT_QUATERNION: {
			const Quaternion r = nlerp(read_quaternion(d0), read_quaternion(d1), f);
			dest.push_back(r.x);
			dest.push_back(r.y);
			dest.push_back(r.z);
			dest.push_back(r.w);
			break;
		}
		case animation::CT_MATRIX4x4: {
			const Matrix4x4 a = read_matrix(d0);
			const Matrix4x4 b = read_matrix(d1);
			// Scale and shear of the keys do not survive: the result is rigid.
			const Vector3 t = translation(a) * (1.0f - f) + translation(b) * f;
			const Quaternion r = nlerp(quaternion(a), quaternion(b), f);
			const Matrix4x4 interpolated = matrix4x4(r, t);
			const unsigned num_floats = k;
			// The loop below writes the whole matrix while d0 and d1 advance by k floats, so the
			// two counts have to agree.
			KV_ASSERT(num_floats == sizeof(interpolated.v) / sizeof(float), "");
			for (float v : interpolated.v)
				dest.push_back(v);
			break;
		}
		default:
			for (unsigned j = 0; j < k; ++j)
				dest.push_back(read_float(d0 + 4 * j) * (1.0f - f) + read_float(d1 + 4 * j) * f);
			break;
		}
		d0 += 4 * k;
		d1 += 4 * k;
	}
}

// The keys a sample reads.
struct BracketingKeys {
	float t0, t1;
	const char* d0;
	const char* d1;
};

// False, after a report, for a resource or header that cannot be sampled.
// Inlined into both forms of sampling: a call of its own costs a tenth of a sample.
[[gnu::always_inline]] inline bool bracketing_keys(const AnimationCurvesResource& resource,
                                                   const AnimationCurveHeader& header, float time, BracketingKeys& keys)
{
	KV_ASSERT(resource.marker == AnimationCurvesResource::MARKER, "");
	if (resource.marker != AnimationCurvesResource::MARKER)
		return false;
	// The channel types live in the header: more than it holds reads past it.
	KV_ASSERT_TEXT(header.num_channels <= AnimationCurveHeader::MAX_CHANNELS,
	               "header.num_channels <= AnimationCurveHeader::MAX_CHANNELS", "");
	if (header.num_channels > AnimationCurveHeader::MAX_CHANNELS)
		return false;
	// The offset counts from the start of the resource, not from the header.
	const char* data = reinterpret_cast<const char*>(&resource) + header.offset;
	unsigned lo = 0, hi = 0;
	if (!find_bracketing_keys(data, header.num_samples, header.stride, time, lo, hi))
		return false;
	keys.t0 = key_time(data, header.stride, lo);
	keys.t1 = key_time(data, header.stride, hi);
	keys.d0 = key_data(data, header.stride, lo);
	keys.d1 = key_data(data, header.stride, hi);
	return true;
}

template <class Dest>
[[gnu::always_inline]] inline void write_floats(const AnimationCurveHeader& header, const BracketingKeys& keys,
                                                float time, bool interpolate, Dest& dest)
{
	// A time on a key or outside the curve gives the same key twice, and keys up to a millionth
	// apart are treated alike: the lower key is copied, which keeps the division by t1 - t0 away
	// from zero. Without interpolation the lower key holds until the next one: with keys at 0 and
	// 1, time 0.9 still gives the key at 0.
	if (interpolate && std::fabs(double(keys.t0) - double(keys.t1)) > 1e-6)
		push_interpolated_floats(header.channel_types, header.num_channels, keys.t0, keys.d0, keys.t1, keys.d1, time,
		                         dest);
	else
		push_floats(header.channel_types, header.num_channels, keys.d0, dest);
}

}  // namespace animation_curve_internal

using namespace animation_curve_internal;

// The result points into the resource's own header array and is valid only as long as the resource
// is.
const AnimationCurveHeader* find_curve_header(const AnimationCurvesResource& resource, IdString32 object,
                                              IdString32 parameter)
{
	KV_ASSERT(resource.marker == AnimationCurvesResource::MARKER, "");
	const AnimationCurveHeader* headers = resource.curve_headers();
	for (uint32_t i = 0; i < resource.num_curves; ++i)
		if (headers[i].object == object && headers[i].parameter == parameter)
			return headers + i;
	return nullptr;
}

bool find_bracketing_keys(const char* data, unsigned key_count, unsigned byte_stride, float time, unsigned& lo,
                          unsigned& hi)
{
	KV_ASSERT(key_count >= 2, "");
	KV_ASSERT(byte_stride >= sizeof(float), "");
	if (key_count < 2 || byte_stride < sizeof(float))
		return false;
	// Key times must ascend. The loop narrows the range to two neighbours, and the tests after it
	// collapse them when time lies on or outside one. With keys at 0, 1, 2, 3 and time 1, mid 1
	// raises lo to 1, mid 2 lowers hi to 2, and key 1 >= time gives (1, 1); time 1.5 stays at (1,
	// 2), and time 3 ends at (3, 3).
	lo = 0;
	hi = key_count - 1;
	while (hi - lo >= 2) {
		const unsigned mid = lo + (hi - lo) / 2;
		if (time < key_time(data, byte_stride, mid))
			hi = mid;
		else
			lo = mid;
	}
	if (key_time(data, byte_stride, lo) >= time)
		hi = lo;
	else if (time >= key_time(data, byte_stride, hi))
		lo = hi;
	KV_ASSERT(lo <= hi, "");
	KV_ASSERT(hi < key_count, "");
	return true;
}

void sample(const AnimationCurvesResource& resource, const AnimationCurveHeader& header, float time, bool interpolate,
            CurveSample& out)
{
	// Cleared before anything can fail, so that an early return leaves an empty sample rather than
	// the previous one.
	out.num_channels = 0;
	out.num_floats = 0;
	BracketingKeys keys;
	if (!bracketing_keys(resource, header, time, keys))
		return;
	out.num_channels = header.num_channels;
	// Only after bracketing_keys has capped num_channels does this loop stay inside both
	// channel_types arrays.
	for (unsigned c = 0; c < header.num_channels; ++c)
		out.channel_types[c] = static_cast<animation::ChannelType>(header.channel_types[c]);
	FloatCursor cursor{out.floats};
	write_floats(header, keys, time, interpolate, cursor);
	out.num_floats = static_cast<unsigned>(cursor.p - out.floats);
}

void sample(const AnimationCurvesResource& resource, IdString32 object, IdString32 parameter, float time,
            bool interpolate, Vector<animation::ChannelType>& channel_types, Vector<float>& floats)
{
	channel_types.clear();
	floats.clear();
	KV_ASSERT(resource.marker == AnimationCurvesResource::MARKER, "");
	// Tested before the lookup, because without the marker the curve count and the headers mean
	// nothing.
	if (resource.marker != AnimationCurvesResource::MARKER)
		return;
	const AnimationCurveHeader* header = find_curve_header(resource, object, parameter);
	if (!header) {
		KV_ERROR("Cannot locate animation curve data for object %s, parameter %s", object.to_string(),
		         parameter.to_string());
		return;
	}
	BracketingKeys keys;
	if (!bracketing_keys(resource, *header, time, keys))
		return;
	channel_types.reserve(header->num_channels);
	// Room for a 16-float matrix in each channel, so two channels reserve 32 floats.
	floats.reserve(header->num_channels * 16);
	for (unsigned c = 0; c < header->num_channels; ++c)
		channel_types.push_back(static_cast<animation::ChannelType>(header->channel_types[c]));
	write_floats(*header, keys, time, interpolate, floats);
}

bool curve_exists(const AnimationCurvesResource& resource, IdString32 object, IdString32 parameter)
{
	return find_curve_header(resource, object, parameter) != nullptr;
}

}  // namespace kelvaron::animation_curve

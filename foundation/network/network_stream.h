#pragma once
// Byte-level packing into a caller's buffer for peer-to-peer messages: whole
// bytes and big-endian fixed-size numbers. The stream never grows; running out
// of room sets a sticky error flag, after which every operation does nothing.

#include <cstring>
#include <type_traits>

namespace kelvaron {

struct NetworkStream {
	NetworkStream(char* buffer, unsigned capacity) : start(buffer), p(buffer), capacity(capacity), error(0) {}

	char* start;
	char* p;
	unsigned capacity;
	unsigned error;
};

inline unsigned size(const NetworkStream& s) { return static_cast<unsigned>(s.p - s.start); }
inline unsigned capacity_left(const NetworkStream& s) { return s.capacity - size(s); }

inline void check_capacity(NetworkStream& s, unsigned n)
{
	if (capacity_left(s) < n)
		s.error = 1;
}

inline void pack_bytes(NetworkStream& s, const char* src, unsigned n)
{
	check_capacity(s, n);
	if (s.error)
		return;
	if (n)
		memcpy(s.p, src, n);
	s.p += n;
}

inline void unpack_peek_bytes(NetworkStream& s, char* dst, unsigned n)
{
	check_capacity(s, n);
	if (s.error)
		return;
	if (n)
		memcpy(dst, s.p, n);
}

inline void unpack_bytes(NetworkStream& s, char* dst, unsigned n)
{
	unpack_peek_bytes(s, dst, n);
	if (!s.error)
		s.p += n;
}

namespace network_stream_internal {

template <class T>
constexpr bool is_packable_v = std::is_same_v<T, bool> || std::is_same_v<T, char> ||
                               std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> ||
                               std::is_same_v<T, int> || std::is_same_v<T, unsigned int> ||
                               std::is_same_v<T, unsigned long long>;

template <class T>
inline void to_big_endian(T v, unsigned char* out)
{
	using U = std::make_unsigned_t<T>;
	U u = static_cast<U>(v);
	for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) {
		out[i] = static_cast<unsigned char>(u & 0xFF);
		u = static_cast<U>(u >> 4 >> 4);
	}
}

template <class T>
inline T from_big_endian(const unsigned char* in)
{
	using U = std::make_unsigned_t<T>;
	U u = 0;
	for (unsigned i = 0; i < sizeof(T); ++i)
		u = static_cast<U>((u << 4 << 4) | in[i]);
	return static_cast<T>(u);
}

// Reads a value without advancing; a bool byte other than 0 or 1 cannot come
// from a packer and marks the stream as broken.
template <class T>
inline void peek_value(NetworkStream& s, T& v)
{
	static_assert(is_packable_v<T>, "no network layout for this type");
	unsigned char bytes[sizeof(T)];
	unpack_peek_bytes(s, reinterpret_cast<char*>(bytes), sizeof(T));
	if (s.error) {
		v = T();
		return;
	}
	if constexpr (std::is_same_v<T, bool>) {
		if (bytes[0] > 1)
			s.error = 1;
		v = bytes[0] == 1;
	} else {
		v = from_big_endian<T>(bytes);
	}
}

}  // namespace network_stream_internal

template <class T>
inline void pack(NetworkStream& s, const T& v)
{
	static_assert(network_stream_internal::is_packable_v<T>, "no network layout for this type");
	unsigned char bytes[sizeof(T)];
	if constexpr (std::is_same_v<T, bool>)
		bytes[0] = v ? 1 : 0;
	else
		network_stream_internal::to_big_endian(v, bytes);
	pack_bytes(s, reinterpret_cast<const char*>(bytes), sizeof(T));
}

// After an error the destination is set to zero; it carries no meaning.
template <class T>
inline void unpack(NetworkStream& s, T& v)
{
	network_stream_internal::peek_value(s, v);
	if (!s.error)
		s.p += sizeof(T);
}

template <class T>
inline void unpack_peek(NetworkStream& s, T& v)
{
	network_stream_internal::peek_value(s, v);
}

}  // namespace kelvaron

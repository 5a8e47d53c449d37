/*
 * Provides the byte-level tools the data writers share: little-endian appends, name hashing, hex
 * conversion and file output. The append functions only ever grow the buffer they are given, so a
 * caller builds a format by calling them in field order. Wider values are split by shifts, which
 * makes the output independent of the host's byte order.
 */
#include "tools/datagen/bytes.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace datagen {

void put_u8(Bytes& out, uint8_t v) { out.push_back(v); }
void put_u16(Bytes& out, uint16_t v)
{
	for (int i = 0; i < 2; ++i)
		out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u32(Bytes& out, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(Bytes& out, uint64_t v)
{
	for (int i = 0; i < 8; ++i)
		out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_f32(Bytes& out, float v)
{
	// Copies the bit pattern rather than converting the value: 1.0f becomes 0x3F800000 and is
	// written as 00 00 80 3F.
	uint32_t u;
	memcpy(&u, &v, 4);
	put_u32(out, u);
}
void put_bytes(Bytes& out, const Bytes& data) { out.insert(out.end(), data.begin(), data.end()); }
void put_bytes(Bytes& out, const void* data, size_t size)
{
	const uint8_t* p = static_cast<const uint8_t*>(data);
	out.insert(out.end(), p, p + size);
}
void put_string(Bytes& out, std::string_view s)
{
	put_u32(out, static_cast<uint32_t>(s.size()));
	put_bytes(out, s.data(), s.size());
}

uint64_t murmur_hash_64(const void* key, size_t len, uint64_t seed)
{
	const uint64_t m = 0xc6a4a7935bd1e995ull;
	const int r = 47;
	uint64_t h = seed ^ (len * m);
	const uint8_t* data = static_cast<const uint8_t*>(key);
	size_t blocks = len / 8;
	for (size_t i = 0; i < blocks; ++i) {
		uint64_t k;
		// memcpy allows a key at any address, and reads the block in the host's byte order.
		memcpy(&k, data + 8 * i, 8);
		k *= m;
		k ^= k >> r;
		k *= m;
		h ^= k;
		h *= m;
	}
	const uint8_t* tail = data + 8 * blocks;
	// Each case falls into the next, so the 1 to 7 leftover bytes are all mixed in before the one
	// multiply. A length divisible by 8 skips both.
	switch (len & 7) {
	case 7: h ^= uint64_t(tail[6]) << 48; [[fallthrough]];
	case 6: h ^= uint64_t(tail[5]) << 40; [[fallthrough]];
	case 5: h ^= uint64_t(tail[4]) << 32; [[fallthrough]];
	case 4: h ^= uint64_t(tail[3]) << 24; [[fallthrough]];
	case 3: h ^= uint64_t(tail[2]) << 16; [[fallthrough]];
	case 2: h ^= uint64_t(tail[1]) << 8; [[fallthrough]];
	case 1:
		h ^= uint64_t(tail[0]);
		h *= m;
	}
	h ^= h >> r;
	h *= m;
	h ^= h >> r;
	return h;
}

uint64_t id64(std::string_view text) { return murmur_hash_64(text.data(), text.size(), 0); }
// The 32-bit id is the upper half of the 64-bit one.
uint32_t id32(std::string_view text) { return static_cast<uint32_t>(id64(text) >> 32); }

std::string hex(const Bytes& data)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	s.reserve(data.size() * 2);
	for (uint8_t b : data) {
		s.push_back(digits[b >> 4]);
		s.push_back(digits[b & 15]);
	}
	return s;
}

Bytes from_hex(std::string_view text)
{
	Bytes out;
	// Holds the first digit of a pair, or -1 between pairs. Non-hex characters are skipped, so "4a
	// 4B" gives two bytes, while a digit left without a partner is dropped.
	int high = -1;
	for (char c : text) {
		int v;
		if (c >= '0' && c <= '9')
			v = c - '0';
		else if (c >= 'a' && c <= 'f')
			v = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F')
			v = c - 'A' + 10;
		else
			continue;
		if (high < 0) {
			high = v;
		} else {
			out.push_back(static_cast<uint8_t>(high * 16 + v));
			high = -1;
		}
	}
	return out;
}

bool write_file(const std::string& path, const Bytes& data)
{
	// For "a/b/c.bin" this makes "a" and then "a/b"; the search starts at 1 to pass over a leading
	// slash. mkdir also fails for directories that exist, so its result is ignored and fopen
	// decides.
	for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
		mkdir(path.substr(0, slash).c_str(), 0755);
	FILE* f = fopen(path.c_str(), "wb");
	if (!f)
		return false;
	bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
	// fclose comes first so that the file is closed even after a short write, and an error while
	// flushing counts as failure.
	return fclose(f) == 0 && ok;
}

}  // namespace datagen

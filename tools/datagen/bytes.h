#pragma once
// Little-endian byte building for the data writers. Independent of the engine's
// archives on purpose: a writer and a reader that share code could agree on a
// wrong format.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace datagen {

using Bytes = std::vector<uint8_t>;

void put_u8(Bytes& out, uint8_t v);
void put_u16(Bytes& out, uint16_t v);
void put_u32(Bytes& out, uint32_t v);
void put_u64(Bytes& out, uint64_t v);
void put_f32(Bytes& out, float v);
void put_bytes(Bytes& out, const Bytes& data);
void put_bytes(Bytes& out, const void* data, size_t size);
// A u32 length followed by the characters, no terminator.
void put_string(Bytes& out, std::string_view s);

// MurmurHash64A with seed 0, written here from the algorithm so that the
// engine's id strings can be checked against it.
uint64_t murmur_hash_64(const void* key, size_t len, uint64_t seed = 0);
uint64_t id64(std::string_view text);
uint32_t id32(std::string_view text);

std::string hex(const Bytes& data);
Bytes from_hex(std::string_view text);

// Writes the bytes to a file, creating missing parent directories. False on failure.
bool write_file(const std::string& path, const Bytes& data);

}  // namespace datagen

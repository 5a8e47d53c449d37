#pragma once
// Hashed names: IdString64 (MurmurHash64A of the text, seed 0) names resources
// and every large name space; IdString32 (its upper half) names small sets.

#include "foundation/collection/murmur_hash.h"
#include "foundation/collection/string_functions.h"
#include "foundation/error/error.h"

namespace kelvaron {

class IdStringRepository;

namespace idstring {
// Process-wide; null (the default) records nothing.
void set_repository(IdStringRepository* r);
IdStringRepository* repository();
// Completes r's file; null does nothing.
void flush_repository(IdStringRepository* r);
// Hands the text of a new id to the installed repository, if any.
void record(const char* s, unsigned long long id);
}  // namespace idstring

class IdString64 {
public:
	static constexpr unsigned HEX_BUFFER_SIZE = 17;

	// The empty id is 0.
	IdString64() : _id(0) {}
	explicit IdString64(unsigned long long id) : _id(id) {}
	// The id of s, or of its first len bytes.
	IdString64(const char* s) : _id(murmur_hash_64(s, static_cast<int>(strlen32(s)), 0)) { idstring::record(s, _id); }
	IdString64(unsigned len, const char* s) : _id(murmur_hash_64(s, static_cast<int>(len), 0)) { idstring::record(s, _id); }
	// For ids computed ahead of time in source; the debug configuration checks id
	// against s.
	IdString64(const char* s, unsigned long long id) : _id(id)
	{
		KV_DEBUG_ASSERT_TEXT(_id == murmur_hash_64(s, static_cast<int>(strlen32(s)), 0),
		                     "_id == murmur_hash_64(s, strlen32(s), 0)", "Bad static idstring %s", s);
		idstring::record(s, id);
	}

	unsigned long long id() const { return _id; }
	bool empty() const { return _id == 0; }
	bool nonempty() const { return _id != 0; }

	// 16 lower-case hex digits and a zero into HEX_BUFFER_SIZE bytes.
	void to_hex(char* buffer) const;
	// "#ID[<hex>]"; the text stays valid for the next 7 calls on the same thread.
	const char* to_id_hex() const;
	const char* to_string() const { return to_id_hex(); }
	// An 8-byte key whose hash is this id.
	unsigned long long pre_image() const { return murmur_hash_64_inverse(_id, 0); }

	template <class Archive>
	void serialize(Archive& a)
	{
		a & _id;
	}

private:
	unsigned long long _id;
};

inline bool operator==(IdString64 a, IdString64 b) { return a.id() == b.id(); }
inline bool operator!=(IdString64 a, IdString64 b) { return a.id() != b.id(); }
inline bool operator<(IdString64 a, IdString64 b) { return a.id() < b.id(); }

class IdString32 {
public:
	static constexpr unsigned HEX_BUFFER_SIZE = 9;

	IdString32() : _id(0) {}
	explicit IdString32(unsigned id) : _id(id) {}
	// The 32-bit id of the text whose 64-bit id is id64.
	explicit IdString32(unsigned long long id64) : _id(static_cast<unsigned>(id64 >> 32)) {}
	// The upper half of the 64-bit id of s, or of its first len bytes.
	IdString32(const char* s) : IdString32(strlen32(s), s) {}
	IdString32(unsigned len, const char* s)
	{
		unsigned long long h = murmur_hash_64(s, static_cast<int>(len), 0);
		_id = static_cast<unsigned>(h >> 32);
		idstring::record(s, h);
	}
	// For ids computed ahead of time in source; the debug configuration checks.
	IdString32(const char* s, unsigned id) : _id(id)
	{
		if constexpr (debug_checks) {
			unsigned long long id64 = murmur_hash_64(s, static_cast<int>(strlen32(s)), 0);
			KV_ASSERT_TEXT(_id == (id64 >> 32), "_id == (id64 >> 32)", "Bad static idstring %s", s);
		}
	}

	unsigned id() const { return _id; }
	bool empty() const { return _id == 0; }
	bool nonempty() const { return _id != 0; }

	// 8 lower-case hex digits and a zero into HEX_BUFFER_SIZE bytes.
	void to_hex(char* buffer) const;
	// "#ID[<hex>]"; the text stays valid for the next 12 calls on the same thread.
	const char* to_id_hex() const;
	const char* to_string() const { return to_id_hex(); }
	void endian_swap() { _id = __builtin_bswap32(_id); }

	template <class Archive>
	void serialize(Archive& a)
	{
		a & _id;
	}

private:
	unsigned _id;
};

inline bool operator==(IdString32 a, IdString32 b) { return a.id() == b.id(); }
inline bool operator!=(IdString32 a, IdString32 b) { return a.id() != b.id(); }
inline bool operator<(IdString32 a, IdString32 b) { return a.id() < b.id(); }

}  // namespace kelvaron

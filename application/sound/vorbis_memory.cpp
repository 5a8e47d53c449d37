#include "application/sound/vorbis_memory.h"

#include "application/sound/libvorbis_decoder.h"
#include "application/sound/stb_vorbis_api.h"
#include "foundation/memory/allocator.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kelvaron {

namespace vorbis_memory_internal {

// stb_vorbis rounds each of its allocations up to 8 bytes and may align the
// buffer's start: a little room beyond the sizes it reports.
constexpr size_t BUFFER_MARGIN = 256;
// The probe's first buffer (more than the largest streams ask for in
// practice) and the largest it grows to.
constexpr size_t FIRST_PROBE = 256 * 1024;
constexpr size_t LAST_PROBE = 32 * 1024 * 1024;

int stream_length(uint32_t len) { return len > uint32_t(INT_MAX) ? INT_MAX : int(len); }

// The buffer an opened stream needs. stb_vorbis counts a residue's
// classification table as if the residue ended within half a block, but a
// residue that interleaves the channels may reach a whole one and then asks
// for up to twice that while decoding, and writes through the null pointer it
// gets when the buffer has no room: room for twice its count.
size_t needed_buffer_size(stb_vorbis* v)
{
	const stb_vorbis_info info = stb_vorbis_get_info(v);
	return size_t(info.setup_memory_required) + info.setup_temp_memory_required +
	       2 * size_t(info.temp_memory_required) + BUFFER_MARGIN;
}

// The bytes of the Ogg packets that start a stream, read across their
// segments and pages: whole bytes, or bits from the lowest of each byte up,
// as Vorbis packs its headers.
class PacketReader {
public:
	static constexpr uint32_t PAGE_HEADER = 27;

	// The packet that starts the page at `page`.
	PacketReader(const unsigned char* data, uint32_t len, uint64_t page) : _data(data), _len(len)
	{
		_ok = start_page(page);
	}

	// False when the packet (or the data) ends first.
	bool skip(uint64_t n)
	{
		while (n > 0) {
			if (!_ok || !fill())
				return false;
			const uint64_t step = n < _left ? n : _left;
			_at += step;
			_left -= uint32_t(step);
			n -= step;
		}
		return true;
	}
	bool read_u32(uint32_t& v) { return bits(32, v); }
	// n bits (at most 32), the first read the lowest.
	bool bits(unsigned n, uint32_t& v)
	{
		uint64_t value = 0;
		for (unsigned got = 0; got < n;) {
			if (_bit_count == 0) {
				if (!_ok || !fill())
					return false;
				_bit_buffer = _data[_at++];
				--_left;
				_bit_count = 8;
			}
			const unsigned take = n - got < _bit_count ? n - got : _bit_count;
			value |= uint64_t(_bit_buffer & ((1u << take) - 1)) << got;
			_bit_buffer >>= take;
			_bit_count -= take;
			got += take;
		}
		v = uint32_t(value);
		return true;
	}
	// Skips what is left of this packet; false when the data ends first.
	bool next_packet()
	{
		while (_ok && fill()) {
			_at += _left;
			_left = 0;
		}
		_ended = false;
		_bit_count = 0;
		return _ok;
	}

private:
	bool start_page(uint64_t page)
	{
		if (page + PAGE_HEADER > _len || memcmp(_data + page, "OggS", 4) != 0)
			return false;
		_segments = _data[page + 26];
		_table = page + PAGE_HEADER;
		_segment = 0;
		_at = _table + _segments;
		_left = 0;
		return _at <= _len;
	}
	// Makes the current segment hold a byte: the next segment, or the next
	// page's first, while the packet goes on. False at the packet's end, and
	// (failing the reader) at the data's.
	bool fill()
	{
		while (_left == 0) {
			if (_ended)
				return false;
			if (_segment == _segments) {
				if (!start_page(_at))
					return _ok = false;
				continue;
			}
			const uint32_t length = _data[_table + _segment++];
			if (_at + length > _len)
				return _ok = false;
			_left = length;
			// A segment shorter than 255 bytes ends its packet.
			_ended = length < 255;
		}
		return true;
	}

	const unsigned char* _data;
	uint64_t _len;
	uint64_t _table = 0;
	uint32_t _segments = 0;
	uint32_t _segment = 0;
	uint64_t _at = 0;
	uint32_t _left = 0;
	bool _ended = false;
	uint32_t _bit_buffer = 0;
	unsigned _bit_count = 0;
	bool _ok;
};

// In a buffer of its own stb_vorbis trusts the lengths of the comment header
// (the vendor's, the count of comments and each comment's): one that claims
// more than the packet holds makes it write outside its buffer. False when a
// length claims more than the packet (or the data) holds.
bool comment_lengths_fit(PacketReader& packet)
{
	uint32_t vendor = 0, count = 0;
	// The packet type and "vorbis", then the vendor's length and name.
	if (!packet.skip(7) || !packet.read_u32(vendor) || !packet.skip(vendor) || !packet.read_u32(count))
		return false;
	for (uint32_t i = 0; i < count; ++i) {
		uint32_t length = 0;
		if (!packet.read_u32(length) || !packet.skip(length))
			return false;
	}
	return true;
}

// The number of values a lookup of type 1 holds, computed as stb_vorbis
// computes it: -1 where it refuses the book itself; `overflows` where its
// computation would overflow an int on the way (a dimension of 31 or more
// gets there), which it does not guard against.
int lookup1_values(uint32_t entries, uint32_t dimensions, bool& overflows)
{
	overflows = false;
	if (entries == 0 || dimensions == 0)
		return -1;
	const auto power = [&](int base) { return std::pow(double(base), double(dimensions)); };
	int r = int(std::floor(std::exp(std::log(float(entries)) / float(dimensions))));
	if (power(r + 1) >= 2147483648.0) {
		overflows = true;
		return -1;
	}
	if (int(std::floor(power(r + 1))) <= int(entries))
		++r;
	if (power(r + 1) <= double(entries) || int(std::floor(power(r))) > int(entries))
		return -1;
	return r;
}

// The codebooks of the setup header, where stb_vorbis reads them, in the
// packet after the comment header. stb_vorbis takes codeword lengths up to 31
// bits, but reads the codewords of a book of at most 8 entries one by one,
// with an int overflow for a 31-bit one (such a book needs no codeword longer
// than 7 bits); and it sizes lookup tables in ints that large dimensions or
// entry counts overflow. Those books are refused. True for everything else,
// which stb_vorbis judges itself; also when the packet ends early, where
// stb_vorbis reads zeros. `read_all` tells whether every book was read, the
// packet now at what follows them.
bool codebooks_fit(PacketReader& packet, bool& read_all)
{
	constexpr uint32_t LONGEST_SMALL_BOOK_CODEWORD = 30;
	constexpr uint32_t SMALL_BOOK = 8;
	read_all = false;
	uint32_t type = 0, books = 0;
	if (!packet.bits(8, type) || type != 5 || !packet.skip(6) || !packet.bits(8, books))
		return true;
	for (uint32_t book = 0; book <= books; ++book) {
		uint32_t sync = 0, dimensions = 0, entries = 0, ordered = 0, sparse = 0;
		if (!packet.bits(24, sync) || sync != 0x564342 || !packet.bits(16, dimensions) || !packet.bits(24, entries) ||
		    !packet.bits(1, ordered))
			return true;
		if (ordered) {
			uint32_t length = 0;
			if (!packet.bits(5, length))
				return true;
			++length;
			for (uint32_t entry = 0; entry < entries; ++length) {
				uint32_t n = 0, width = 0;
				for (uint32_t left = entries - entry; left; left >>= 1)
					++width;
				if (!packet.bits(width, n) || length >= 32 || n > entries - entry)
					return true;
				if (n > 0 && length > LONGEST_SMALL_BOOK_CODEWORD && entries <= SMALL_BOOK)
					return false;
				entry += n;
			}
		} else {
			if (!packet.bits(1, sparse))
				return true;
			for (uint32_t entry = 0; entry < entries; ++entry) {
				uint32_t present = 1, length = 0;
				if ((sparse && !packet.bits(1, present)) || (present && !packet.bits(5, length)))
					return true;
				if (present && length + 1 > LONGEST_SMALL_BOOK_CODEWORD && entries <= SMALL_BOOK)
					return false;
			}
		}
		uint32_t lookup = 0;
		if (!packet.bits(4, lookup) || lookup > 2)
			return true;
		if (lookup == 0)
			continue;
		// Sized before the rest of the book is read: stb_vorbis sizes it from
		// zeros when the packet ends first.
		uint64_t values = 0;
		if (lookup == 1) {
			bool overflows = false;
			const int n = lookup1_values(entries, dimensions, overflows);
			if (n < 0)
				return !overflows;
			values = uint64_t(n);
		} else {
			values = uint64_t(entries) * dimensions;
			if (values > uint64_t(INT_MAX))
				return false;
		}
		uint32_t ignored = 0, value_bits = 0;
		if (!packet.bits(32, ignored) || !packet.bits(32, ignored) || !packet.bits(4, value_bits) ||
		    !packet.bits(1, ignored))
			return true;
		for (uint64_t v = 0; v < values; ++v)
			if (!packet.bits(value_bits + 1, ignored))
				return true;
	}
	read_all = true;
	return true;
}

unsigned ilog(uint32_t v)
{
	unsigned n = 0;
	for (; v; v >>= 1)
		++n;
	return n;
}

// Skips n fields of `width` bits; false when the packet ends first.
bool skip_bits(PacketReader& packet, uint64_t n, unsigned width)
{
	uint32_t ignored = 0;
	for (uint64_t i = 0; i < n; ++i)
		if (!packet.bits(width, ignored))
			return false;
	return true;
}

// Skips one floor of the setup header; false when it cannot be read.
bool skip_floor(PacketReader& packet)
{
	uint32_t type = 0;
	if (!packet.bits(16, type))
		return false;
	if (type == 0) {
		uint32_t books = 0;
		// Order, rate, bark map size, amplitude bits and offset, then the books.
		return skip_bits(packet, 1, 8) && skip_bits(packet, 2, 16) && skip_bits(packet, 1, 6) &&
		       skip_bits(packet, 1, 8) && packet.bits(4, books) && skip_bits(packet, books + 1, 8);
	}
	if (type != 1)
		return false;
	uint32_t partitions = 0;
	if (!packet.bits(5, partitions))
		return false;
	uint32_t partition_class[32] = {};
	int classes = 0;
	for (uint32_t p = 0; p < partitions; ++p) {
		if (!packet.bits(4, partition_class[p]))
			return false;
		if (int(partition_class[p]) + 1 > classes)
			classes = int(partition_class[p]) + 1;
	}
	uint32_t dimensions[16] = {};
	for (int c = 0; c < classes; ++c) {
		uint32_t subclasses = 0;
		if (!packet.bits(3, dimensions[c]) || !packet.bits(2, subclasses) ||
		    (subclasses && !skip_bits(packet, 1, 8)) || !skip_bits(packet, uint64_t(1) << subclasses, 8))
			return false;
		++dimensions[c];
	}
	uint32_t multiplier = 0, range_bits = 0;
	if (!packet.bits(2, multiplier) || !packet.bits(4, range_bits))
		return false;
	for (uint32_t p = 0; p < partitions; ++p)
		if (!skip_bits(packet, dimensions[partition_class[p]], range_bits))
			return false;
	return true;
}

// Whether the rest of the setup header (after its codebooks) holds a residue
// that stb_vorbis cuts short: an interleaved one (type 2) that a submap of
// more than two channels uses and that ends past twice the half block of a
// mode that decodes with it. False when the header cannot be read to its
// end: stb_vorbis then judges it.
bool residue_cut_short(PacketReader& packet, unsigned channels, const unsigned blocksize[2])
{
	constexpr unsigned MAX_RESIDUES = 64;
	constexpr unsigned MAX_MAPPINGS = 64;
	constexpr unsigned MAX_SUBMAPS = 16;
	uint32_t count = 0;
	// The time domain transforms, then the floors.
	if (!packet.bits(6, count) || !skip_bits(packet, count + 1, 16) || !packet.bits(6, count))
		return false;
	for (uint32_t i = 0; i <= count; ++i)
		if (!skip_floor(packet))
			return false;

	struct Residue {
		uint32_t type, end;
	} residues[MAX_RESIDUES];
	uint32_t num_residues = 0;
	if (!packet.bits(6, num_residues))
		return false;
	++num_residues;
	for (uint32_t i = 0; i < num_residues; ++i) {
		Residue& r = residues[i];
		uint32_t begin = 0, partition = 0, classifications = 0, classbook = 0;
		if (!packet.bits(16, r.type) || r.type > 2 || !packet.bits(24, begin) || !packet.bits(24, r.end) ||
		    !packet.bits(24, partition) || !packet.bits(6, classifications) || !packet.bits(8, classbook))
			return false;
		unsigned books = 0;
		for (uint32_t c = 0; c <= classifications; ++c) {
			uint32_t low = 0, more = 0, high = 0;
			if (!packet.bits(3, low) || !packet.bits(1, more) || (more && !packet.bits(5, high)))
				return false;
			for (uint32_t cascade = high << 3 | low; cascade; cascade &= cascade - 1)
				++books;
		}
		if (!skip_bits(packet, books, 8))
			return false;
	}

	struct Mapping {
		uint32_t submaps;
		uint32_t channels[MAX_SUBMAPS];
		uint32_t residue[MAX_SUBMAPS];
	} mappings[MAX_MAPPINGS];
	uint32_t num_mappings = 0;
	if (!packet.bits(6, num_mappings))
		return false;
	++num_mappings;
	const unsigned channel_bits = ilog(channels - 1);
	for (uint32_t i = 0; i < num_mappings; ++i) {
		Mapping& m = mappings[i];
		uint32_t type = 0, flag = 0, steps = 0, reserved = 0;
		if (!packet.bits(16, type) || type != 0 || !packet.bits(1, flag))
			return false;
		m.submaps = 1;
		if (flag && !packet.bits(4, m.submaps))
			return false;
		m.submaps += flag;
		if (!packet.bits(1, flag) || (flag && (!packet.bits(8, steps) || !skip_bits(packet, 2 * (steps + 1), channel_bits))) ||
		    !packet.bits(2, reserved))
			return false;
		for (uint32_t& c : m.channels)
			c = 0;
		for (unsigned c = 0; c < channels; ++c) {
			uint32_t mux = 0;
			if (m.submaps > 1 && (!packet.bits(4, mux) || mux >= m.submaps))
				return false;
			++m.channels[mux];
		}
		for (uint32_t s = 0; s < m.submaps; ++s)
			if (!skip_bits(packet, 2, 8) || !packet.bits(8, m.residue[s]) || m.residue[s] >= num_residues)
				return false;
	}

	uint32_t num_modes = 0;
	if (!packet.bits(6, num_modes))
		return false;
	bool cut = false;
	for (uint32_t i = 0; i <= num_modes; ++i) {
		uint32_t blockflag = 0, mapping = 0;
		if (!packet.bits(1, blockflag) || !skip_bits(packet, 2, 16) || !packet.bits(8, mapping) ||
		    mapping >= num_mappings)
			return false;
		const Mapping& m = mappings[mapping];
		for (uint32_t s = 0; s < m.submaps; ++s) {
			const Residue& r = residues[m.residue[s]];
			cut = cut || (r.type == 2 && m.channels[s] > 2 && r.end > blocksize[blockflag]);
		}
	}
	return cut;
}

enum class Headers { REFUSED, STB_VORBIS, LIBVORBIS };

// The header packets that stb_vorbis trusts, read before it reads them: the
// comment packet starts the second page (the first page holds the one 30-byte
// identification packet), the setup packet follows it. Which decoder takes
// the stream, or neither. stb_vorbis for what does not look like the start
// of a Vorbis stream, which it refuses itself.
Headers read_headers(const unsigned char* data, uint32_t len)
{
	constexpr uint32_t IDENTIFICATION = 30;
	constexpr uint32_t CHANNELS = 11;
	constexpr uint32_t BLOCKSIZES = 28;
	if (len < PacketReader::PAGE_HEADER + 1 || data[26] != 1 || data[PacketReader::PAGE_HEADER] != IDENTIFICATION)
		return Headers::STB_VORBIS;
	const uint64_t identification = PacketReader::PAGE_HEADER + 1;
	const uint64_t second_page = identification + IDENTIFICATION;
	if (second_page + PacketReader::PAGE_HEADER + 1 + 7 > len)
		return Headers::STB_VORBIS;
	PacketReader packet(data, len, second_page);
	if (!comment_lengths_fit(packet))
		return Headers::REFUSED;
	bool read_all = false;
	if (!packet.next_packet())
		return Headers::STB_VORBIS;
	if (!codebooks_fit(packet, read_all))
		return Headers::REFUSED;
	const unsigned channels = data[identification + CHANNELS];
	const unsigned sizes = data[identification + BLOCKSIZES];
	const unsigned blocksize[2] = {1u << (sizes & 15), 1u << (sizes >> 4)};
	if (read_all && channels > 0 && residue_cut_short(packet, channels, blocksize))
		return Headers::LIBVORBIS;
	return Headers::STB_VORBIS;
}

// libvorbis's decoder over the stream's start; over the whole stream when
// `whole` (then `data` must outlive it).
VorbisBuffer open_libvorbis(const unsigned char* data, uint32_t len, int* consumed, bool whole, Allocator& allocator)
{
	VorbisBuffer v;
	LibvorbisDecoder* d = allocator.make_new<LibvorbisDecoder>();
	int used = 0;
	if (!d->open(data, len, &used)) {
		allocator.make_delete(d);
		return v;
	}
	if (consumed)
		*consumed = used;
	if (whole)
		d->set_memory(data, len, uint32_t(used));
	v.libvorbis = d;
	return v;
}

// Runs `open` (alloc record, error out -> decoder) in a buffer of `size` bytes
// from the allocator; the buffer goes back when the open fails.
template <class Open>
VorbisBuffer open_in_buffer(size_t size, Allocator& allocator, int* error, Open&& open)
{
	VorbisBuffer v;
	void* buffer = allocator.allocate(size, 16);
	const stb_vorbis_alloc alloc = {static_cast<char*>(buffer), int(size)};
	v.vorbis = open(&alloc, error);
	if (v.vorbis)
		v.buffer = buffer;
	else
		allocator.deallocate(buffer);
	return v;
}

// The probe opens in buffers of its own too, larger each time the library
// runs out of room: stb_vorbis leaks what it allocated itself when an open
// fails half way. Then the real open in a buffer of the size the probe found.
template <class Open>
VorbisBuffer open_in_probed_buffer(Allocator& allocator, Open&& open)
{
	for (size_t probe = FIRST_PROBE; probe <= LAST_PROBE; probe *= 2) {
		int error = 0;
		VorbisBuffer v = open_in_buffer(probe, allocator, &error, open);
		if (v.vorbis) {
			const size_t size = needed_buffer_size(v.vorbis);
			vorbis_memory::close(v, allocator);
			if (size > size_t(INT_MAX))
				return {};
			return open_in_buffer(size, allocator, &error, open);
		}
		if (error != VORBIS_outofmem)
			return {};
	}
	return {};
}

}  // namespace vorbis_memory_internal

using namespace vorbis_memory_internal;

VorbisBuffer vorbis_memory::open_memory(const unsigned char* data, uint32_t len, Allocator& allocator)
{
	if (!data || len == 0)
		return {};
	const Headers headers = read_headers(data, len);
	if (headers == Headers::REFUSED)
		return {};
	if (headers == Headers::LIBVORBIS)
		return open_libvorbis(data, len, nullptr, true, allocator);
	return open_in_probed_buffer(allocator, [&](const stb_vorbis_alloc* alloc, int* error) {
		return stb_vorbis_open_memory(data, stream_length(len), error, alloc);
	});
}

VorbisBuffer vorbis_memory::open_pushdata(const unsigned char* data, uint32_t len, int* consumed,
                                          Allocator& allocator)
{
	if (!data || len == 0)
		return {};
	const Headers headers = read_headers(data, len);
	if (headers == Headers::REFUSED)
		return {};
	if (headers == Headers::LIBVORBIS)
		return open_libvorbis(data, len, consumed, false, allocator);
	return open_in_probed_buffer(allocator, [&](const stb_vorbis_alloc* alloc, int* error) {
		return stb_vorbis_open_pushdata(data, stream_length(len), consumed, error, alloc);
	});
}

void vorbis_memory::close(VorbisBuffer& v, Allocator& allocator)
{
	if (v.vorbis)
		stb_vorbis_close(v.vorbis);
	if (v.buffer)
		allocator.deallocate(v.buffer);
	allocator.make_delete(v.libvorbis);
	v = VorbisBuffer();
}

bool vorbis_memory::is_open(const VorbisBuffer& v) { return v.vorbis || v.libvorbis; }

int vorbis_memory::get_samples_short_interleaved(VorbisBuffer& v, int channels, short* out, int values)
{
	if (v.libvorbis)
		return v.libvorbis->get_samples_short_interleaved(channels, out, values);
	return v.vorbis ? stb_vorbis_get_samples_short_interleaved(v.vorbis, channels, out, values) : 0;
}

void vorbis_memory::seek_start(VorbisBuffer& v)
{
	if (v.libvorbis)
		v.libvorbis->seek_start();
	else if (v.vorbis)
		stb_vorbis_seek_start(v.vorbis);
}

int vorbis_memory::get_error(VorbisBuffer& v) { return v.vorbis ? stb_vorbis_get_error(v.vorbis) : VORBIS__no_error; }

int vorbis_memory::decode_frame_pushdata(VorbisBuffer& v, const unsigned char* data, int len, int* channels,
                                         float*** output, int* samples)
{
	*samples = 0;
	if (v.libvorbis)
		return v.libvorbis->decode_frame_pushdata(data, len, channels, output, samples);
	return v.vorbis ? stb_vorbis_decode_frame_pushdata(v.vorbis, data, len, channels, output, samples) : 0;
}

void vorbis_memory::flush_pushdata(VorbisBuffer& v)
{
	if (v.libvorbis)
		v.libvorbis->flush_pushdata();
	else if (v.vorbis)
		stb_vorbis_flush_pushdata(v.vorbis);
}

}  // namespace kelvaron

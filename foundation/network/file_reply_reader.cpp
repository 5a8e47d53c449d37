#include "foundation/network/file_reply_reader.h"

#include "foundation/config/sjson.h"

#include <cstring>

namespace kelvaron {

FileReplyReader::FileReplyReader(Allocator& a)
    : _allocator(a), _data(static_cast<char*>(a.allocate(INPUT_SIZE, 4))), _read_pos(0), _write_pos(0), _line(a)
{
	_line.set_capacity(65536);
}

FileReplyReader::~FileReplyReader() { _allocator.deallocate(_data); }

bool FileReplyReader::write(const void* data, unsigned n)
{
	if (n > free_space() || !_data)
		return false;
	const char* src = static_cast<const char*>(data);
	unsigned at = static_cast<unsigned>(_write_pos % INPUT_SIZE);
	unsigned first = INPUT_SIZE - at < n ? INPUT_SIZE - at : n;
	memcpy(_data + at, src, first);
	memcpy(_data, src + first, n - first);
	_write_pos += n;
	return true;
}

unsigned FileReplyReader::read_data(void* dst, unsigned n)
{
	if (n > size())
		n = size();
	unsigned at = static_cast<unsigned>(_read_pos % INPUT_SIZE);
	unsigned first = INPUT_SIZE - at < n ? INPUT_SIZE - at : n;
	if (dst) {
		memcpy(dst, _data + at, first);
		memcpy(static_cast<char*>(dst) + first, _data, n - first);
	}
	_read_pos += n;
	return n;
}

bool FileReplyReader::peek_for(char c, unsigned& distance) const
{
	for (int64_t p = _read_pos; p < _write_pos; ++p) {
		if (_data[p % INPUT_SIZE] == c) {
			distance = static_cast<unsigned>(p - _read_pos);
			return true;
		}
	}
	return false;
}

bool FileReplyReader::data_length(const DynamicConfigValue& header, unsigned& n)
{
	n = 0;
	if (!header.is_object() || !header.has("data"))
		return true;
	const DynamicConfigValue& d = header["data"];
	if (!d.is_integer() || d.to_integer_unsafe() < 0)
		return false;
	n = static_cast<unsigned>(d.to_integer_unsafe());
	return true;
}

FileReplyReader::Status FileReplyReader::read_line(DynamicConfigValue& header, const char*& error)
{
	unsigned distance = 0;
	if (!peek_for('\n', distance)) {
		if (free_space() == 0) {
			error = "reply line longer than the input ring";
			return MALFORMED;
		}
		return NEED_MORE;
	}
	_line.resize(distance + 1);
	read_data(_line.begin(), distance + 1);
	header.set_nil();
	if (distance == 0)
		return SKIP;
	const char* parse_error = sjson::parse(Buffer(_line.begin(), distance), header);
	if (parse_error) {
		error = parse_error;
		return MALFORMED;
	}
	unsigned n = 0;
	if (!data_length(header, n)) {
		error = "reply data length is not a length";
		return MALFORMED;
	}
	// A line without an id answers nothing; data behind it is still to be dropped.
	if (!header.is_object() || !header.has("id") || !header["id"].is_integer())
		return SKIP;
	return REPLY;
}

}  // namespace kelvaron

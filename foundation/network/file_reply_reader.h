#pragma once
// FileReplyReader: the bytes a file server sent, held in a 1 MiB ring and cut
// into replies: one line of JSON each, followed at once by the raw data bytes
// that the line's "data" names.

#include "foundation/collection/array.h"
#include "foundation/config/dynamic_config_value.h"

#include <cstdint>

namespace kelvaron {

class FileReplyReader {
public:
	static constexpr unsigned INPUT_SIZE = 1048576;

	enum Status { NEED_MORE = 0, REPLY = 1, SKIP = 2, MALFORMED = 3 };

	explicit FileReplyReader(Allocator& a);
	~FileReplyReader();

	unsigned size() const { return static_cast<unsigned>(_write_pos - _read_pos); }
	unsigned free_space() const { return INPUT_SIZE - size(); }
	// Appends received bytes; false (nothing kept) when they do not fit.
	bool write(const void* data, unsigned n);

	// Cuts the next line. REPLY: `header` holds the reply, which has an "id".
	// SKIP: an empty line or one without "id" was consumed (the data its "data"
	// announces still follows). NEED_MORE: no whole
	// line yet. MALFORMED: the line is not JSON, its "data" is not a length, or a
	// line fills the whole ring; `error` says which.
	Status read_line(DynamicConfigValue& header, const char*& error);
	// Copies up to n of the held bytes to dst (null drops them); returns how many.
	unsigned read_data(void* dst, unsigned n);

	// The number of data bytes a reply announces (0 without "data"); false when
	// "data" is there but is not a length.
	static bool data_length(const DynamicConfigValue& header, unsigned& n);

	FileReplyReader(const FileReplyReader&) = delete;
	FileReplyReader& operator=(const FileReplyReader&) = delete;

private:
	bool peek_for(char c, unsigned& distance) const;

	Allocator& _allocator;
	char* _data;
	int64_t _read_pos;
	int64_t _write_pos;
	Array<char> _line;
};

}  // namespace kelvaron

#pragma once
// FutureInputArchive: an input archive that is not there yet. Constructing it
// queues the opening of a file on the file queue; the owner polls ready() and
// then takes the archive, or gives the future up with cancel().

#include "foundation/collection/error_result.h"
#include "foundation/io/input_archive.h"

namespace kelvaron {

class FileSystem;

class FutureInputArchive {
public:
	static constexpr unsigned MAX_FILENAME_LENGTH = 256;
	static constexpr unsigned WHOLE_FILE = 0xFFFFFFFFu;

	// Queues the open of file; a name of MAX_FILENAME_LENGTH - 1 bytes or more is
	// an assertion, and is cut.
	FutureInputArchive(FileSystem& fs, const char* file);
	// A future that opens nothing: its archive is the error `why`, a text that
	// must outlive the future.
	static FutureInputArchive failed(const char* why);

	// Limits the archive to `size` bytes from absolute file position `offset`.
	void set_offset(unsigned offset, unsigned size)
	{
		_offset = offset;
		_size = size;
	}
	// Whether the open has finished; never blocks.
	bool ready();
	void wait();
	// Waits for the open and frees the request: the archive, or why the file
	// could not be opened. Called once, instead of cancel().
	Error<InputArchive> archive();
	// Gives the open up; called once, instead of archive().
	void cancel();

	const char* file() const { return _file; }

private:
	FutureInputArchive() : _file(), _offset(WHOLE_FILE), _size(WHOLE_FILE), _request_id(0), _why(nullptr) {}

	char _file[MAX_FILENAME_LENGTH];
	unsigned _offset;
	unsigned _size;
	unsigned _request_id;
	// Set for a future that opens nothing.
	const char* _why;
};

}  // namespace kelvaron

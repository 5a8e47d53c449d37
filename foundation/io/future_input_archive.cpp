/*
 * Opens a file through the file queue and later turns the finished request into an archive over
 * all or part of it. The constructor obtains the request id that ready(), wait() and archive()
 * work with, and archive() or cancel() frees it. A future made by failed() has _why set and never
 * queued a request, so these calls test _why before they touch the queue.
 */
#include "foundation/io/future_input_archive.h"

#include "foundation/error/error.h"
#include "foundation/io/file_queue.h"
#include "foundation/profiler/profile.h"

#include <cstring>

namespace kelvaron {

FutureInputArchive::FutureInputArchive(FileSystem& fs, const char* file)
    : _offset(WHOLE_FILE), _size(WHOLE_FILE), _request_id(0), _why(nullptr)
{
	memset(_file, 0, sizeof(_file));
	unsigned length = static_cast<unsigned>(strlen(file));
	KV_ASSERT_TEXT(length + 1 < MAX_FILENAME_LENGTH, "strlen32(file) + 1 < MAX_FILENAME_LENGTH", "");
	if (length + 1 >= MAX_FILENAME_LENGTH)
		length = MAX_FILENAME_LENGTH - 2;
	// The zeroed array terminates the name: at most 254 bytes are copied, so a 300-byte name keeps
	// its first 254.
	memcpy(_file, file, length);
	_request_id = file_queue::open_input(fs, _file);
}

FutureInputArchive FutureInputArchive::failed(const char* why)
{
	FutureInputArchive future;
	future._why = why ? why : "Nothing to open";
	return future;
}

bool FutureInputArchive::ready() { return _why || file_queue::ready(_request_id); }

void FutureInputArchive::wait()
{
	if (!_why)
		file_queue::wait(_request_id);
}

Error<InputArchive> FutureInputArchive::archive()
{
	Profile profile("FutureInputArchive::archive");
	if (_why)
		return Error<InputArchive>(_why);
	wait();
	Error<SharedPtr<InputBuffer>> opened = file_queue::open_input_result(_request_id);
	// Freed ahead of the checks below, so that every later return has released the request.
	file_queue::free(_request_id);
	if (opened.is_error())
		return Error<InputArchive>(opened.error());
	InputArchive whole(opened.value());
	if (_offset == WHOLE_FILE)
		return whole;
	// The range comes from data (a bundle's record): past the end of the file
	// it would read bytes that are not there.
	if (static_cast<uint64_t>(_offset) + _size > static_cast<uint64_t>(whole.size()))
		return Error<InputArchive>(eprintf("Stream data of %u bytes at %u runs past the end of %s (%lld bytes)", _size,
		                                   _offset, _file, static_cast<long long>(whole.size())));
	// The sub-archive shares the buffer, which therefore outlives the local whole.
	return InputArchive(whole, _offset, _size);
}

void FutureInputArchive::cancel()
{
	if (!_why)
		file_queue::free(_request_id);
}

}  // namespace kelvaron

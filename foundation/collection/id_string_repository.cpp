#include "foundation/collection/id_string_repository.h"

#include "foundation/collection/murmur_hash.h"
#include "foundation/error/log.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

namespace kelvaron {

IdStringRepository::IdStringRepository(FileSystem& fs, const char* path, Allocator& a)
    : _allocator(a), _fs(fs), _path(a, path), _seen(a), _has_output_archive(false)
{
	if (!_fs.exists(path))
		return;
	Error<SharedPtr<InputBuffer>> input = _fs.open_input(path, a, false);
	if (input.is_error()) {
		logging::error("IdStringRepository", "Cannot read %s: %s", path, input.error());
		return;
	}
	InputArchive archive(input.value());
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	unsigned size = static_cast<unsigned>(archive.size());
	char* block = static_cast<char*>(ta.allocate(size + 1));
	archive.read(block, size);
	// Each string ends with a zero byte; bytes after the last zero are ignored.
	unsigned start = 0;
	for (unsigned i = 0; i < size; ++i) {
		if (block[i] == 0) {
			_seen.insert(murmur_hash_64(block + start, static_cast<int>(i - start), 0));
			start = i + 1;
		}
	}
}

void IdStringRepository::record(const char* s, unsigned long long id)
{
	if (_seen.has(id))
		return;
	_seen.insert(id);
	open_output();
	if (_has_output_archive)
		_out.write(s, strlen32(s) + 1);
}

void IdStringRepository::open_output()
{
	if (_has_output_archive)
		return;
	Error<SharedPtr<OutputBuffer>> output = _fs.open_output(_path.c_str(), _allocator, true);
	if (output.is_error()) {
		logging::error("IdStringRepository", "Cannot write %s: %s", _path.c_str(), output.error());
		return;
	}
	_has_output_archive = true;
	_out = output.value();
}

void IdStringRepository::close_output()
{
	if (!_has_output_archive)
		return;
	// Dropping the last reference to the buffer writes it out and closes the file.
	_out = OutputArchive();
	_has_output_archive = false;
}

namespace idstring {

IdStringRepository* make_repository(FileSystem& fs, const char* path, Allocator& a)
{
	// The scope's name is the one the profiler's tools know it by.
	Profile profile("idstring::make_respository");
	return a.make_new<IdStringRepository>(fs, path, a);
}

void destroy_repository(IdStringRepository* r)
{
	if (r)
		r->allocator().make_delete(r);
}

}  // namespace idstring

}  // namespace kelvaron

#pragma once
// A "gate" in the file queue: a read from a FIFO that holds the queue's one
// worker until the test opens the gate, so that every read queued behind it
// waits (a disk that is not ready) and every ordering is deterministic.

#include "foundation/io/file_queue.h"
#include "foundation/io/system_file.h"
#include "platform/fs/fs.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaron::io_test {

struct Gate {
	// The FIFO is made in the directory (a TempDirectory).
	template <class Directory>
	explicit Gate(const Directory& directory) : path(directory / "gate")
	{
		mkfifo(path.c_str(), 0600);
		fd = platform::fs::open(path.c_str(), platform::fs::OPEN_READ_WRITE, 0);
		file = SystemFile(fd, 1);
		id = file_queue::read(file, 0, &byte, 1);
	}
	void open()
	{
		if (opened)
			return;
		opened = true;
		char c = 'g';
		ssize_t n = ::write(fd, &c, 1);
		(void)n;
		file_queue::wait(id);
		file_queue::free(id);
	}
	// A gate left shut is opened, so that the queue runs on.
	~Gate()
	{
		open();
		platform::fs::close(fd);
	}
	std::string path;
	int fd;
	SystemFile file;
	unsigned id;
	char byte = 0;
	bool opened = false;
};

}  // namespace kelvaron::io_test

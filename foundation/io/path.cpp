/*
 * Cuts and joins path text without asking any file system. The name functions scan back from the
 * end for a separator, and those that return a DynamicString copy the piece into the caller's
 * allocator. split is built by repeating directory_name and base_name, and refuse_outside_root
 * relies on has_parent_component for its last test.
 */
#include "foundation/io/path.h"

#include "foundation/error/error.h"

#include <cctype>
#include <cstring>

namespace kelvaron {

namespace path_internal {

bool is_directory_separator(char c) { return c == '/' || c == '\\'; }
const char* const directory_separator_string = "/";

unsigned length(const char* s) { return static_cast<unsigned>(strlen(s)); }

// Index of the last '.' anywhere in the text, or -1.
int last_dot(const char* path)
{
	const char* dot = strrchr(path, '.');
	return dot ? static_cast<int>(dot - path) : -1;
}

}  // namespace path_internal

using namespace path_internal;

namespace path {

void fix_slashes(char* dir)
{
	for (char* p = dir; *p; ++p)
		if (is_directory_separator(*p))
			*p = '/';
}

DynamicString join(const char* dir, const char* file, Allocator& a)
{
	DynamicString s(a);
	// A root dir already ends in its separator: "/" and "a" give "/a" here, where join_forward
	// gives "//a".
	bool dir_is_root = strcmp(dir, directory_separator_string) == 0;
	append(s, dir);
	if (!s.empty() && *file && !dir_is_root)
		append(s, '/');
	append(s, file);
	return s;
}

DynamicString join_forward(const char* p1, const char* p2, Allocator& a)
{
	DynamicString s(a, p1);
	if (*p1 && *p2)
		append(s, '/');
	append(s, p2);
	return s;
}

unsigned base_name_length(const char* path)
{
	unsigned n = length(path);
	// i is one past the character tested, so the unsigned counter ends at 0 without wrapping. For
	// "a/bc", n is 4 and the separator is found at i = 2, which gives 2.
	for (unsigned i = n; i > 0; --i)
		if (is_directory_separator(path[i - 1]))
			return n - i;
	return n;
}

DynamicString base_name(const char* path, Allocator& a)
{
	unsigned n = base_name_length(path);
	return DynamicString(a, path + length(path) - n, n);
}

unsigned directory_name_length(const char* path)
{
	// "/a" gives 0, the same as a path without a separator, which is why split has to look at
	// path[0] itself.
	for (unsigned i = length(path); i > 0; --i)
		if (is_directory_separator(path[i - 1]))
			return i - 1;
	return 0;
}

DynamicString directory_name(const char* path, Allocator& a)
{
	return DynamicString(a, path, directory_name_length(path));
}

void split(const char* path, Vector<DynamicString>& parts)
{
	Allocator& a = parts.allocator();
	parts.clear();
	DynamicString work(a, path);
	// Each turn takes the last component and drops its separator, so work shrinks until it is
	// empty. "/a/b" yields "b", then "a", each put in front, and the "/" is added after the loop.
	// "a//b" keeps an empty component between "a" and "b".
	while (!work.empty()) {
		DynamicString dir = directory_name(work.c_str(), a);
		DynamicString base = base_name(work.c_str(), a);
		parts.insert(parts.begin(), base);
		work = dir;
	}
	if (path[0] == '/')
		parts.insert(parts.begin(), DynamicString(a, directory_separator_string));
}

void join(const char* dir, const Vector<DynamicString>& files, Vector<DynamicString>& res)
{
	for (const DynamicString& f : files)
		res.push_back(join(dir, f.c_str(), res.allocator()));
}

const char* extension_part(const char* path)
{
	unsigned n = length(path);
	for (unsigned i = n; i >= 1; --i)
		if (path[i] == '.')
			return path + i + 1;
	return path + n;
}

DynamicString extension(const char* path, Allocator& a)
{
	DynamicString s(a, extension_part(path));
	// The cast to unsigned char is needed because tolower is undefined for negative values, which
	// a plain char can hold for bytes above 127.
	for (unsigned i = 0; i < s.size(); ++i)
		s[i] = static_cast<char>(tolower(static_cast<unsigned char>(s[i])));
	return s;
}

bool has_extension(const char* path) { return strchr(path, '.') != nullptr; }

bool has_extension(const char* path, const char* pattern)
{
	int dot = last_dot(path);
	if (dot < 0)
		return *pattern == 0;
	const char* ext = path + dot + 1;
	// Equal lengths let the loop below stop on ext alone; without this test "tx" would match the
	// pattern "txt".
	if (strlen(ext) != strlen(pattern))
		return false;
	for (; *ext; ++ext, ++pattern)
		if (tolower(static_cast<unsigned char>(*ext)) != tolower(static_cast<unsigned char>(*pattern)))
			return false;
	return true;
}

void strip_extension(DynamicString& path)
{
	int dot = last_dot(path.c_str());
	if (dot >= 0)
		path.resize(static_cast<unsigned>(dot));
}

DynamicString strip_extension(const char* path, Allocator& a)
{
	DynamicString s(a, path);
	strip_extension(s);
	return s;
}

DynamicString append_extension(const char* path, const char* ext, Allocator& a)
{
	DynamicString s(a, path);
	append(s, '.');
	append(s, ext);
	return s;
}

DynamicString replace_extension(const char* path, const char* ext, Allocator& a)
{
	KV_ASSERT(has_extension(path), "");
	// Just the last extension is replaced: "a.b.c" with "d" becomes "a.b.d".
	DynamicString s = strip_extension(path, a);
	if (*ext) {
		append(s, '.');
		append(s, ext);
	}
	return s;
}

bool has_parent_component(const char* path)
{
	const char* start = path;
	for (const char* p = path;; ++p) {
		// The terminator closes a component just as a separator does, so the ".." ending "a/.." is
		// found. "..a" is three characters long and does not count.
		if (*p == 0 || is_directory_separator(*p)) {
			if (p - start == 2 && start[0] == '.' && start[1] == '.')
				return true;
			if (*p == 0)
				return false;
			start = p + 1;
		}
	}
}

// The reasons are string literals, so the caller has nothing to free. An empty name meets none of
// the conditions and gives null.
const char* refuse_outside_root(const char* name)
{
	if (is_directory_separator(name[0]))
		return "it is an absolute path";
	// "C:", "host0:" and the like reach a drive or device whatever the root.
	for (const char* p = name; *p && !is_directory_separator(*p); ++p)
		if (*p == ':')
			return "it names a drive or device";
	// Components are not resolved against each other, so "a/../b" is refused too, although it
	// would end up inside the root.
	if (has_parent_component(name))
		return "it has a \"..\" component";
	return nullptr;
}

}  // namespace path

}  // namespace kelvaron

// Paths as pure text: the table of edge cases (nothing is ever normalised).

#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Runs the path function named by a table row and turns its result into text, so that functions
// with different return types fit one table. Each returned std::string is built before the
// temporary it copies from is destroyed.
std::string call(const std::string& fn, const std::string& a, const std::string& b)
{
	if (fn == "join")
		return path::join(a.c_str(), b.c_str(), alloc()).c_str();
	if (fn == "join_forward")
		return path::join_forward(a.c_str(), b.c_str(), alloc()).c_str();
	if (fn == "base_name")
		return path::base_name(a.c_str(), alloc()).c_str();
	if (fn == "directory_name")
		return path::directory_name(a.c_str(), alloc()).c_str();
	if (fn == "split") {
		Vector<DynamicString> parts(alloc());
		// A leftover entry shows that split() clears the list first: otherwise "[stale]" would
		// lead every result.
		parts.push_back(DynamicString(alloc(), "stale"));
		path::split(a.c_str(), parts);
		std::string out;
		// The brackets make empty components visible: "a//b" gives "[a][][b]", while an empty path
		// has no components and gives an empty text.
		for (const DynamicString& p : parts)
			out += "[" + std::string(p.c_str()) + "]";
		return out;
	}
	if (fn == "extension")
		return path::extension(a.c_str(), alloc()).c_str();
	if (fn == "has_extension")
		return path::has_extension(a.c_str()) ? "true" : "false";
	if (fn == "has_extension2")
		return path::has_extension(a.c_str(), b.c_str()) ? "true" : "false";
	if (fn == "strip_extension")
		return path::strip_extension(a.c_str(), alloc()).c_str();
	if (fn == "append_extension")
		return path::append_extension(a.c_str(), b.c_str(), alloc()).c_str();
	if (fn == "replace_extension")
		return path::replace_extension(a.c_str(), b.c_str(), alloc()).c_str();
	if (fn == "fix_slashes") {
		std::string s = a;
		// Works in place on a writable copy, since it only swaps one character for another and the
		// length stays the same.
		path::fix_slashes(s.data());
		return s;
	}
	if (fn == "has_parent_component")
		return path::has_parent_component(a.c_str()) ? "true" : "false";
	if (fn == "refuse_outside_root") {
		// Null means the path is accepted; otherwise the result is the reason for refusing it.
		const char* why = path::refuse_outside_root(a.c_str());
		return why ? why : "inside";
	}
	// No row expects this text, so a misspelt function name fails its row.
	return "?";
}

TEST(Path, EdgeCases)
{
	// Functions that take one argument ignore b, and their rows leave it empty.
	struct Case {
		const char* fn;
		const char* a;
		const char* b;
		const char* expected;
	};
	// Some rows look odd but are fixed behaviour. The extension starts after the last dot anywhere
	// in the path, so "dir.d/file" has the extension "d/file" and is stripped to "dir". ".profile"
	// counts as having an extension, although its text comes back empty. Only a component that is
	// exactly ".." is a parent, so "..b" and "..." pass. A colon is refused in the first
	// component, as in "host0:app", but not in "a/b:c".
	const Case cases[] = {
	    {"join", "", "b", "b"},
	    {"join", "a", "", "a"},
	    {"join", "/", "b", "/b"},
	    {"join_forward", "/", "b", "//b"},
	    {"join", "a/", "b", "a//b"},
	    {"join", "a\\", "b", "a\\/b"},
	    {"base_name", "a/b.c", "", "b.c"},
	    {"base_name", "a\\b", "", "b"},
	    {"base_name", "a/", "", ""},
	    {"base_name", "abc", "", "abc"},
	    {"directory_name", "a/b/c", "", "a/b"},
	    {"directory_name", "/x", "", ""},
	    {"directory_name", "x", "", ""},
	    {"directory_name", "a/b/", "", "a/b"},
	    {"split", "/app0/data/x.ini", "", "[/][app0][data][x.ini]"},
	    {"split", "a\\b", "", "[a][b]"},
	    {"split", "a//b", "", "[a][][b]"},
	    {"split", "a/b/", "", "[a][b][]"},
	    {"split", "", "", ""},
	    {"split", "a/../b", "", "[a][..][b]"},
	    {"extension", "Textures/Wall.DDS", "", "dds"},
	    {"extension", "dir.d/file", "", "d/file"},
	    {"extension", "file", "", ""},
	    {"extension", ".profile", "", ""},
	    {"has_extension", ".profile", "", "true"},
	    {"has_extension", "file", "", "false"},
	    {"has_extension2", "a.TXT", "txt", "true"},
	    {"has_extension2", "a.txt", "tx", "false"},
	    {"has_extension2", "file", "", "true"},
	    {"strip_extension", "a.b.c", "", "a.b"},
	    {"strip_extension", "dir.d/file", "", "dir"},
	    {"strip_extension", ".profile", "", ""},
	    {"append_extension", "a", "", "a."},
	    {"replace_extension", "a.txt", "", "a"},
	    {"replace_extension", "a.txt", "png", "a.png"},
	    {"fix_slashes", "a\\b/c", "", "a/b/c"},
	    {"has_parent_component", "a/../b", "", "true"},
	    {"has_parent_component", "..", "", "true"},
	    {"has_parent_component", "..\\x", "", "true"},
	    {"has_parent_component", "x/..", "", "true"},
	    {"has_parent_component", "a/..b/c..", "", "false"},
	    {"has_parent_component", "./a/.../b", "", "false"},
	    {"refuse_outside_root", "", "", "inside"},
	    {"refuse_outside_root", "settings", "", "inside"},
	    {"refuse_outside_root", "sub/dir\\file.ini", "", "inside"},
	    {"refuse_outside_root", "./a/...b/c..", "", "inside"},
	    {"refuse_outside_root", "a/b:c", "", "inside"},
	    {"refuse_outside_root", "/etc/passwd", "", "it is an absolute path"},
	    {"refuse_outside_root", "\\\\server\\share", "", "it is an absolute path"},
	    {"refuse_outside_root", "C:\\x", "", "it names a drive or device"},
	    {"refuse_outside_root", "host0:app", "", "it names a drive or device"},
	    {"refuse_outside_root", "..", "", "it has a \"..\" component"},
	    {"refuse_outside_root", "../other", "", "it has a \"..\" component"},
	    {"refuse_outside_root", "a/b/../../..", "", "it has a \"..\" component"},
	    {"refuse_outside_root", "mods\\..\\..\\x", "", "it has a \"..\" component"},
	};
	// A failed row does not stop the loop, and the message shows the call, so one run reports all
	// rows that are wrong.
	for (const Case& c : cases)
		EXPECT_EQ(call(c.fn, c.a, c.b), c.expected) << c.fn << "('" << c.a << "', '" << c.b << "')";
}

TEST(Path, ReplacingAMissingExtensionFails)
{
	// Having an extension is a precondition here: the name is not quietly extended to "a.png".
	// append_extension() is the function that adds one.
	EXPECT_EXIT(path::replace_extension("a", "png", alloc()), testing::ExitedWithCode(1),
	            "Assertion failed: has_extension\\(path\\)");
}

TEST(Path, JoinsEachNameOntoTheList)
{
	Vector<DynamicString> names(alloc());
	names.push_back(DynamicString(alloc(), "x"));
	names.push_back(DynamicString(alloc(), "y"));
	Vector<DynamicString> res(alloc());
	res.push_back(DynamicString(alloc(), "kept"));
	// This overload appends one joined path for each name, in order, and keeps what the list
	// already held, unlike split(), which clears it.
	path::join("d", names, res);
	ASSERT_EQ(res.size(), 3u);
	EXPECT_EQ(res[0], "kept");
	EXPECT_EQ(res[1], "d/x");
	EXPECT_EQ(res[2], "d/y");
	EXPECT_STREQ(path::extension_part("a.b/c"), "b/c");
	// The separator belongs to neither part: "a/bc" has four characters, two for the base name and
	// one for the directory.
	EXPECT_EQ(path::base_name_length("a/bc"), 2u);
	EXPECT_EQ(path::directory_name_length("a/bc"), 1u);
}

}  // namespace
}  // namespace kelvaron

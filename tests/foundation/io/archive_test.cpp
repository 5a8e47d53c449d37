// Binary archives: the byte format, round trips of every primitive and
// container, sub-archives, pointer tables, the version guard and broken data.

#include "foundation/io/archive_containers.h"
#include "foundation/io/assert_resource_version.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/pointer_serializers.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Writes through an OutputArchive and hands back the bytes.
struct Writer {
	// Members are initialised in declaration order, so buffer is set before archive wraps it in a
	// SharedPtr. The raw pointer is just a way to read the bytes back and is valid as long as a
	// SharedPtr holds the buffer.
	Writer() : buffer(alloc().make_new<MemoryOutputBuffer>(alloc())), archive(SharedPtr<OutputBuffer>(buffer, alloc())) {}
	std::string bytes()
	{
		std::string s(static_cast<size_t>(buffer->stored_size()), 0);
		buffer->read(s.data(), s.size());
		return s;
	}
	MemoryOutputBuffer* buffer;
	OutputArchive archive;
};

// Reads bytes that the test keeps alive.
struct Reader {
	// The bytes are copied into data, which is declared before archive and so is ready when the
	// input buffer takes its address. A temporary string can therefore be passed.
	explicit Reader(const std::string& bytes)
	    : data(bytes), archive(SharedPtr<InputBuffer>(alloc().make_new<MemoryInputBuffer>(data.data(), unsigned(data.size())), alloc()))
	{
	}
	std::string data;
	InputArchive archive;
};

struct Node {
	explicit Node(Allocator&) {}
	int value = 0;
	template <class A>
	void serialize(A& a)
	{
		a & value;
	}
};

// Owns the nodes and deletes them through alloc(), whether a test made them or reading did. The
// three const pointers only refer to nodes and are not deleted.
struct Graph {
	explicit Graph(Allocator& a) : nodes(a) {}
	~Graph()
	{
		for (Node* n : nodes)
			alloc().make_delete(n);
	}
	Vector<Node*> nodes;
	const Node* first_ref = nullptr;
	const Node* second_ref = nullptr;
	const Node* none = nullptr;
	template <class A>
	void serialize(A& a)
	{
		// One function serves both writing and reading, so the order is the same on both sides.
		// The nodes go first because the weak pointers are stored as indices into them.
		StrongPointerVectorSerializer<Node> strong(nodes);
		WeakPointerSerializer<const Node> w1(first_ref), w2(second_ref), w0(none);
		a & strong & w2 & w1 & w0;
	}
};

TEST(Archive, PrimitivesAndContainersHaveTheirByteForm)
{
	Writer w;
	unsigned u = 7;
	unsigned short s = 0x0102;
	bool b = true;
	DynamicString text(alloc(), "ab");
	Array<char> chars(alloc());
	chars.push_back('z');
	// Expected layout: 4 bytes for the unsigned, 2 for the short, 1 for the bool, then a 4-byte
	// count before the characters of the string and of the array. That makes 18 bytes, low byte
	// first, with no terminator after "ab".
	w.archive & u & s & b & text & chars;
	const char golden[] = "\x07\x00\x00\x00"
	                      "\x02\x01"
	                      "\x01"
	                      "\x02\x00\x00\x00"
	                      "ab"
	                      "\x01\x00\x00\x00"
	                      "z";
	// The length is given because the data contains zero bytes; the 1 taken off is the literal's
	// own terminator.
	EXPECT_EQ(w.bytes(), std::string(golden, sizeof(golden) - 1));
}

TEST(Archive, EveryPrimitiveAndContainerRoundTrips)
{
	Writer w;
	// Several values would change if handled as a neighbouring type: 250 does not fit a signed
	// char, 4000000000 does not fit an int, and -2.5e300 is out of range for a float.
	bool b0 = false, b1 = true;
	char c = 'q';
	signed char sc = -5;
	unsigned char uc = 250;
	short sh = -1234;
	unsigned short us = 65000;
	int i = -123456789;
	unsigned u = 4000000000u;
	long long ll = -1234567890123LL;
	unsigned long long ull = 0xfedcba9876543210ULL;
	float f = 3.25f;
	double d = -2.5e300;
	Array<int> ints(alloc());
	for (int k = 0; k < 5; ++k)
		ints.push_back(k * k - 3);
	Vector<DynamicString> strings(alloc());
	strings.push_back(DynamicString(alloc(), "one"));
	strings.push_back(DynamicString(alloc(), ""));
	strings.push_back(DynamicString(alloc(), "three"));
	// The first inner array stays empty, so a zero count is followed directly by the next array's
	// count.
	Vector<Array<unsigned short>> nested(alloc());
	nested.resize(2);
	nested[1].push_back(9);
	Pair<unsigned, float> pair(11u, 0.5f);
	w.archive & b0 & b1 & c & sc & uc & sh & us & i & u & ll & ull & f & d & ints & strings & nested & pair;

	Reader r(w.bytes());
	// The targets start with values other than the expected ones, so a field that is skipped in
	// reading shows up.
	bool rb0 = true, rb1 = false;
	char rc = 0;
	signed char rsc = 0;
	unsigned char ruc = 0;
	short rsh = 0;
	unsigned short rus = 0;
	int ri = 0;
	unsigned ru = 0;
	long long rll = 0;
	unsigned long long rull = 0;
	float rf = 0;
	double rd = 0;
	Array<int> rints(alloc());
	Vector<DynamicString> rstrings(alloc());
	Vector<Array<unsigned short>> rnested(alloc());
	Pair<unsigned, float> rpair(0u, 0.0f);
	r.archive & rb0 & rb1 & rc & rsc & ruc & rsh & rus & ri & ru & rll & rull & rf & rd & rints & rstrings & rnested & rpair;
	EXPECT_EQ(rb0, false);
	EXPECT_EQ(rb1, true);
	EXPECT_EQ(rc, c);
	EXPECT_EQ(rsc, sc);
	EXPECT_EQ(ruc, uc);
	EXPECT_EQ(rsh, sh);
	EXPECT_EQ(rus, us);
	EXPECT_EQ(ri, i);
	EXPECT_EQ(ru, u);
	EXPECT_EQ(rll, ll);
	EXPECT_EQ(rull, ull);
	EXPECT_EQ(rf, f);
	EXPECT_EQ(rd, d);
	ASSERT_EQ(rints.size(), 5u);
	for (unsigned k = 0; k < 5; ++k)
		EXPECT_EQ(rints[k], int(k * k) - 3);
	ASSERT_EQ(rstrings.size(), 3u);
	EXPECT_EQ(rstrings[0], "one");
	EXPECT_EQ(rstrings[1], "");
	EXPECT_EQ(rstrings[2], "three");
	ASSERT_EQ(rnested.size(), 2u);
	EXPECT_EQ(rnested[0].size(), 0u);
	ASSERT_EQ(rnested[1].size(), 1u);
	EXPECT_EQ(rnested[1][0], 9);
	EXPECT_EQ(rpair.first, 11u);
	EXPECT_EQ(rpair.second, 0.5f);
	// Reading must use up exactly what was written; a leftover byte would mean the two directions
	// disagree on a size.
	EXPECT_EQ(r.archive.position(), r.archive.size());
}

TEST(Archive, EndianSwapReversesValuesAndContainers)
{
	// The bytes are 01 02 03 04, then the count 02 00 00 00, then 00 05 00 06. With the swap on
	// the first four give 0x01020304, without it 0x04030201.
	Reader r(std::string("\x01\x02\x03\x04\x02\x00\x00\x00\x00\x05\x00\x06", 12));
	r.archive.set_endian_swap(true);
	unsigned v = 0;
	r.archive & v;
	EXPECT_EQ(v, 0x01020304u);
	r.archive.set_endian_swap(false);
	unsigned count = 0;
	r.archive & count;
	EXPECT_EQ(count, 2u);
	// Goes back to the count to read it again as part of the array. The swap is still off here;
	// with it on, the count would be 0x02000000 instead of 2.
	r.archive.set_position(4);
	Array<unsigned short> shorts(alloc());
	r.archive & shorts;
	ASSERT_EQ(shorts.size(), 2u);
	r.archive.set_position(8);
	r.archive.set_endian_swap(true);
	unsigned short a = 0, b = 0;
	r.archive & a & b;
	EXPECT_EQ(a, 5);
	EXPECT_EQ(b, 6);
	// The 20 bytes cover the request, so it is the limit of 16 that stops the read of 17 and not
	// the end of the data.
	Reader wide(std::string(20, 'w'));
	wide.archive.set_endian_swap(true);
	unsigned char big[17] = {};
	EXPECT_EXIT(wide.archive.read_with_endian(big, 17), testing::ExitedWithCode(1), "Assertion failed: size <= 16");
}

TEST(Archive, ArchivesSharingABufferKeepTheirOwnPositions)
{
	std::string bytes;
	for (int k = 0; k < 200; ++k)
		bytes.push_back(static_cast<char>(k));
	Reader r(bytes);
	// Byte k holds the value k, so a value read tells the absolute position it came from. The
	// reads alternate to show that moving one archive does not disturb the next read of the other.
	InputArchive other(r.archive);
	other.set_position(50);
	unsigned char a = 0, b = 0;
	r.archive & a;
	other & b;
	EXPECT_EQ(a, 0);
	EXPECT_EQ(b, 50);
	r.archive & a;
	other & b;
	EXPECT_EQ(a, 1);
	EXPECT_EQ(b, 51);

	// A sub-archive's start is absolute, whatever its parent's own start.
	InputArchive parent(r.archive, 20, 150);
	// The first byte is 100; a start counted from the parent's 20 would give 120.
	InputArchive sub(parent, 100, 10);
	unsigned char first = 0;
	sub & first;
	EXPECT_EQ(first, 100);
	EXPECT_EQ(sub.size(), 10);

	char nothing = 'n';
	sub.read(&nothing, 0);
	EXPECT_EQ(nothing, 'n');
	EXPECT_EQ(sub.position(), 1);

	// At the end of the range nothing is left, so read_all must also clear the "x" already in the
	// string.
	sub.set_position(10);
	DynamicString rest(alloc(), "x");
	sub.read_all(rest);
	EXPECT_EQ(rest.size(), 0u);
	// Position 7 of the sub-archive is absolute byte 107, or 0x6b, and three bytes remain up to
	// its size of 10.
	sub.set_position(7);
	sub.read_all(rest);
	EXPECT_EQ(rest, std::string("\x6b\x6c\x6d", 3).c_str());
}

TEST(Archive, StrongAndWeakPointersResolveByCreationOrder)
{
	Writer w;
	{
		// The block ends before anything is read back, so the nodes found later cannot be the ones
		// written here.
		Graph g(alloc());
		for (int k = 0; k < 2; ++k) {
			g.nodes.push_back(alloc().make_new<Node>(alloc()));
			g.nodes[k]->value = 10 + k;
		}
		g.first_ref = g.nodes[0];
		g.second_ref = g.nodes[1];
		w.archive & g;
	}
	std::string bytes = w.bytes();
	// count 2, the two nodes, then weak indices 2, 1, 0.
	const char golden[] = "\x02\x00\x00\x00\x0a\x00\x00\x00\x0b\x00\x00\x00"
	                      "\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00";
	EXPECT_EQ(bytes, std::string(golden, sizeof(golden) - 1));

	// Index 1 stands for the first node and 2 for the second, while 0 gives null.
	Reader r(bytes);
	Graph g(alloc());
	r.archive & g;
	ASSERT_EQ(g.nodes.size(), 2u);
	EXPECT_EQ(g.nodes[0]->value, 10);
	EXPECT_EQ(g.nodes[1]->value, 11);
	EXPECT_EQ(g.first_ref, g.nodes[0]);
	EXPECT_EQ(g.second_ref, g.nodes[1]);
	EXPECT_EQ(g.none, nullptr);
}

TEST(Archive, WeakIndexZeroIsNullBeforeAnyStrongPointer)
{
	Reader r(std::string(4, '\0'));
	// An address that is not null and is never dereferenced, so the null expected below has to
	// come from the read.
	const Node* p = reinterpret_cast<const Node*>(&r);
	WeakPointerSerializer<const Node> weak(p);
	r.archive & weak;
	EXPECT_EQ(p, nullptr);
}

TEST(Archive, VersionGuardNamesWhichSideToUpdate)
{
	// The versions lie at offsets 0, 4 and 8; the cases below move to the one they need.
	Writer w;
	unsigned versions[] = {30, 29, 31};
	w.archive & versions[0] & versions[1] & versions[2];
	std::string bytes = w.bytes();
	{
		Reader r(bytes);
		AssertResourceVersion guard(30);
		r.archive & guard;
		EXPECT_EQ(guard._actual_version, 30u);
	}
	EXPECT_EXIT(
	    {
		    Reader r(bytes);
		    r.archive.set_position(4);
		    AssertResourceVersion guard(30);
		    r.archive & guard;
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: _wanted_version == _actual_version\n\nThis resource was compiled with an older/newer "
	    "version of the data compiler:  expected resource version 30, but found 29. Try update your data-compiler.");
	// Found 31 is newer than the wanted 30, so the program is behind and the advice names the
	// executable. With 29 above, the data is behind and the advice names the data compiler.
	EXPECT_EXIT(
	    {
		    Reader r(bytes);
		    r.archive.set_position(8);
		    AssertResourceVersion guard(30);
		    r.archive & guard;
	    },
	    testing::ExitedWithCode(1),
	    "expected resource version 30, but found 31. Try update the executable for this platform.");
}

// EXPECT_EXIT runs its block in a child process and matches what that process writes to standard
// error, so one test can hold many inputs that end the program.
TEST(Archive, BrokenDataIsReportedBeforeItIsUsed)
{
	// A bool byte other than 0 or 1.
	EXPECT_EXIT(
	    {
		    Reader r(std::string("\x02", 1));
		    bool b = false;
		    r.archive & b;
	    },
	    testing::ExitedWithCode(1), "Invalid bool value 2");
	// A read past the archive's range, even where the buffer goes on.
	EXPECT_EXIT(
	    {
		    Reader r(std::string(16, 'x'));
		    InputArchive sub(r.archive, 0, 4);
		    unsigned long long v = 0;
		    sub & v;
	    },
	    testing::ExitedWithCode(1), "Reading past end of archive: 8 bytes at 0 of 4");
	// Counts larger than the bytes that follow allocate nothing.
	EXPECT_EXIT(
	    {
		    Reader r(std::string("\xff\xff\xff\x7f" "abc", 7));
		    DynamicString s(alloc());
		    r.archive & s;
	    },
	    testing::ExitedWithCode(1), "Element count 2147483647 larger than the 3 bytes left in the archive");
	// The count is weighed by element size: 2 elements need 8 bytes and 4 are left, although 2
	// alone is below 4. The literal is in two parts because "a" to "d" are hex digits and would
	// otherwise join the \x00 escape.
	EXPECT_EXIT(
	    {
		    Reader r(std::string("\x02\x00\x00\x00" "abcd", 8));
		    Array<unsigned> a(alloc());
		    r.archive & a;
	    },
	    testing::ExitedWithCode(1), "Element count 2 larger than the 4 bytes left");
	// The count is 0x40000000. Multiplied by four in 32 bits it would wrap to 0 and seem to fit
	// the 0 bytes left.
	EXPECT_EXIT(
	    {
		    Reader r(std::string("\x00\x00\x00\x40", 4));
		    Graph g(alloc());
		    r.archive & g;
	    },
	    testing::ExitedWithCode(1), "Element count 1073741824 larger than the 0 bytes left");
	// A weak index outside the table.
	EXPECT_EXIT(
	    {
		    Reader r(std::string("\x05\x00\x00\x00", 4));
		    const Node* p = nullptr;
		    WeakPointerSerializer<const Node> weak(p);
		    r.archive & weak;
	    },
	    testing::ExitedWithCode(1), "Array index out of bounds 5 >= 1");
}

// An archive's position follows its buffer: with one byte already produced, both a constructed
// archive and one assigned the buffer later report 1.
TEST(Archive, NewOutputArchiveHasWrittenNothing)
{
	MemoryOutputBuffer* b = alloc().make_new<MemoryOutputBuffer>(alloc());
	SharedPtr<OutputBuffer> shared(b, alloc());
	b->set_position(0);
	char byte = 5;
	b->ensure(1);
	*b->ptr() = byte;
	b->produce(1);
	OutputArchive a(shared);
	EXPECT_EQ(a.position(), 1);
	OutputArchive later;
	later = shared;
	EXPECT_EQ(later.position(), 1);
	later = SharedPtr<OutputBuffer>();
}

}  // namespace
}  // namespace kelvaron

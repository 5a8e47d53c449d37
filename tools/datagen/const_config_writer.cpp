/*
 * Compiles configuration text into a compact binary blob in two stages. The reader parses the text
 * by recursive descent into a tree of nodes, and the writer then walks that tree. The blob
 * consists of little-endian 32-bit words in which strings, arrays and objects are referred to by
 * their byte offset from the blob's start. Either stage can stop with an error message, and the
 * blob is handed over only when both succeed.
 */
#include "tools/datagen/const_config_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace datagen {

namespace const_config_writer_internal {

// These numbers are written into the blob as type words, so changing one changes the binary
// format.
enum Type : uint32_t { NIL = 0, BOOL = 1, INTEGER = 2, FLOAT = 3, STRING = 4, ARRAY = 5, OBJECT = 6 };

struct Member;

// The type selects which one of the other fields is meaningful.
struct Node {
	Type type = NIL;
	bool b = false;
	int32_t i = 0;
	float f = 0.0f;
	std::string s;
	std::vector<Node> elements;
	std::vector<Member> members;  // in byte order of the keys
};

// A key and its value; a pair would need the value's type complete where
// Node declares its members.
struct Member {
	std::string first;
	Node second;
};

// A cursor moves over text that the caller must keep alive, as only pointers into it are held.
// Parse functions return false on failure, and the message waits in _error until root() passes it
// on.
class Reader {
public:
	explicit Reader(const std::string& text) : _p(text.data()), _end(text.data() + text.size()), _start(text.data()) {}

	bool root(Node& n, std::string& error)
	{
		skip();
		// The outer braces are optional. Without them the members run to the end of the text,
		// which a closing character of '\0' stands for.
		bool braced = _p < _end && *_p == '{';
		bool ok = braced ? value(n, 0) : members(n, '\0', 0);
		skip();
		if (ok && _p != _end)
			ok = fail("text after the root object");
		if (!ok)
			error = _error;
		return ok;
	}

private:
	bool fail(const char* why)
	{
		// Counts the newlines before the cursor, so lines are numbered from 1 and refer to where
		// parsing stopped.
		int line = 1 + static_cast<int>(std::count(_start, _p, '\n'));
		_error = "line " + std::to_string(line) + ": " + why;
		return false;
	}

	void skip()
	{
		for (;;) {
			// Commas count as blank space, so [1 2,,3] is an array of three elements.
			while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\r' || *_p == '\n' || *_p == ','))
				++_p;
			if (_end - _p >= 2 && _p[0] == '/' && _p[1] == '/') {
				while (_p < _end && *_p != '\n')
					++_p;
			} else if (_end - _p >= 2 && _p[0] == '/' && _p[1] == '*') {
				const char* close = std::search(_p + 2, _end, "*/", "*/" + 2);
				// A block comment that is never closed swallows the rest of the text.
				_p = close == _end ? _end : close + 2;
			} else {
				return;
			}
		}
	}

	static bool bare(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

	bool string(std::string& out)
	{
		++_p;  // the opening quote
		while (_p < _end && *_p != '"') {
			char c = *_p++;
			if (c != '\\') {
				out += c;
				continue;
			}
			// A backslash as the last character leaves the loop and is reported below as a missing
			// closing quote.
			if (_p >= _end)
				break;
			char e = *_p++;
			switch (e) {
			case 'n': out += '\n'; break;
			case 't': out += '\t'; break;
			case 'r': out += '\r'; break;
			case 'b': out += '\b'; break;
			case 'f': out += '\f'; break;
			case 'u': {
				if (_end - _p < 4)
					return fail("a \\u escape without four digits");
				unsigned code = static_cast<unsigned>(std::stoul(std::string(_p, 4), nullptr, 16));
				_p += 4;
				if (code < 0x80) {
					out += static_cast<char>(code);
				} else if (code < 0x800) {
					out += static_cast<char>(0xC0 | (code >> 6));
					out += static_cast<char>(0x80 | (code & 0x3F));
				} else {
					out += static_cast<char>(0xE0 | (code >> 12));
					out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
					out += static_cast<char>(0x80 | (code & 0x3F));
				}
				break;
			}
			// An escaped quote, backslash or slash stands for itself, as does any other character
			// without a case here.
			default: out += e; break;
			}
		}
		if (_p >= _end)
			return fail("a string without its closing quote");
		++_p;
		return true;
	}

	bool key(std::string& out)
	{
		// Reads a character without a bounds check, so the caller must have made sure that text is
		// left.
		if (*_p == '"')
			return string(out);
		const char* from = _p;
		while (_p < _end && bare(*_p))
			++_p;
		if (_p == from)
			return fail("expected a key");
		out.assign(from, _p);
		return true;
	}

	// Members up to `close` (the end of the text for the root).
	bool members(Node& n, char close, int depth)
	{
		n.type = OBJECT;
		// The map sorts the keys and settles duplicates: the last value given for a key wins.
		std::map<std::string, Node> sorted;
		for (;;) {
			skip();
			if (close ? (_p < _end && *_p == close) : _p == _end)
				break;
			if (_p >= _end)
				return fail("an object without its closing brace");
			std::string k;
			if (!key(k))
				return false;
			skip();
			if (_p >= _end || (*_p != '=' && *_p != ':'))
				return fail("expected \"=\" or \":\" after a key");
			++_p;
			Node v;
			if (!value(v, depth + 1))
				return false;
			sorted[k] = std::move(v);
		}
		if (close)
			++_p;
		// Keys in byte order, as strcmp orders them.
		for (auto& [key, member] : sorted)
			n.members.push_back(Member{key, std::move(member)});
		return true;
	}

	bool number(Node& n)
	{
		const char* from = _p;
		if (*_p == '-')
			++_p;
		bool fractional = false;
		// A sign inside the number is accepted only right after the exponent letter, as in 1e-5.
		while (_p < _end && (std::isdigit(static_cast<unsigned char>(*_p)) || *_p == '.' || *_p == 'e' || *_p == 'E' ||
		                     ((*_p == '+' || *_p == '-') && (_p[-1] == 'e' || _p[-1] == 'E')))) {
			fractional = fractional || *_p == '.' || *_p == 'e' || *_p == 'E';
			++_p;
		}
		const std::string text(from, _p);
		// Unknown words also end up here, since value() tries a number last and no character of
		// theirs matched.
		if (text.empty() || text == "-")
			return fail("expected a value");
		const double d = std::strtod(text.c_str(), nullptr);
		// A number is an integer only if it has neither point nor exponent and fits 32 bits: 7 is
		// one, while 7.0, 1e3 and 2147483648 become floats.
		if (!fractional && d >= -2147483648.0 && d <= 2147483647.0) {
			n.type = INTEGER;
			n.i = static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 10));
		} else {
			n.type = FLOAT;
			n.f = static_cast<float>(d);
		}
		return true;
	}

	bool value(Node& n, int depth)
	{
		skip();
		// Bounds the recursion here and in the writer, which descends through the same tree.
		if (depth > 128)
			return fail("nested too deeply");
		if (_p >= _end)
			return fail("expected a value");
		char c = *_p;
		if (c == '{') {
			++_p;
			return members(n, '}', depth);
		}
		if (c == '[') {
			++_p;
			n.type = ARRAY;
			for (;;) {
				skip();
				if (_p >= _end)
					return fail("an array without its closing bracket");
				if (*_p == ']') {
					++_p;
					return true;
				}
				n.elements.emplace_back();
				// The reference to the last element stays valid during the call, because nested
				// parsing adds only to that element's own lists.
				if (!value(n.elements.back(), depth + 1))
					return false;
			}
		}
		if (c == '"') {
			n.type = STRING;
			return string(n.s);
		}
		for (const char* word : {"true", "false", "null"}) {
			const size_t len = strlen(word);
			// The word must not run on into further key characters, so "trueish" is not taken for
			// true.
			if (static_cast<size_t>(_end - _p) >= len && std::equal(word, word + len, _p) &&
			    (static_cast<size_t>(_end - _p) == len || !bare(_p[len]))) {
				_p += len;
				n.type = word[0] == 'n' ? NIL : BOOL;
				n.b = word[0] == 't';
				return true;
			}
		}
		return number(n);
	}

	const char* _p;
	const char* _end;
	const char* _start;
	std::string _error;
};

// Lays the tree out in one growing buffer. Positions are kept as indices, not pointers, because
// any append can move the data. Text is padded, so the buffer's size is a multiple of 4 before
// each append and all words are aligned. An instance serves one build, as the buffer is moved out
// at the end.
class Writer {
public:
	bool build(const Node& root, Bytes& blob, std::string& error)
	{
		Type type = root.type;
		// The blob opens with the root's type and its value slot. For the text a = 1 that is 6 and
		// offset 8, where the object holds count 1 and an entry {24, 2, 1}; the key "a" follows at
		// 24, padded to end at 28.
		word_at(append_word(), type);
		size_t slot = append_word();
		if (!value(slot, root, false, error))
			return false;
		blob = std::move(_data);
		return true;
	}

private:
	size_t append_word()
	{
		_data.resize(_data.size() + 4, 0);
		return _data.size() - 4;
	}

	void word_at(size_t at, uint32_t w)
	{
		for (int k = 0; k < 4; ++k)
			_data[at + k] = static_cast<uint8_t>(w >> (8 * k));
	}

	uint32_t text(const std::string& s)
	{
		// Equal strings, keys included, are stored once and share an offset.
		auto it = _strings.find(s);
		if (it != _strings.end())
			return it->second;
		const uint32_t at = static_cast<uint32_t>(_data.size());
		_data.insert(_data.end(), s.begin(), s.end());
		_data.push_back(0);
		// "abc" takes 4 bytes with its terminator, "abcd" takes 5 and is padded to 8.
		while (_data.size() % 4)
			_data.push_back(0);
		_strings[s] = at;
		return at;
	}

	// Fills a slot that is already reserved. Scalars go into it directly; strings, arrays and
	// objects are appended at the end and leave their offset there. as_float affects integers
	// only.
	bool value(size_t slot, const Node& n, bool as_float, std::string& error)
	{
		switch (n.type) {
		case NIL: word_at(slot, 0); return true;
		case BOOL: word_at(slot, n.b ? 1 : 0); return true;
		case INTEGER: {
			if (as_float) {
				const float f = static_cast<float>(n.i);
				uint32_t bits;
				memcpy(&bits, &f, 4);
				word_at(slot, bits);
			} else {
				word_at(slot, static_cast<uint32_t>(n.i));
			}
			return true;
		}
		case FLOAT: {
			uint32_t bits;
			memcpy(&bits, &n.f, 4);
			word_at(slot, bits);
			return true;
		}
		case STRING: word_at(slot, text(n.s)); return true;
		case ARRAY: return array(slot, n, error);
		case OBJECT: return object(slot, n, error);
		}
		return true;
	}

	bool array(size_t slot, const Node& n, std::string& error)
	{
		// Elements carry no type of their own, so one type word must fit them all. A single float
		// turns every integer into a float: [1, 2.5] is stored as 1.0 and 2.5, while [1, "a"]
		// fails. Inner arrays have their own headers, so [[1], ["a"]] is allowed.
		Type element = n.elements.empty() ? NIL : n.elements[0].type;
		bool promote = false;
		for (const Node& e : n.elements)
			promote = promote || e.type == FLOAT;
		for (const Node& e : n.elements) {
			const bool number = e.type == INTEGER || e.type == FLOAT;
			if (promote ? !number : e.type != element) {
				error = "an array that mixes kinds of values cannot be frozen";
				return false;
			}
		}
		const size_t at = _data.size();
		word_at(slot, static_cast<uint32_t>(at));
		// All slots are reserved before any value is written; nested data then lands behind them
		// and the elements stay contiguous. Three elements take 8 + 12 = 20 bytes.
		_data.resize(at + 8 + 4 * n.elements.size(), 0);
		word_at(at, promote ? FLOAT : element);
		word_at(at + 4, static_cast<uint32_t>(n.elements.size()));
		for (size_t k = 0; k < n.elements.size(); ++k)
			if (!value(at + 8 + 4 * k, n.elements[k], promote, error))
				return false;
		return true;
	}

	bool object(size_t slot, const Node& n, std::string& error)
	{
		const size_t at = _data.size();
		word_at(slot, static_cast<uint32_t>(at));
		// As with arrays, the whole table comes first: a count, then 12 bytes per member for key
		// offset, type and value, in the sorted order the reader produced.
		_data.resize(at + 4 + 12 * n.members.size(), 0);
		word_at(at, static_cast<uint32_t>(n.members.size()));
		for (size_t k = 0; k < n.members.size(); ++k) {
			const size_t entry = at + 4 + 12 * k;
			word_at(entry, text(n.members[k].first));
			word_at(entry + 4, n.members[k].second.type);
			if (!value(entry + 8, n.members[k].second, false, error))
				return false;
		}
		return true;
	}

	Bytes _data;
	std::map<std::string, uint32_t> _strings;
};

}  // namespace const_config_writer_internal

bool freeze_config_text(const std::string& text, Bytes& blob, std::string& error)
{
	using namespace const_config_writer_internal;
	// On failure the caller's blob keeps its old content, and on success the error string is not
	// touched.
	Node root;
	Reader reader(text);
	if (!reader.root(root, error))
		return false;
	return Writer().build(root, blob, error);
}

}  // namespace datagen

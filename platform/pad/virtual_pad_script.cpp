/*
 * Turns script text into a list of steps ordered by frame. The text is cut into lines, each line
 * into words, and the words are checked against tables of command and button names before a step
 * is stored. Checks on counts and ranges happen here, so whoever plays the steps can index and
 * narrow their values without testing again. The first bad line ends the parse, and its reason
 * travels up through one string that gains the script's name and line number at the top.
 */
#include "platform/pad/virtual_pad_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace platform::pad::virtual_pad_script {

namespace virtual_pad_script_internal {

struct ButtonName {
	const char* name;
	uint32_t bit;
};

// LineReader::button() repeats these names in its error text, so a change here needs the same
// change there.
const ButtonName buttons[] = {
    {"l1", BUTTON_L1},
    {"l3", BUTTON_L3},
    {"r1", BUTTON_R1},
    {"r3", BUTTON_R3},
    {"triangle", BUTTON_TRIANGLE},
    {"circle", BUTTON_CIRCLE},
    {"cross", BUTTON_CROSS},
    {"square", BUTTON_SQUARE},
    {"up", BUTTON_UP},
    {"right", BUTTON_RIGHT},
    {"down", BUTTON_DOWN},
    {"left", BUTTON_LEFT},
    {"options", BUTTON_OPTIONS},
    {"touch_pad", BUTTON_TOUCH_PAD},
};

struct CommandName {
	const char* name;
	Command command;
	// The number of arguments after the user; -1: one or more.
	int arguments;
};

// The counts also guard memory: parse_step() indexes words and fills a step's arrays by them.
// Orientation's 4 fills floats exactly; touch's 4 are the finger and then the three entries of
// values.
const CommandName commands[] = {
    {"login", Command::LOGIN, 0},
    {"logout", Command::LOGOUT, 0},
    {"press", Command::PRESS, -1},
    {"release", Command::RELEASE, -1},
    {"stick", Command::STICK, 3},
    {"trigger", Command::TRIGGER, 2},
    {"orientation", Command::ORIENTATION, 4},
    {"acceleration", Command::ACCELERATION, 3},
    {"angular_velocity", Command::ANGULAR_VELOCITY, 3},
    {"touch", Command::TOUCH, 4},
    {"untouch", Command::UNTOUCH, 1},
    {"unplug", Command::UNPLUG, 0},
    {"plug", Command::PLUG, 0},
    {"dead_zone", Command::DEAD_ZONE, 2},
};

// Declared apart from its definition to carry the attribute, which lets the compiler check
// arguments against the format string.
SystemString format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
SystemString format(const char* fmt, ...)
{
	char buffer[512];
	va_list args;
	va_start(args, fmt);
	// Longer text is cut to 511 characters and still ends in a zero. Callers quote script words
	// with %.64s, so a long word cannot crowd out the reason that follows it.
	vsnprintf(buffer, sizeof(buffer), fmt, args);
	va_end(args);
	return SystemString(buffer);
}

using Words = SystemVector<SystemString>;

// Reads the words of one line; a failure's reason goes to why.
class LineReader {
public:
	// Both are kept as references and must outlive the reader.
	LineReader(const Words& words, SystemString& why) : _words(words), _why(why) {}

	// A whole decimal number from lo to hi.
	bool number(size_t i, long lo, long hi, const char* what, long& out)
	{
		const char* w = _words[i].c_str();
		char* end = nullptr;
		// strtol sets errno on overflow but does not clear it on success, so an old error would
		// otherwise refuse a good number.
		errno = 0;
		long v = strtol(w, &end, 10);
		// strtol would also take a leading plus sign; this refuses "+5". The test of *end refuses
		// "12x" and a lone "-".
		bool digits = isdigit(static_cast<unsigned char>(w[0])) || w[0] == '-';
		if (!digits || *end != 0 || errno != 0 || v < lo || v > hi) {
			_why = format("%s '%.64s' is not a whole number from %ld to %ld", what, w, lo, hi);
			return false;
		}
		out = v;
		return true;
	}

	bool finite(size_t i, float& out)
	{
		const char* w = _words[i].c_str();
		char* end = nullptr;
		float v = strtof(w, &end);
		// strtof accepts "inf" and "nan" and turns an overflow such as "1e39" into infinity;
		// isfinite refuses all three.
		if (end == w || *end != 0 || !std::isfinite(v)) {
			_why = format("'%.64s' is not a finite number", w);
			return false;
		}
		out = v;
		return true;
	}

	bool choice(size_t i, const char* a, const char* b, unsigned& out)
	{
		const SystemString& w = _words[i];
		if (w == a || w == b) {
			// The order of a and b fixes the number stored: "left" or "l2" gives 0, "right" or
			// "r2" gives 1, as Step::which expects.
			out = w == a ? 0u : 1u;
			return true;
		}
		_why = format("'%.64s' is neither %s nor %s", w.c_str(), a, b);
		return false;
	}

	bool button(size_t i, uint32_t& out)
	{
		for (const ButtonName& b : buttons) {
			if (_words[i] == b.name) {
				// Adds to out, so several words build one mask and a repeated button does no harm.
				// The caller must start from 0.
				out |= b.bit;
				return true;
			}
		}
		_why = format("'%.64s' is no button (l1 l3 r1 r3 triangle circle cross square up right down left options "
		              "touch_pad)",
		              _words[i].c_str());
		return false;
	}

private:
	const Words& _words;
	SystemString& _why;
};

Words split(const SystemString& line)
{
	Words words;
	size_t i = 0;
	while (i < line.size()) {
		while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
			++i;
		size_t start = i;
		while (i < line.size() && line[i] != ' ' && line[i] != '\t')
			++i;
		// Blanks at the end of a line leave an empty range here, which must not become a word. " 5
		// login 1 " gives "5", "login" and "1".
		if (i > start)
			words.push_back(line.substr(start, i - start));
	}
	return words;
}

// Parses the words of one step line after its frame; false with the reason in why.
bool parse_step(const Words& w, Step& s, SystemString& why)
{
	// Word 0 is the frame, 1 the command, 2 the user, and arguments start at 3. The caller has
	// made sure that words 0 and 1 exist.
	LineReader r(w, why);
	const CommandName* found = nullptr;
	for (const CommandName& c : commands)
		if (w[1] == c.name)
			found = &c;
	if (!found) {
		why = format("unknown command '%.64s'", w[1].c_str());
		return false;
	}
	s.command = found->command;
	if (w.size() < 3) {
		why = format("%s: the user is missing", found->name);
		return false;
	}
	long user = 0;
	if (!r.number(2, 1, 2147483647L, "user", user))
		return false;
	s.user = static_cast<UserId>(user);
	// Cannot wrap below zero, as lines with fewer than 3 words were refused above.
	size_t given = w.size() - 3;
	if (found->arguments < 0 && given == 0) {
		why = format("%s takes one or more buttons after the user", found->name);
		return false;
	}
	if (found->arguments >= 0 && given != static_cast<size_t>(found->arguments)) {
		why = format("%s takes %d argument(s) after the user, not %zu", found->name, found->arguments, given);
		return false;
	}
	long v = 0;
	switch (s.command) {
	case Command::PRESS:
	case Command::RELEASE:
		for (size_t i = 3; i < w.size(); ++i)
			if (!r.button(i, s.buttons))
				return false;
		return true;
	case Command::STICK:
		if (!r.choice(3, "left", "right", s.which))
			return false;
		for (size_t i = 0; i < 2; ++i) {
			if (!r.number(4 + i, 0, 255, "stick byte", v))
				return false;
			s.values[i] = static_cast<unsigned>(v);
		}
		return true;
	case Command::TRIGGER:
		if (!r.choice(3, "l2", "r2", s.which) || !r.number(4, 0, 255, "trigger byte", v))
			return false;
		s.values[0] = static_cast<unsigned>(v);
		return true;
	case Command::ORIENTATION:
	case Command::ACCELERATION:
	case Command::ANGULAR_VELOCITY:
		for (size_t i = 3; i < w.size(); ++i)
			if (!r.finite(i, s.floats[i - 3]))
				return false;
		return true;
	case Command::TOUCH:
	case Command::UNTOUCH: {
		if (!r.number(3, 0, MAX_TOUCH_NUM - 1, "finger", v))
			return false;
		s.which = static_cast<unsigned>(v);
		// Indexed by i - 4 for the words after the finger. "5 touch 1 0 7 100 200" puts finger 0
		// in which and 7, 100, 200 in values. Untouch has no such words, so its loop does not run.
		static const long highest[] = {255, 65535, 65535};
		static const char* const what[] = {"touch id", "touch x", "touch y"};
		for (size_t i = 4; i < w.size(); ++i) {
			if (!r.number(i, 0, highest[i - 4], what[i - 4], v))
				return false;
			s.values[i - 4] = static_cast<unsigned>(v);
		}
		return true;
	}
	case Command::DEAD_ZONE:
		for (size_t i = 0; i < 2; ++i) {
			if (!r.number(3 + i, 0, 255, "dead zone byte", v))
				return false;
			s.values[i] = static_cast<unsigned>(v);
		}
		return true;
	// The remaining commands take no arguments, which the count check above has already enforced.
	default: return true;
	}
}

// Parses one line; blank and comment lines add nothing.
bool parse_line(SystemString line, unsigned number, Script& script, SystemString& why)
{
	// Must come before the words are read: the number readers work on C strings, so "12" followed
	// by a zero byte and more text would pass as 12.
	if (line.find('\0') != SystemString::npos) {
		why = "the line holds a zero byte";
		return false;
	}
	size_t hash = line.find('#');
	if (hash != SystemString::npos)
		line.resize(hash);
	// Lines are cut at the newline only, so one ending in CR LF keeps its CR. Left in place, it
	// would join the last word and make a number such as "1" fail.
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	Words w = split(line);
	if (w.empty())
		return true;
	LineReader r(w, why);
	// Tested before the frame is read, because this line has none. If it appears more than once,
	// the last one counts.
	if (w[0] == "initial_user") {
		long user = 0;
		if (w.size() != 2) {
			why = "initial_user takes one user";
			return false;
		}
		if (!r.number(1, 1, 2147483647L, "user", user))
			return false;
		script.has_initial_user = true;
		script.initial_user = static_cast<UserId>(user);
		return true;
	}
	long frame = 0;
	if (!r.number(0, 0, MAX_FRAME, "frame", frame))
		return false;
	if (w.size() < 2) {
		why = "a command must follow the frame";
		return false;
	}
	// The braces zero the fields: button bits are added to what is there, and fields the command
	// does not use stay 0.
	Step s{};
	s.frame = static_cast<int>(frame);
	s.line = number;
	if (!parse_step(w, s, why))
		return false;
	// Joined from the words, so the log shows single spaces and no comment: "5   login 1 # hi"
	// becomes "5 login 1".
	for (const SystemString& word : w)
		s.text += (s.text.empty() ? "" : " ") + word;
	script.steps.push_back(std::move(s));
	return true;
}

}  // namespace virtual_pad_script_internal

bool parse(const char* text, size_t size, const char* name, Script& out, SystemString& error)
{
	using namespace virtual_pad_script_internal;
	if (size > MAX_SIZE) {
		error = format("%s: %zu bytes is more than a script may hold (%zu)", name, size, MAX_SIZE);
		return false;
	}
	// Filled apart from out, which is assigned only after the last line has passed.
	Script script;
	SystemString why;
	unsigned number = 0;
	for (size_t pos = 0; pos < size;) {
		size_t end = pos;
		while (end < size && text[end] != '\n')
			++end;
		// Blank and comment lines count too, so the number matches what an editor shows. A newline
		// at the very end starts no further line: "a\nb\n" has two.
		++number;
		if (!parse_line(SystemString(text + pos, end - pos), number, script, why)) {
			error = format("%s:%u: %s", name, number, why.c_str());
			return false;
		}
		pos = end + 1;
	}
	// By frame, and within a frame in file order: lines are numbered in file order.
	std::sort(script.steps.begin(), script.steps.end(), [](const Step& a, const Step& b) {
		return a.frame != b.frame ? a.frame < b.frame : a.line < b.line;
	});
	out = std::move(script);
	return true;
}

}  // namespace platform::pad::virtual_pad_script

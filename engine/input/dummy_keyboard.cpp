// The dummy keyboard's key names by slot. Slots 14 to 47, 58 to 64 and 91 to
// 127 have no key and stay unnamed.

#include "engine/input/dummy_controllers.h"

namespace kelvaron {

namespace dummy_keyboard_internal {

// Pairs a button slot with a name that finds it. The constructor walks the table once and hands
// each pair to name_button, so the order of the rows matters only where a slot occurs twice.
struct Key {
	// Must stay below NUM_KEYS, because name_button uses it directly as an index into the list of
	// names.
	unsigned slot;
	const char* name;
};

// Digits and letters sit at the ASCII codes of their characters, letters under the upper-case
// code: "0" is slot 48, and "a" is slot 65, the code of 'A'. The other keys fill slots 0 to 13 and
// 128 to 266. Lookups hash the whole name, so changing a spelling here breaks code that asks for
// the old one.
const Key keys[] = {
    {0, "numpad +"}, {1, "attn"}, {2, "backspace"}, {3, "break"}, {4, "clear"}, {5, "cr sel"}, {6, "numpad ."},
    {7, "numpad /"}, {8, "er eof"}, {9, "esc"}, {10, "execute"}, {11, "ex sel"}, {12, "icoclr"}, {13, "icohlp"},
    {48, "0"}, {49, "1"}, {50, "2"}, {51, "3"}, {52, "4"}, {53, "5"}, {54, "6"}, {55, "7"}, {56, "8"}, {57, "9"},
    {65, "a"}, {66, "b"}, {67, "c"}, {68, "d"}, {69, "e"}, {70, "f"}, {71, "g"}, {72, "h"}, {73, "i"}, {74, "j"},
    {75, "k"}, {76, "l"}, {77, "m"}, {78, "n"}, {79, "o"}, {80, "p"}, {81, "q"}, {82, "r"}, {83, "s"}, {84, "t"},
    {85, "u"}, {86, "v"}, {87, "w"}, {88, "x"}, {89, "y"}, {90, "z"},
    {128, "numpad *"}, {129, "noname"}, {130, "numpad 0"}, {131, "numpad 1"}, {132, "numpad 2"},
    {133, "numpad 3"}, {134, "numpad 4"}, {135, "numpad 5"}, {136, "numpad 6"}, {137, "numpad 7"},
    {138, "numpad 8"}, {139, "numpad 9"}, {140, "oem_1 (: ;)"}, {141, "oem_102 (> <)"}, {142, "oem_2 (? /)"},
    {143, "oem_3 (~ `)"}, {144, "oem_4 ({ [)"}, {145, "oem_5 (| )"}, {146, "oem_6 (} ])"},
    {147, "oem_7 (\" ')"}, {148, "oem_8 (par !)"}, {149, "oem attn"}, {150, "auto"}, {151, "ax"},
    {152, "back tab"}, {153, "oemclr"}, {154, "oem_comma (< ,)"}, {155, "copy"}, {156, "cu sel"},
    {157, "enlw"}, {158, "finish"}, {159, "loya"}, {160, "mashu"},
    // The same key under two names: both find slot 161, whose name is the second.
    {161, "roya"}, {161, "touroku"},
    {162, "jump"}, {163, "oem_minus (_ -)"}, {164, "oempa1"}, {165, "oempa2"}, {166, "oempa3"},
    {167, "oem_period (> .)"}, {168, "oem_plus (+ =)"}, {169, "reset"}, {170, "wsctrl"}, {171, "pa1"},
    {172, "packet"}, {173, "play"}, {174, "process"}, {175, "enter"}, {176, "select"}, {177, "separator"},
    {178, "space"}, {179, "num -"}, {180, "tab"}, {181, "zoom"}, {182, "accept"}, {183, "context menu"},
    {184, "browser back"}, {185, "browser favorites"}, {186, "browser forward"}, {187, "browser home"},
    {188, "browser refresh"}, {189, "browser search"}, {190, "browser stop"}, {191, "caps lock"},
    {192, "convert"}, {193, "delete"}, {194, "arrow down"}, {195, "end"}, {196, "f1"}, {197, "f10"},
    {198, "f11"}, {199, "f12"}, {200, "f13"}, {201, "f14"}, {202, "f15"}, {203, "f16"}, {204, "f17"},
    {205, "f18"}, {206, "f19"}, {207, "f2"}, {208, "f20"}, {209, "f21"}, {210, "f22"}, {211, "f23"},
    {212, "f24"}, {213, "f3"}, {214, "f4"}, {215, "f5"}, {216, "f6"}, {217, "f7"}, {218, "f8"}, {219, "f9"},
    {220, "final"}, {221, "help"}, {222, "home"}, {223, "ico00 *"}, {224, "insert"}, {225, "junja"},
    {226, "kana"}, {227, "kanji"}, {228, "app1"}, {229, "app2"}, {230, "mail"}, {231, "media"},
    {232, "left button **"}, {233, "left ctrl"}, {234, "arrow left"}, {235, "left alt"}, {236, "left shift"},
    {237, "left win"}, {238, "middle button **"}, {239, "next track"}, {240, "play / pause"},
    {241, "previous track"}, {242, "stop"}, {243, "mode change"}, {244, "page down"}, {245, "non convert"},
    {246, "num lock"}, {247, "jisho"}, {248, "pause"}, {249, "print"}, {250, "page up"},
    {251, "right button **"}, {252, "right ctrl"}, {253, "arrow right"}, {254, "right alt"},
    {255, "right shift"}, {256, "right win"}, {257, "scrol lock"}, {258, "shift"}, {259, "sleep"},
    {260, "print screen"}, {261, "arrow up"}, {262, "volume down"}, {263, "volume mute"}, {264, "volume up"},
    {265, "x button 1 **"}, {266, "x button 2 **"},
};

}  // namespace dummy_keyboard_internal

// Replaces the identity left by the base constructor, which is empty strings and the GAMEPAD
// category, then lays out the buttons.
DummyKeyboard::DummyKeyboard(Allocator& a) : KeyboardInputController(a)
{
	// The base stores only the pointer, so the text must outlive the controller, as a string
	// literal does.
	_type = "dummy_keyboard";
	_name = "dummy_keyboard";
	_category = KEYBOARD;
	// Has to come before the naming, since name_button writes into lists that this call sizes. The
	// highest slot in the table is 266, so 267 entries are needed, and the count includes the
	// unnamed gaps.
	resize_buttons(NUM_KEYS);
	for (const dummy_keyboard_internal::Key& k : dummy_keyboard_internal::keys)
		name_button(k.slot, k.name);
}

}  // namespace kelvaron

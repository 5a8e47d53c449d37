#pragma once
// Frozen configuration blobs, as configuration resources (the render
// configuration) are stored: configuration text in the engine's simplified
// JSON is read and written as the blob of 32-bit words the engine reads in
// place. Written apart from the engine's parser and builder, so that the two
// cannot agree on a wrong layout.
//
// Layout (little-endian words, offsets in bytes from the blob's start): the
// root's type and value word, then blocks in the order they are reached,
// depth first. Types: nil 0, bool 1, integer 2, float 3, string 4, array 5,
// object 6. An array block is the element type, the count and one value word
// each (integers among floats are stored as floats); an object block is the
// count and per entry the key's offset, the type and the value word, keys in
// byte order. A string is its bytes, a zero and zeros up to a multiple of 4;
// each distinct text is stored once.

#include "tools/datagen/bytes.h"

#include <string>

namespace datagen {

// Reads configuration text (a root object without braces, bare or quoted
// keys, "=" or ":", optional commas, // and /* */ comments, JSON strings,
// numbers, true, false, null, arrays and objects) and freezes it. False, with
// the line, for text that does not read or cannot be frozen (an array that
// mixes kinds other than integers and numbers). A key given twice keeps its
// last value.
bool freeze_config_text(const std::string& text, Bytes& blob, std::string& error);

}  // namespace datagen

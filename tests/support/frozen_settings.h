/*
 * Parses SJSON text into a dynamic value, freezes that into one block and hands out its root. The
 * object owns the block, so an item from root() is for use while the object lives.
 */
#pragma once
// Settings for a test, parsed from simplified JSON and frozen as the program's are.

#include "foundation/collection/buffer.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/make_const_config.h"
#include "foundation/config/sjson.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvaron::test {

class Settings {
public:
	explicit Settings(const char* text = "") : _value(memory_globals::default_allocator())
	{
		// A parse error fails the test without stopping it: construction goes on and freezes
		// whatever _value holds by then.
		EXPECT_EQ(nullptr, sjson::parse(Buffer(text, static_cast<unsigned>(strlen(text))), _value)) << text;
		_blob = make_const_config::make_const_config(memory_globals::default_allocator(), _value, false);
	}
	~Settings() { memory_globals::default_allocator().deallocate(_blob.p); }
	ConstConfigItem root() const { return ConstConfigItem(*reinterpret_cast<const ConstConfigRoot*>(_blob.p)); }

	Settings(const Settings&) = delete;
	Settings& operator=(const Settings&) = delete;

private:
	DynamicConfigValue _value;
	Buffer _blob;
};

}  // namespace kelvaron::test

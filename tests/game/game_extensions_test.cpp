// The game's Lua extensions on a booted game: Hash, Crypt with keys from the
// settings and from scripts, Util, Material.set_texture and Script.do_break.

#include "application/script/lua_debugger.h"
#include "foundation/network/console_server.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tests/game/game_lua_fixture.h"
#include "tests/support/rsa_test_key.h"
#include "tools/datagen/texture_resource.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

using namespace kelvaron;
using test::from_hex;
using test::shared_rsa_test_key;
using test::to_hex;

namespace {

// Used as text: hashing appends these 32 characters themselves, not the 16 bytes they spell.
const char* const SETTINGS_SALT = "00112233445566778899AABBCCDDEEFF";

// Writes the shared test key pair and the salt as a settings block, with the key blobs in
// hexadecimal because the settings are text.
std::string crypt_settings()
{
	const auto& k = shared_rsa_test_key();
	return std::string("crypt = {\n hash_salt = \"") + SETTINGS_SALT + "\"\n rsa_default_private_key = \"" +
	       to_hex(k.private_blob) + "\"\n rsa_default_public_key = \"" + to_hex(k.public_blob) + "\"\n}\n";
}

// Computes the expected digest with OpenSSL directly, so the Lua functions are checked against a
// separate calculation. A SHA-256 digest is 32 bytes, which d holds exactly.
std::string sha256_hex(const std::string& bytes)
{
	unsigned char d[32];
	unsigned n = 0;
	EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
	return to_hex(std::string(reinterpret_cast<char*>(d), n));
}

// A Lua helper: the bytes of a string as hexadecimal text, for the test to read back.
const char* const HEX = "function hex(s) return (s:gsub('.', function(c) return string.format('%02x', c:byte()) end)) end";

class GameExtensions : public test::GameLua {};

}  // namespace

TEST_F(GameExtensions, hashes_are_sha256_of_the_text_up_to_its_first_zero_then_the_salt)
{
	start(crypt_settings());
	EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", eval("Hash.sha256_unsalted('')"));
	EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", eval("Hash.sha256_unsalted('abc')"));
	// The doubled backslash leaves \0 for Lua to turn into a zero byte. Hashing stops there, so
	// def does not count; the encryption functions, by contrast, carry zero bytes through.
	EXPECT_EQ(eval("Hash.sha256_unsalted('abc')"), eval("Hash.sha256_unsalted('abc\\0def')"));
	EXPECT_EQ(sha256_hex(std::string("abc") + SETTINGS_SALT), eval("Hash.sha256_salted('abc')"));
	EXPECT_EQ(sha256_hex("12" + std::string(SETTINGS_SALT)), eval("Hash.sha256_salted(12)")) << "numbers pass as text";
	// The chunk name in the message shows that eval wraps its text in return tostring(...), so
	// changing that wrapper changes this string.
	EXPECT_EQ("<error: [string \"return tostring(Hash.sha256_unsalted({}))\"]:1: bad argument #1 to 'sha256_unsalted' "
	          "(string expected, got table)>",
	          eval("Hash.sha256_unsalted({})"));
}

TEST_F(GameExtensions, crypt_encrypts_with_salt_into_512_bytes_that_openssl_decrypts)
{
	start(crypt_settings());
	ASSERT_EQ("", run(HEX));
	// The first key gets handle 0. rsa_encrypt_string returns two values, the encrypted bytes and
	// their length.
	ASSERT_EQ("", run("k = Crypt.rsa_init_default_key() s, n = Crypt.rsa_encrypt_string(k, 'the text', true)"));
	EXPECT_EQ("0", eval("k"));
	EXPECT_EQ("512 512", eval("#s .. ' ' .. n"));
	EXPECT_EQ("the text", eval("Crypt.rsa_decrypt_string(k, s, true)"));
	// The encrypted bytes can hold any value, so they leave Lua as hexadecimal text and are turned
	// back here.
	const std::string bytes = from_hex(eval("hex(s)"));
	ASSERT_EQ(512u, bytes.size());
	std::string theirs;
	// With salt the result is two blocks of 256 bytes, and the second alone decrypts to the whole
	// text. Decrypting it with the test key shows that the format does not depend on the game's
	// own decrypt function.
	ASSERT_TRUE(shared_rsa_test_key().decrypt(bytes.substr(256), theirs));
	EXPECT_EQ("the text", theirs);
	// Without salt one block; zero bytes travel both ways.
	EXPECT_EQ("256 true", eval("(function() local e, n = Crypt.rsa_encrypt_string(k, 'a\\0b') "
	                           "return n .. ' ' .. tostring(Crypt.rsa_decrypt_string(k, e) == 'a\\0b') end)()"));
}

TEST_F(GameExtensions, crypt_failures_give_empty_results_and_misuse_is_a_lua_error)
{
	start(crypt_settings());
	ASSERT_EQ("", run("k = Crypt.rsa_init_default_key()"));
	testing::internal::CaptureStdout();
	// 246 bytes are fewer than the 256 of a block, but RSA padding needs room there too, so
	// encryption fails and gives an empty string and length 0.
	EXPECT_EQ("true 0", eval("(function() local s, n = Crypt.rsa_encrypt_string(k, string.rep('x', 246), true) "
	                         "return tostring(s == '') .. ' ' .. n end)()"));
	// select('#', ...) counts the results: a failed decryption returns none at all, which differs
	// from returning nil or an empty string.
	EXPECT_EQ("0", eval("select('#', Crypt.rsa_decrypt_string(k, string.rep('x', 256)))"));
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, log.find("[crypt] Error while encrypting, error code ")) << log;
	// Looks for the first 32 hexadecimal digits of the private blob, enough to notice the key
	// being printed.
	EXPECT_EQ(std::string::npos, log.find(to_hex(shared_rsa_test_key().private_blob).substr(0, 32)))
	    << "no key material in the log";

	// Only handle 0 exists at this point, so -1 and 1 test both sides of the valid range.
	EXPECT_EQ("No RSA key has handle -1.", error_of("Crypt.rsa_encrypt_string(-1, 'x')"));
	EXPECT_EQ("No RSA key has handle 1.", error_of("Crypt.rsa_decrypt_string(1, 'x')"));
	EXPECT_EQ("RSA key data of 3 bytes is not even.", error_of("Crypt.rsa_init_key('abc')"));
	EXPECT_EQ("RSA key data of 4 bytes is no private key of 256 bytes.", error_of("Crypt.rsa_init_key('abcd')"));
	EXPECT_EQ("RSA key data of 512 bytes is no public key of -2 bytes.",
	          error_of("Crypt.rsa_init_key(string.rep('a', 512), -2, true)"));
	// The number 1 is not accepted in place of true, although Lua treats it as true in a
	// condition.
	EXPECT_NE(std::string::npos, run("Crypt.rsa_init_key(string.rep('a', 512), 256, 1)").find("boolean expected"));
	// Seven more keys fill the slots; the ninth is refused.
	ASSERT_EQ("", run("for i = 1, 6 do Crypt.rsa_init_default_key(true) end "
	                  "last = Crypt.rsa_init_key(string.rep('a', 512), 256, true)"));
	// Handles count up from 0: k took 0, the six default keys 1 to 6 and this one 7. A refused
	// call above that had used up a slot would have made the keys run out earlier. Loading the
	// default key again takes a new slot each time.
	EXPECT_EQ("7", eval("last"));
	EXPECT_EQ("All 8 RSA key slots are in use.", error_of("Crypt.rsa_init_key(string.rep('a', 512), 256, true)"));
	EXPECT_EQ("All 8 RSA key slots are in use.", error_of("Crypt.rsa_init_default_key()"));
}

TEST_F(GameExtensions, keys_given_by_a_script_encrypt_and_decrypt)
{
	start();
	const auto& k = shared_rsa_test_key();
	// The keys travel as hexadecimal inside the Lua source and are turned back into bytes there.
	// The parentheses around gsub drop its second result, the number of replacements, which would
	// otherwise be passed on as the key size.
	ASSERT_EQ("", run("pair = '" + to_hex(k.key_pair()) + "' pub = '" + to_hex(k.public_blob) +
	                  "' local function bytes(h) return (h:gsub('..', function(x) return string.char(tonumber(x, 16)) end)) end "
	                  "private = Crypt.rsa_init_key(bytes(pair)) public = Crypt.rsa_init_key(bytes(pub), 256, true)"));
	EXPECT_EQ("0 1", eval("private .. ' ' .. public"));
	// The inner parentheses keep only the encrypted string. Without them the returned length would
	// become the third argument of rsa_decrypt_string, the place of the salt flag.
	EXPECT_EQ("sealed", eval("Crypt.rsa_decrypt_string(private, (Crypt.rsa_encrypt_string(public, 'sealed')))"));
	// Without a default pair or salt in the settings, their functions are errors.
	EXPECT_EQ("The settings give no default RSA key.", error_of("Crypt.rsa_init_default_key()"));
	// Starting without these settings is allowed; the error comes only when a function needs the
	// missing value.
	EXPECT_EQ("The settings give no hash salt.", error_of("Hash.sha256_salted('x')"));
}

TEST_F(GameExtensions, a_refused_default_key_in_the_settings_is_a_warning_without_the_key)
{
	// Capturing begins before start, because the warnings are written while the game boots.
	testing::internal::CaptureStdout();
	start("crypt = { rsa_default_private_key = \"abc\" rsa_default_public_key = \"zz\" hash_salt = \"short\" }\n");
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, log.find("The default RSA key of the settings must be two blobs of 512 bytes in hexadecimal."))
	    << log;
	EXPECT_NE(std::string::npos, log.find("The hash salt of the settings is not 32 hexadecimal characters.")) << log;
	EXPECT_EQ(std::string::npos, log.find("short"));
	// A refused pair counts as no pair: the error is the same as with no crypt settings at all.
	EXPECT_EQ("The settings give no default RSA key.", error_of("Crypt.rsa_init_default_key()"));
}

TEST_F(GameExtensions, util_reads_hexadecimal_into_decimal_text)
{
	start();
	// Sixteen f digits are 2^64 - 1, the largest 64-bit value, and a seventeenth stays at that
	// limit instead of wrapping. Empty text and text without hexadecimal digits give 0, not an
	// error, and a 0x prefix is accepted.
	struct Case {
		const char* in;
		const char* out;
	} cases[] = {{"ffffffffffffffff", "18446744073709551615"}, {"10", "16"}, {"0x1F", "31"}, {"", "0"},
	             {"zz", "0"}, {"fffffffffffffffff", "18446744073709551615"}};
	for (const Case& c : cases)
		EXPECT_EQ(c.out, eval(std::string("Util.hex_string_to_decimal_string('") + c.in + "')")) << c.in;
}

TEST_F(GameExtensions, set_texture_takes_textures_the_resource_manager_has_and_names_the_others)
{
	datagen::TextureDescriptor d;
	d.width = 2;
	d.height = 2;
	const datagen::Bytes texture = datagen::texture_resource(d, datagen::Bytes(datagen::linear_pixel_size(d), 0x10), 0);
	// The texture is both supplied as a file and listed in the package text, so the resource
	// manager has it by the time the script names it.
	start("", {{"textures/stone.texture", std::string(texture.begin(), texture.end())}}, "texture textures/stone\n");
	ASSERT_EQ("", run("w = Application.new_world() u = World.spawn_unit(w, 'units/thing') "
	                  "m = Mesh.material(Unit.mesh(u, 'body'), 'paint')"));
	EXPECT_EQ("Texture name \"nope\" not found in resource manager.", error_of("Material.set_texture(m, 'albedo', 'nope')"));
	EXPECT_EQ("", run("Material.set_texture(m, 'albedo', 'textures/stone')"));
	EXPECT_NE(std::string::npos, run("Material.set_texture(nil, 'albedo', 'textures/stone')").find("expected"));
}

// A break is for a debugger to end: a tool on the console that never spoke to
// the debugger would never continue it, so the break is logged and the
// script goes on.
TEST_F(GameExtensions, do_break_halts_in_the_debugger_only_while_a_debugger_is_attached)
{
	start();
	LuaDebugger& debugger = *game->lua_debugger();
	// Called straight from here, so that no Lua line runs after it and the
	// break stays pending for the test to see.
	lua_State* L = game->script().state();
	// The pcall removes the function and the pop removes the Script table, so each call leaves the
	// stack as it was. An ASSERT inside the lambda leaves only the lambda, not the test.
	auto call_do_break = [&] {
		lua_getglobal(L, "Script");
		lua_getfield(L, -1, "do_break");
		ASSERT_EQ(0, lua_pcall(L, 0, 0, 0));
		lua_pop(L, 1);
	};
	call_do_break();
	EXPECT_EQ(LuaDebugger::CONTINUE, debugger.run_mode()) << "no tool: nothing happens";
	// Runs two script lines to show that the call above left no break for them to stop in.
	ASSERT_EQ("", run("x = 1\nx = 2\n"));

	test::LoopbackPeer tool = test::LoopbackPeer::connect_to(console_server::get()->socket_address().port());
	// The connection is accepted inside update(), so the server is pumped by hand. The limit of
	// 200 turns a lost connection into a failed assertion instead of an endless loop.
	for (int i = 0; i < 200 && console_server::get()->no_connected_clients(); ++i)
		console_server::get()->update();
	ASSERT_FALSE(console_server::get()->no_connected_clients());
	testing::internal::CaptureStdout();
	call_do_break();
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(LuaDebugger::CONTINUE, debugger.run_mode()) << "a tool, but no debugger: nothing happens";
	EXPECT_NE(std::string::npos, log.find("Script.do_break() without a debugger attached: the script goes on")) << log;

	// A connection alone does not count as a debugger; this first lua_debugger command is what
	// makes attached() true, once update() has handled it.
	ASSERT_TRUE(tool.write(test::console_frame(R"({"type":"lua_debugger","command":"report_status"})")));
	for (int i = 0; i < 200 && !debugger.attached(); ++i)
		console_server::get()->update();
	ASSERT_TRUE(debugger.attached());
	call_do_break();
	EXPECT_EQ(LuaDebugger::BREAK, debugger.run_mode());
	// Ends the pending break, so that Lua code run after this point is not halted by it.
	debugger.do_continue();
}

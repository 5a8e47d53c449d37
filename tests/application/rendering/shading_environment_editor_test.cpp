// Live edits of a loaded shading environment, as the editor sends them.

#include "application/rendering/shading_environment_editor.h"
#include "application/rendering/shading_environment_variables.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "tests/application/rendering/shading_environment_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace shading_environment_editor_test {

// "env": "exposure" SCALAR, "bands" VECTOR4_ARRAY of 2, "sky" TEXTURE,
// "last" SCALAR; settings "default" and "dusk".
datagen::LooseDatabase environment_database()
{
	using namespace datagen;
	ShadingEnvironmentRecord r;
	add_shading_variable(r, SE_SCALAR, id32("exposure"));
	add_shading_variable(r, SE_VECTOR4_ARRAY, id32("bands"), 2);
	add_shading_variable(r, SE_TEXTURE, id32("sky"));
	add_shading_variable(r, SE_SCALAR, id32("last"));
	// Settings are built after the variables are in place; their order matters below, since
	// settings[1] is "dusk".
	r.settings = {shading_setting(r, id32("default")), shading_setting(r, id32("dusk"))};
	// The third argument is a variable index, so this gives "dusk" an exposure of 7 while
	// "default" keeps 0, which lets the tests tell which setting a value came from.
	put_shading_floats(r, r.settings[1], 0, {7});
	LooseDatabase db;
	db.resources.push_back({id64("shading_environment"), id64("env"), {{0, shading_environment_file(r), {}}}});
	return db;
}

// Loads "env" once per test and keeps a pointer to the live data, so each test sends editor
// messages as text and then reads the bytes they changed.
class ShadingEnvironmentEditor : public testing::Test {
protected:
	ShadingEnvironmentEditor() : db(environment_database()), services(1, &db)
	{
		services.rm.register_type(IdString64("shading_environment"))
		    .load(&shading_environment_resource::load, &shading_environment_resource::destroy);
		services.rm.register_type(IdString64("texture"));
		// Nothing loads "env" explicitly: the lookup below brings it in, so the types must be
		// registered and autoload switched on before it.
		services.rm.set_autoload_enabled(true);
		data = static_cast<ShadingEnvironmentData*>(
		    services.rm.get_void_ptr(IdString64("shading_environment"), IdString64("env")));
	}
	// Runs before the members are destroyed, while the resource manager and the database behind it
	// still exist; `data` dangles from here on.
	~ShadingEnvironmentEditor() override { services.rm.unload_all_autoloaded(); }

	// Parses one message and runs it at once. The assertion needs a function returning void and
	// leaves only this helper, so after a parse error the test goes on without the command having
	// run.
	void send(const char* text)
	{
		DynamicConfigValue v(memory_globals::default_allocator());
		ASSERT_EQ(nullptr, sjson::parse(Buffer(text, static_cast<unsigned>(strlen(text))), v)) << text;
		shading_environment_editor::command(v, services.rm);
	}
	// `offset` counts bytes and `n` counts floats. Nothing checks the range, so both must stay
	// within the setting's data.
	std::vector<float> floats(const char* setting, unsigned offset, unsigned n)
	{
		return test::floats_of(data->settings[IdString32(setting)].variable_data, offset, n);
	}

	// Declared before `services`, which is constructed with its address and is destroyed first.
	datagen::LooseDatabase db;
	test::WorldServices services;
	ShadingEnvironmentData* data;
};

}  // namespace shading_environment_editor_test

using namespace shading_environment_editor_test;

TEST_F(ShadingEnvironmentEditor, variables_of_a_setting_are_written_by_type)
{
	send(R"({"resource": "env", "message": "update_variables", "setting": "dusk", "name": "bands",
	        "type": "vector4_array", "elements": 2, "value": [1, 2, 3, 4, 5, 6, 7, 8]})");
	// "bands" starts at byte 4, behind the one float of "exposure", and its two vectors take 8
	// floats.
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}), floats("dusk", 4, 8));
	// More elements than the variable holds or than the values carry: clamped.
	send(R"({"resource": "env", "message": "update_variables", "setting": "dusk", "name": "bands",
	        "type": "vector4_array", "elements": 1000000, "value": [9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9]})");
	// Twelve values make three vectors, but "bands" holds two, so 8 floats are written.
	EXPECT_EQ(std::vector<float>(8, 9.0f), floats("dusk", 4, 8));
	send(R"({"resource": "env", "message": "update_variables", "setting": "dusk", "name": "bands",
	        "type": "scalar_array", "elements": 3, "value": [1, 2]})");
	// The message's type sets the size of an element, not the variable's own: three scalars are
	// announced, two are carried, and the third float keeps the 9 of the message before.
	EXPECT_EQ((std::vector<float>{1, 2, 9}), floats("dusk", 4, 3));
	// A vector sent to the last variable, a scalar, writes only its first component.
	send(R"({"resource": "env", "message": "update_variables", "setting": "dusk", "name": "last",
	        "type": "vector4", "value": [5, 6, 7, 8]})");
	// The variables take 4 + 32 + 16 + 4 = 56 bytes, so "last" lies at byte 52 and a whole vector
	// written there would run 12 bytes past the end.
	const unsigned size = data->settings[IdString32("dusk")].variable_data.size();
	EXPECT_EQ(5.0f, floats("dusk", size - 4, 1)[0]);
	send(R"({"resource": "env", "message": "update_variables", "setting": "dusk", "name": "exposure",
	        "type": "scalar", "value": 0.25})");
	EXPECT_EQ(0.25f, floats("dusk", 0, 1)[0]);
	send(R"({"resource": "env", "message": "update_variables", "setting": "dusk", "name": "sky",
	        "type": "texture", "value": ""})");
	shading_environment::TextureResource t;
	// The texture follows "exposure" and "bands", at 4 + 32 = 36.
	memcpy(&t, data->settings[IdString32("dusk")].variable_data.begin() + 36, sizeof(t));
	EXPECT_TRUE(t.resource.empty());
	EXPECT_EQ(shading_environment::TextureResource::NO_HANDLE, t.handle);
	EXPECT_EQ(0.0f, floats("default", 0, 1)[0]) << "other settings are left alone";
}

TEST_F(ShadingEnvironmentEditor, settings_are_added_replaced_removed_and_previewed)
{
	send(R"({"resource": "env", "message": "add_setting", "name": "noon", "src_setting": "dusk"})");
	ASSERT_TRUE(data->settings.has(IdString32("noon")));
	// The new setting starts as a copy of its source, so it has the 7 of "dusk".
	EXPECT_EQ(7.0f, floats("noon", 0, 1)[0]);
	// A second add of the name replaces the first.
	send(R"({"resource": "env", "message": "add_setting", "name": "noon", "src_setting": "default"})");
	// "default", "dusk" and one "noon"; a duplicate entry would make four.
	EXPECT_EQ(3u, data->settings.size());
	EXPECT_EQ(0.0f, floats("noon", 0, 1)[0]);

	send(R"({"resource": "env", "message": "set_editor_setting", "name": "dusk"})");
	EXPECT_EQ(IdString32("dusk"), data->editor_setting);
	Array<char> out(memory_globals::default_allocator());
	// With no weights passed in, the previewed setting still joins the blend, over the "default"
	// exposure of 0.
	shading_environment::blend(out, *data, nullptr, 0);
	EXPECT_EQ(7.0f, test::floats_of(out, 0, 1)[0]);
	send(R"({"resource": "env", "message": "update_weight", "setting": "dusk", "name": "exposure", "value": 0.5})");
	send(R"({"resource": "env", "message": "update_weight", "setting": "dusk", "name": "missing", "value": 0.0})");
	shading_environment::blend(out, *data, nullptr, 0);
	// Half way from the 0 of "default" to the 7 of "dusk": 0 + (7 - 0) * 0.5 = 3.5.
	EXPECT_EQ(3.5f, test::floats_of(out, 0, 1)[0]);
	// There is one weight per variable, not per float, so "bands" has a single one. The update
	// naming "missing" leaves all four as they were.
	EXPECT_EQ((std::vector<float>{0.5f, 1, 1, 1}), std::vector<float>(data->settings[IdString32("dusk")].variable_weights.begin(),
	                                                                data->settings[IdString32("dusk")].variable_weights.end()));

	// Removing the previewed setting ends the preview; "default" stays.
	send(R"({"resource": "env", "message": "remove_setting", "name": "dusk"})");
	EXPECT_FALSE(data->settings.has(IdString32("dusk")));
	EXPECT_TRUE(data->editor_setting.empty());
	test::ScopedConsole console;
	send(R"({"resource": "env", "message": "remove_setting", "name": "default"})");
	EXPECT_TRUE(data->settings.has(IdString32("default")));
	send(R"({"resource": "env", "message": "set_editor_setting", "name": ""})");
	EXPECT_TRUE(data->editor_setting.empty());
}

TEST_F(ShadingEnvironmentEditor, messages_naming_what_does_not_exist_are_logged_and_dropped)
{
	const char* dropped[] = {
	    R"({"resource": "env", "message": "update_variables", "setting": "nope", "name": "exposure", "type": "scalar", "value": 1})",
	    R"({"resource": "env", "message": "update_variables", "setting": "dusk", "name": "nope", "type": "vector2_array", "elements": 1, "value": [1, 2]})",
	    R"({"resource": "env", "message": "update_weight", "setting": "nope", "name": "exposure", "value": 1})",
	    R"({"resource": "env", "message": "add_setting", "name": "noon", "src_setting": "nope"})",
	    R"({"resource": "env", "message": "remove_setting", "name": "nope"})",
	};
	// Has to be in place before the first send, because the messages are counted from here.
	test::ScopedConsole console;
	for (const char* m : dropped)
		send(m);
	// Five commands, five messages: one for each name that is not found.
	EXPECT_EQ(5u, test::ConsoleRecorder::messages.size());
	// The failed add left no half-made "noon" behind, and the failed removal took nothing else
	// away.
	EXPECT_EQ(2u, data->settings.size());
	EXPECT_EQ(7.0f, floats("dusk", 0, 1)[0]);
	// Unloaded resources, unknown commands and unknown types change nothing and say nothing.
	const char* silent[] = {
	    R"({"resource": "other", "message": "remove_setting", "name": "dusk"})",
	    R"({"message": "remove_setting", "name": "dusk"})",
	    R"({"resource": "env", "message": "paint", "name": "dusk"})",
	    R"({"resource": "env", "message": "update_variables", "setting": "dusk", "name": "exposure", "type": "colour", "value": 1})",
	};
	for (const char* m : silent)
		send(m);
	// The recorder is not cleared in between, so an unchanged five means the second batch logged
	// nothing.
	EXPECT_EQ(5u, test::ConsoleRecorder::messages.size());
	EXPECT_EQ(2u, data->settings.size());
	// A "colour" handled as a scalar would have left 1 here.
	EXPECT_EQ(7.0f, floats("dusk", 0, 1)[0]);
}

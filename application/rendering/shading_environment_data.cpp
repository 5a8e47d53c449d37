/*
 * Reads a shading environment resource from an archive and accepts it only if every index and
 * offset in it holds. Loading tracks whether the data was complete, then runs one check over the
 * whole result; a failure of either replaces everything with an empty environment that has just a
 * default setting. Other code can therefore index variables and setting data without testing
 * again. A separate lookup step later writes texture handles into the settings' raw bytes.
 */
#include "application/rendering/shading_environment_data.h"

#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/error/error.h"
#include "foundation/io/assert_resource_version.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

namespace shading_environment {

// Indexed by Class, so entries must keep the order of the enum; values from NUM_CLASSES up have no
// entry and must be tested for before indexing.
const unsigned Variable::size_in_bytes[NUM_CLASSES] = {4, 8, 12, 16, 64, 4, 8, 12, 16, 64, 16};

unsigned variable_size(const Variable& v)
{
	if (v.klass >= Variable::NUM_CLASSES)
		return 0;
	// Checked at load to fit a setting, so it fits 32 bits there.
	uint64_t size = uint64_t(v.elements) * Variable::size_in_bytes[v.klass];
	// The product is formed in 64 bits and held at the 32-bit maximum, so an oversized element
	// count cannot wrap round to a small size.
	return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(size);
}

}  // namespace shading_environment

namespace shading_environment_data_internal {

using shading_environment::Variable;

// A read past the end is reported by the archive and yields zeros; this tells
// the reader that what follows would be made up.
bool remains(const InputArchive& a, int64_t bytes) { return a.size() - a.position() >= bytes; }

// Counts read from data are checked against the bytes left before anything grows.
bool read_count(InputArchive& a, unsigned& count, unsigned element_size)
{
	// Asked before the read, because the read moves the position on.
	const bool there = remains(a, 4);
	a & count;
	if (there && a.check_count(count, element_size))
		return true;
	// A refused count becomes zero, so a caller that goes on to resize gets an empty array.
	count = 0;
	return false;
}

// Two counted blocks follow each other: raw value bytes, then float weights. On false the setting
// may be half filled, and serialize then discards the whole resource.
bool read_setting(InputArchive& a, ShadingEnvironmentData::Setting& s)
{
	unsigned n = 0;
	if (!read_count(a, n, 1))
		return false;
	s.variable_data.resize(n);
	if (n)
		a.read(s.variable_data.begin(), n);
	if (!read_count(a, n, 4))
		return false;
	s.variable_weights.resize(n);
	for (float& w : s.variable_weights)
		a & w;
	return true;
}

// Goes by the class of the source variable, not by the class stored in the exposure itself. The
// source index must have been checked already.
bool exposes_texture(const ShadingEnvironmentData& d, const ShadingEnvironmentData::GlobalVariableExposure& g)
{
	return d.variable_reflection[g.src_variable].klass == Variable::TEXTURE;
}

}  // namespace shading_environment_data_internal

namespace shading_environment_data {

IdString32 default_setting() { return IdString32("default"); }

// Returns the first problem found, or null. The order counts: source indices are tested before
// exposes_texture uses them to index the reflection.
const char* check(const ShadingEnvironmentData& d)
{
	using namespace shading_environment_data_internal;
	const unsigned n_variables = d.variable_reflection.size();
	for (const Variable& v : d.variable_reflection)
		if (v.klass > Variable::UNKNOWN_CLASS)
			return "a variable has an unknown class";
	if (!d.settings.has(default_setting()))
		return "there is no \"default\" setting";
	for (const auto& e : d.settings) {
		const ShadingEnvironmentData::Setting& s = e.second;
		if (s.variable_weights.size() != n_variables)
			return "a setting does not hold one weight per variable";
		for (const Variable& v : d.variable_reflection) {
			// Summed in 64 bits: offset 0xFFFFFFF0 plus 16 elements of 4 bytes would wrap to 0x30
			// in 32 bits and pass as a small end.
			uint64_t end = uint64_t(v.offset) + uint64_t(v.elements) *
			                                        (v.klass < Variable::NUM_CLASSES ? Variable::size_in_bytes[v.klass] : 0);
			if (end > s.variable_data.size())
				return "a variable lies outside a setting's data";
		}
	}
	for (const ShadingEnvironmentData::MaterialWriter& w : d.material_writers)
		if (w.src_variable >= n_variables)
			return "a material writer names a variable that does not exist";
	// Constants and textures are numbered separately, so both totals must be known before a
	// destination can be judged. With three constants and one texture, a constant may name 0 to 2
	// and a texture only 0.
	unsigned constants = 0, textures = 0;
	for (const ShadingEnvironmentData::GlobalVariableExposure& g : d.global_variable_exposures) {
		if (g.src_variable >= n_variables)
			return "a global variable exposure names a variable that does not exist";
		++(exposes_texture(d, g) ? textures : constants);
	}
	for (const ShadingEnvironmentData::GlobalVariableExposure& g : d.global_variable_exposures)
		if (g.dst_variable >= (exposes_texture(d, g) ? textures : constants))
			return "a global variable exposure names a shader variable that does not exist";
	return nullptr;
}

}  // namespace shading_environment_data

ShadingEnvironmentData::ShadingEnvironmentData(Allocator& a)
    : variable_reflection(a), settings(a), material_writers(a), global_variable_exposures(a)
{
}

// The result passes check: with no variables, the default setting rightly holds no weights and no
// data.
void ShadingEnvironmentData::clear_to_empty_default()
{
	material = IdString64();
	variable_reflection.clear();
	settings.clear();
	material_writers.clear();
	global_variable_exposures.clear();
	editor_setting = IdString32();
	settings.insert(shading_environment_data::default_setting(), Setting(settings.allocator()));
	settings.sort();
}

void ShadingEnvironmentData::serialize(InputArchive& a)
{
	using namespace shading_environment_data_internal;
	AssertResourceVersion version(VERSION);
	a & version;
	// Another version may lay its data out differently, so nothing more is read from it.
	if (version._actual_version != VERSION) {
		clear_to_empty_default();
		return;
	}
	bool complete = remains(a, 8);
	uint64_t material_id = 0;
	a & material_id;
	material = IdString64(static_cast<unsigned long long>(material_id));

	unsigned n = 0;
	// read_count stands before the && so that it runs even after an earlier shortage; n then
	// belongs to this array and not to a previous read.
	complete = read_count(a, n, 16) && complete;
	variable_reflection.resize(n);
	for (Variable& v : variable_reflection) {
		unsigned klass = 0, name = 0;
		a & klass & v.elements & name & v.offset;
		// The class is cast as read; check refuses values beyond UNKNOWN_CLASS before the resource
		// is kept.
		v.klass = static_cast<Variable::Class>(klass);
		v.name = IdString32(name);
	}
	// The smallest setting takes 12 bytes: its name and two counts of zero, 4 bytes each.
	complete = read_count(a, n, 12) && complete;
	for (unsigned i = 0; i < n && complete; ++i) {
		unsigned name = 0;
		complete = remains(a, 4);
		a & name;
		Setting s(settings.allocator());
		complete = read_setting(a, s);
		settings.insert(IdString32(name), s);
	}
	// Stored in ascending name order; sorting again costs little and keeps
	// every lookup right should a writer get the order wrong.
	settings.sort();
	if (complete)
		complete = read_count(a, n, 12);
	// After a failure n may still hold the number of settings, so it is used only when the
	// writers' own count was read.
	material_writers.resize(complete ? n : 0);
	for (MaterialWriter& w : material_writers) {
		unsigned m = 0, dest = 0;
		a & m & dest & w.src_variable;
		w.material = IdString32(m);
		w.dest_variable = IdString32(dest);
	}
	if (complete)
		complete = read_count(a, n, 16);
	global_variable_exposures.resize(complete ? n : 0);
	for (GlobalVariableExposure& g : global_variable_exposures) {
		unsigned klass = 0, name = 0;
		a & g.src_variable & g.dst_variable & klass & name;
		g.klass = static_cast<Variable::Class>(klass);
		g.name = IdString32(name);
	}
	// This is not part of the archive, so a value left from earlier is dropped.
	editor_setting = IdString32();
	const char* problem = complete ? shading_environment_data::check(*this) : "the data is cut short";
	if (problem) {
		KV_ASSERT(problem == nullptr, "Broken shading environment: %s", problem);
		clear_to_empty_default();
	}
}

// Stores the render handle inside each setting's bytes, next to the resource name it came from. An
// empty name or a texture that is not found gets NO_HANDLE. The entry is copied out and back with
// memcpy because the byte array promises no alignment for a TextureResource.
void ShadingEnvironmentData::resource_lookup(ResourceManager& rm)
{
	using shading_environment::TextureResource;
	using shading_environment::Variable;
	for (const Variable& v : variable_reflection) {
		// A texture variable with no elements owns no bytes, and its offset may be the very end of
		// the data, so it must not be read.
		if (v.klass != Variable::TEXTURE || v.elements == 0)
			continue;
		for (auto& e : settings) {
			char* p = e.second.variable_data.begin() + v.offset;
			TextureResource t;
			memcpy(&t, p, sizeof(t));
			const Texture* texture = t.resource.empty() ? nullptr : render_globals::texture(t.resource, rm);
			t.handle = texture ? texture->render_resource_handle : TextureResource::NO_HANDLE;
			memcpy(p, &t, sizeof(t));
		}
	}
}

namespace shading_environment_resource {

// Broken data still yields an object, namely the empty default, so the caller does not get null
// for it. The object must go back through destroy with the same allocator.
void* load(void*, const IdString64&, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	ShadingEnvironmentData* data = allocator.make_new<ShadingEnvironmentData>(allocator);
	data->serialize(archive);
	return data;
}

void destroy(void*, void* data, Allocator& allocator, RenderResourceContext*)
{
	allocator.make_delete(static_cast<ShadingEnvironmentData*>(data));
}

void resource_lookup(void*, void* data, ResourceManager& rm)
{
	static_cast<ShadingEnvironmentData*>(data)->resource_lookup(rm);
}

}  // namespace shading_environment_resource

}  // namespace kelvaron

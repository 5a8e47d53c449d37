/*
 * Loads the index of a loose data directory into sorted tables and answers lookups by type and
 * name from them. The constructor and reload() fill the tables through read_index(); then range()
 * finds the run of variants of a resource, score() rates them against the preference masks, and
 * find() or has() decides. make_path() turns the chosen entry's 64-bit file name into the path
 * that is opened. Preference masks are bits of the property list as it stands when the order is
 * set, so the index has to be read first. The change-list functions at the end work without a
 * database object.
 */
#include "foundation/resource/exploded_database.h"

#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/io/assert_resource_version.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/path.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace exploded_database_internal {

using Entry = ExplodedDatabase::Entry;

// Type and name come first, so the variants of one resource lie side by side. The other fields
// break ties, which lets range() enclose a whole run between a lowest and a highest probe.
bool entry_less(const Entry& a, const Entry& b)
{
	if (a.type.id() != b.type.id())
		return a.type.id() < b.type.id();
	if (a.name.id() != b.name.id())
		return a.name.id() < b.name.id();
	if (a.property_mask != b.property_mask)
		return a.property_mask < b.property_mask;
	if (a.file.data != b.file.data)
		return a.file.data < b.file.data;
	return a.stream.data < b.stream.data;
}

// Refresh versions further apart than this are not a real history of changes.
constexpr unsigned MAX_VERSION_SPAN = 100000;

}  // namespace exploded_database_internal

using namespace exploded_database_internal;

void make_path(FileName file, DynamicString& out)
{
	// The path takes 24 characters and a terminator: 0x0123456789abcdef becomes
	// "data/01/0123456789abcdef".
	char buffer[30];
	snprintf(buffer, sizeof(buffer), "data/%02x/%016llx", static_cast<unsigned>(file.data >> 56),
	         static_cast<unsigned long long>(file.data));
	out = buffer;
}

ExplodedDatabase::ExplodedDatabase(const char* root, Allocator& a)
    : _file_system(root), _entries(a), _properties(a), _preference_properties(a), _preference_property_mask(0),
      _refresh_version(0xFFFFFFFFu)
{
	read_index();
}

// Expects empty tables, because the early returns do not clear them: an index that cannot be
// opened or has another version then gives a database without entries.
void ExplodedDatabase::read_index()
{
	ErrorContext context("Loading", "exploded_database.db");
	Allocator& a = _entries.allocator();
	Error<SharedPtr<InputBuffer>> opened = _file_system.open_input("exploded_database.db", a, false);
	if (opened.is_error()) {
		KV_ERROR("%s", opened.error());
		return;
	}
	InputArchive archive(opened.value());
	unsigned version = 0;
	archive & version;
	KV_ASSERT(version == WITHOUT_REFRESH_VERSION || version == WITH_REFRESH_VERSION,
	          "This resource was compiled with an older/newer version of the data compiler:  expected resource version "
	          "%u, but found %u. %s",
	          WITH_REFRESH_VERSION, version,
	          version < WITH_REFRESH_VERSION ? "Try update your data-compiler." : "Try update the executable for this platform.");
	if (version != WITHOUT_REFRESH_VERSION && version != WITH_REFRESH_VERSION)
		return;

	unsigned count = 0;
	archive & count;
	// An entry is stored in 36 bytes: two ids of 8, a mask of 4 and two file names of 8. The count
	// is checked against that before it sizes the table.
	if (!archive.check_count(count, 36))
		return;
	_entries.resize(count);
	for (unsigned i = 0; i < count; ++i) {
		Entry& e = _entries[i];
		archive & e.type & e.name & e.property_mask & e.file.data & e.stream.data;
	}
	// Lookups are binary searches: an unsorted index would silently hide entries.
	for (unsigned i = 1; i < count; ++i) {
		// Only a strictly smaller entry breaks the order; equal neighbours pass.
		bool sorted = !entry_less(_entries[i], _entries[i - 1]);
		KV_ASSERT_TEXT(sorted, "entries sorted", "Loose database index is not sorted at entry %u", i);
		if (!sorted) {
			_entries.clear();
			return;
		}
	}

	unsigned num_properties = 0;
	archive & num_properties;
	// Each property owns one bit of a 32-bit mask, so the shift in get_mask() may reach 31 at
	// most.
	KV_ASSERT_TEXT(num_properties <= 32, "num_properties <= 32",
	               "Loose database index lists %u properties; property masks hold 32", num_properties);
	if (num_properties > 32 || !archive.check_count(num_properties, 8))
		return;
	_properties.resize(num_properties);
	for (unsigned i = 0; i < num_properties; ++i)
		archive & _properties[i];
	if (version == WITH_REFRESH_VERSION)
		archive & _refresh_version;
}

void ExplodedDatabase::reload()
{
	// Cleared first, so a failed read leaves an empty database instead of the old entries.
	_entries.clear();
	_properties.clear();
	read_index();
}

bool ExplodedDatabase::has_property(IdString64 property) const { return _properties.has(property); }

// A property's position in the index is its bit: the third one gives 1 << 2, which is 4. An
// unknown property asserts and gives 0, so the caller tests has_property() first.
unsigned ExplodedDatabase::get_mask(IdString64 property) const
{
	for (unsigned i = 0; i < _properties.size(); ++i)
		if (_properties[i] == property)
			return 1u << i;
	KV_ASSERT(false, "Property not found %s", property.to_string());
	return 0;
}

void ExplodedDatabase::set_property_preference_order(const PropertyArray& props)
{
	_preference_properties.clear();
	_preference_property_mask = 0;
	// Walks from the least to the most preferred, so the strongest mask ends up last. With the
	// order {A, B}, A on bit 2 and B on bit 0, the list becomes {1, 4} and the combined mask 5.
	// Properties the index does not know are skipped.
	for (int i = static_cast<int>(props.size()) - 1; i >= 0; --i) {
		IdString64 p = props[static_cast<unsigned>(i)];
		if (!has_property(p))
			continue;
		unsigned m = get_mask(p);
		_preference_property_mask |= m;
		_preference_properties.push_back(m);
	}
}

int ExplodedDatabase::score(unsigned mask) const
{
	return property_score(mask, _preference_property_mask, _preference_properties.begin(), _preference_properties.size());
}

// Gives the half-open run [first, last) of a resource's variants through two binary searches;
// first equals last when there are none. For entries A, B, B, C and a search for B the result is 1
// and 3.
void ExplodedDatabase::range(ResourceID type, ResourceID name, unsigned& first, unsigned& last) const
{
	Entry low(type, name, 0, FileName::min(), FileName::min());
	Entry high(type, name, 0xFFFFFFFFu, FileName::max(), FileName::max());
	unsigned lo = 0, hi = _entries.size();
	while (lo < hi) {
		unsigned mid = lo + (hi - lo) / 2;
		if (entry_less(_entries[mid], low))
			lo = mid + 1;
		else
			hi = mid;
	}
	first = lo;
	// The upper bound cannot lie before the lower one, so the second search keeps lo and only
	// resets hi.
	hi = _entries.size();
	while (lo < hi) {
		unsigned mid = lo + (hi - lo) / 2;
		if (entry_less(high, _entries[mid]))
			hi = mid;
		else
			lo = mid + 1;
	}
	last = lo;
}

ExplodedDatabase::Entry ExplodedDatabase::find(ResourceID type, ResourceID name) const
{
	unsigned first, last;
	range(type, name, first, last);
	bool file_exists = first < last;
	KV_ASSERT(file_exists, "No compiled file found for resource '%s.%s'", name.to_string(), type.to_string());
	// Starts at the lowest int, so even a negative score is recorded and the assertion below can
	// tell "no match" from "no file".
	int best_score = static_cast<int>(0x80000000u);
	Entry best;
	for (unsigned i = first; i < last; ++i) {
		int s = score(_entries[i].property_mask);
		// Strictly greater: on equal scores the variant that comes first in the index wins.
		if (s > best_score) {
			best_score = s;
			best = _entries[i];
		}
	}
	if (file_exists)
		KV_ASSERT(best_score >= 0, "No compiled file for resource '%s.%s' matches property settings", name.to_string(),
		          type.to_string());
	// A negative score means unusable. The default entry returned then has zero file names, which
	// open() tests for.
	return best_score >= 0 ? best : Entry();
}

// Unlike find(), does not assert when nothing fits, so it suits asking about resources that may be
// absent.
bool ExplodedDatabase::has(ResourceID type, ResourceID name) const
{
	unsigned first, last;
	range(type, name, first, last);
	for (unsigned i = first; i < last; ++i)
		if (score(_entries[i].property_mask) >= 0)
			return true;
	return false;
}

void ExplodedDatabase::find_all(ResourceID type, ResourceID name, Vector<OpaqueEntry*>& out)
{
	unsigned first, last;
	range(type, name, first, last);
	for (unsigned i = first; i < last; ++i)
		out.push_back(&_entries[i]);
}

SharedPtr<InputBuffer> ExplodedDatabase::open(ResourceID type, ResourceID name, Allocator& a)
{
	ErrorContext t("resource_type", type);
	ErrorContext n("resource_name", name);
	FileName file = find(type, name).file;
	KV_ASSERT(file != FileName(), "");
	// Tested again after the assertion, so that a missing variant yields an empty pointer if
	// execution continues.
	if (file == FileName())
		return SharedPtr<InputBuffer>();
	DynamicString path(a);
	make_path(file, path);
	return _file_system.open_input(path.c_str(), a, false).value();
}

FutureInputArchive ExplodedDatabase::open_stream(ResourceID type, ResourceID name)
{
	ErrorContext t("resource_type", type);
	ErrorContext n("resource_name", name);
	FileName file = find(type, name).stream;
	KV_ASSERT_TEXT(file != FileName(), "file != FileName()", "");
	DynamicString path(_entries.allocator());
	make_path(file, path);
	return FutureInputArchive(_file_system, path.c_str());
}

// The entry must come from find_all() on this database: the cast back to Entry is unchecked, and
// the pointer refers into _entries.
SharedPtr<InputBuffer> ExplodedDatabase::open(OpaqueEntry* e, Allocator& a)
{
	DynamicString path(a);
	make_path(static_cast<Entry*>(e)->file, path);
	return _file_system.open_input(path.c_str(), a, false).value();
}

SharedPtr<InputBuffer> ExplodedDatabase::open_stream(OpaqueEntry* e, Allocator& a)
{
	DynamicString path(a);
	make_path(static_cast<Entry*>(e)->stream, path);
	return _file_system.open_input(path.c_str(), a, false).value();
}

IFileSystem::FileTime ExplodedDatabase::last_modified_time(OpaqueEntry* e)
{
	DynamicString path(_entries.allocator());
	make_path(static_cast<Entry*>(e)->file, path);
	return _file_system.last_modified_time(path.c_str()).value();
}

int64_t ExplodedDatabase::size(ResourceID type, ResourceID name)
{
	DynamicString path(_entries.allocator());
	make_path(find(type, name).file, path);
	return static_cast<int64_t>(_file_system.size(path.c_str()).value());
}

void ExplodedDatabase::warm_cache()
{
	for (Entry& e : _entries) {
		// A zero stream name means the entry has no companion.
		if (e.stream == FileName())
			continue;
		SharedPtr<InputBuffer> b = open_stream(&e, _entries.allocator());
	}
}

IExplodedDatabase* make_exploded_database(Allocator& a, const char* root, Allocator& ia)
{
	return a.make_new<ExplodedDatabase>(root, ia);
}

StringList get_resources_changed_between_versions(const char* root, unsigned old_refresh_version,
                                                  unsigned new_refresh_version, Allocator& external_ta)
{
	StringList result{0, nullptr};
	// 0xFFFFFFFF is the value of a database whose index carried no refresh version. Refusing it
	// also keeps the loop below from wrapping, as v can always step past the new version.
	if (old_refresh_version == 0xFFFFFFFFu || new_refresh_version == 0xFFFFFFFFu)
		return result;
	if (new_refresh_version <= old_refresh_version)
		return result;
	if (new_refresh_version - old_refresh_version > MAX_VERSION_SPAN) {
		logging::error("Resource", "Refresh versions %u and %u are too far apart; no changes read", old_refresh_version,
		               new_refresh_version);
		return result;
	}
	FileSystem fs(root);
	Allocator& scratch = external_ta;
	Vector<char*> collected(scratch);
	// The old version is excluded and the new one included: from 7 to 9, the lists 8 and 9 are
	// read. A version without a list is skipped, and a resource listed in both appears twice.
	for (unsigned v = old_refresh_version + 1; v <= new_refresh_version; ++v) {
		char path[64];
		snprintf(path, sizeof(path), "modified_files/%u", v);
		if (!fs.exists(path))
			continue;
		Error<SharedPtr<InputBuffer>> opened = fs.open_input(path, scratch, false);
		if (opened.is_error())
			continue;
		InputArchive archive(opened.value());
		AssertResourceVersion guard(0);
		archive & guard;
		unsigned count = 0;
		archive & count;
		if (!archive.check_count(count, 4))
			continue;
		for (unsigned i = 0; i < count; ++i) {
			unsigned length = 0;
			archive & length;
			// A bad length ends this list only; the strings gathered so far are kept.
			if (!archive.check_count(length, 1))
				break;
			char* s = static_cast<char*>(external_ta.allocate(length + 1, 4));
			if (length)
				archive.read(s, length);
			s[length] = 0;
			collected.push_back(s);
		}
	}
	result.size = collected.size();
	// Room for at least one pointer, so an empty result from here still has an array, unlike the
	// early returns.
	result.strings = static_cast<const char**>(external_ta.allocate(sizeof(char*) * (collected.size() ? collected.size() : 1), 8));
	for (unsigned i = 0; i < collected.size(); ++i)
		result.strings[i] = collected[i];
	return result;
}

void string_list_to_resource_locators(const StringList& list, Array<ResourceLocator>& out)
{
	for (unsigned i = 0; i < list.size; ++i) {
		const char* s = list.strings[i];
		// The type follows the last dot and the name ends at the first: "a/b.x.Texture" gives type
		// "texture" and name "a/b". Without a dot the whole text is the name and the type keeps
		// its default.
		const char* last_dot = strrchr(s, '.');
		const char* first_dot = strchr(s, '.');
		ResourceLocator l;
		if (last_dot) {
			char type[256];
			unsigned n = 0;
			for (const char* p = last_dot + 1; *p && n < sizeof(type) - 1; ++p)
				type[n++] = static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
			type[n] = 0;
			l.type = IdString64(type);
			l.name = IdString64(static_cast<unsigned>(first_dot - s), s);
		} else {
			l.name = IdString64(s);
		}
		out.push_back(l);
	}
}

}  // namespace kelvaron

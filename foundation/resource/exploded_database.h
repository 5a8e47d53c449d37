#pragma once
// Read access to a directory of loose compiled resources: an index names the
// file of every variant of every resource; lookups pick the variant that best
// matches the property preference order.

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/io/file_system.h"
#include "foundation/io/future_input_archive.h"
#include "foundation/resource/property_array.h"

namespace kelvaron {

struct FileName {
	FileName() : data(0) {}
	explicit FileName(uint64_t d) : data(d) {}
	static FileName min() { return FileName(0); }
	static FileName max() { return FileName(0xFFFFFFFFFFFFFFFFull); }
	bool operator==(const FileName& o) const { return data == o.data; }
	bool operator!=(const FileName& o) const { return data != o.data; }
	bool operator<(const FileName& o) const { return data < o.data; }

	uint64_t data;
};

// "data/%02x/%016llx": the top byte, then all 64 bits.
void make_path(FileName file, DynamicString& out);

struct StringList {
	unsigned size;
	const char** strings;
};

// Holds no lock: the readers may run on several threads at once; reload and
// set_property_preference_order replace the tables and must not overlap any
// other call (the main thread calls them while nothing loads).
class IExplodedDatabase {
public:
	struct OpaqueEntry {};

	virtual ~IExplodedDatabase() {}
	// Reads the index again; entry pointers handed out before become invalid.
	virtual void reload() = 0;
	// The variant the preference order chooses: its file, or its stream queued on
	// the file queue.
	virtual SharedPtr<InputBuffer> open(ResourceID type, ResourceID name, Allocator& a) = 0;
	virtual FutureInputArchive open_stream(ResourceID type, ResourceID name) = 0;
	// Whether a variant is usable under the current preference order.
	virtual bool has(ResourceID type, ResourceID name) const = 0;
	// Most preferred first.
	virtual void set_property_preference_order(const PropertyArray& properties) = 0;
	// Appends every variant, usable or not, in index order.
	virtual void find_all(ResourceID type, ResourceID name, Vector<OpaqueEntry*>& out) = 0;
	virtual unsigned property_mask(OpaqueEntry* e) = 0;
	// The index's property list.
	virtual Vector<IdString64>& properties() = 0;
	virtual SharedPtr<InputBuffer> open(OpaqueEntry* e, Allocator& a) = 0;
	virtual bool has_stream(OpaqueEntry* e) = 0;
	// Opens the entry's stream at once, not through the file queue.
	virtual SharedPtr<InputBuffer> open_stream(OpaqueEntry* e, Allocator& a) = 0;
	virtual IFileSystem::FileTime last_modified_time(OpaqueEntry* e) = 0;
	// Grows when the data compiler has changed the data.
	virtual unsigned refresh_version() = 0;
	virtual const char* root() = 0;
	// The chosen variant's file size.
	virtual int64_t size(ResourceID type, ResourceID name) = 0;
	// Opens and closes every stream companion once.
	virtual void warm_cache() = 0;
};

class ExplodedDatabase : public IExplodedDatabase {
public:
	static constexpr unsigned WITHOUT_REFRESH_VERSION = 4;
	static constexpr unsigned WITH_REFRESH_VERSION = 5;

	struct Entry : OpaqueEntry {
		Entry() : type(), name(), property_mask(0), file(), stream() {}
		Entry(ResourceID t, ResourceID n, unsigned m, FileName f, FileName s)
		    : type(t), name(n), property_mask(m), file(f), stream(s)
		{
		}
		ResourceID type;
		ResourceID name;
		unsigned property_mask;
		FileName file;
		FileName stream;
	};

	ExplodedDatabase(const char* root, Allocator& a);

	void reload() override;
	SharedPtr<InputBuffer> open(ResourceID type, ResourceID name, Allocator& a) override;
	FutureInputArchive open_stream(ResourceID type, ResourceID name) override;
	bool has(ResourceID type, ResourceID name) const override;
	void set_property_preference_order(const PropertyArray& properties) override;
	void find_all(ResourceID type, ResourceID name, Vector<OpaqueEntry*>& out) override;
	unsigned property_mask(OpaqueEntry* e) override { return static_cast<Entry*>(e)->property_mask; }
	Vector<IdString64>& properties() override { return _properties; }
	SharedPtr<InputBuffer> open(OpaqueEntry* e, Allocator& a) override;
	bool has_stream(OpaqueEntry* e) override { return static_cast<Entry*>(e)->stream != FileName(); }
	SharedPtr<InputBuffer> open_stream(OpaqueEntry* e, Allocator& a) override;
	IFileSystem::FileTime last_modified_time(OpaqueEntry* e) override;
	unsigned refresh_version() override { return _refresh_version; }
	const char* root() override { return _file_system.root(); }
	int64_t size(ResourceID type, ResourceID name) override;
	void warm_cache() override;

	// The chosen variant; a resource the index lacks is an assertion.
	Entry find(ResourceID type, ResourceID name) const;

private:
	void read_index();
	int score(unsigned mask) const;
	unsigned get_mask(IdString64 property) const;
	bool has_property(IdString64 property) const;
	void range(ResourceID type, ResourceID name, unsigned& first, unsigned& last) const;

	FileSystem _file_system;
	Vector<Entry> _entries;
	Vector<IdString64> _properties;
	Vector<unsigned> _preference_properties;
	unsigned _preference_property_mask;
	unsigned _refresh_version;
};

// Made on a (destroy it there with make_delete); its tables live on ia.
IExplodedDatabase* make_exploded_database(Allocator& a, const char* root, Allocator& ia);
// The resources the compiler changed between two refresh versions, as "name.type"
// texts; the array and every string are the caller's, on external_ta.
StringList get_resources_changed_between_versions(const char* root, unsigned old_refresh_version,
                                                  unsigned new_refresh_version, Allocator& external_ta);
// Appends a locator per "name.type" text.
void string_list_to_resource_locators(const StringList& list, Array<ResourceLocator>& out);

}  // namespace kelvaron

/*
 * Scans a "mods" folder on a command thread and builds resource packages from what it finds.
 * start_scan() queues a job whose scan_callback() fills _mods and, in bundled mode, _bundles;
 * polling is_scanning() updates the thread, and the flag falls when the job's main_collect() runs.
 * No lock guards the lists: while _is_scanning is set they belong to the scan, and the public
 * calls that read them refuse or report nothing. Afterwards make_mod_resource_package() looks up a
 * package list in a mod and spreads its resources over the bundles that hold them.
 */
#include "foundation/resource/mod_manager.h"

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/bundle_name.h"
#include "foundation/resource/checked_bundle_reader.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/resource_package_resource.h"
#include "foundation/thread/command_thread.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace {

const char* const SYSTEM = "ModManager";
const IdString64 MOD_TYPE("mod");
const IdString64 PACKAGE_TYPE("package");
// Bytes of a "mod" resource before the description.
constexpr unsigned INFO_HEADER_SIZE = 16;

// EXPLODED hands a package's resources to a single member without any bundle; BUNDLED assigns them
// to the mod's own bundle and the game's bundles.
struct Mode {
	enum Enum { EXPLODED = 0, BUNDLED = 1 };
};

// The names in the root of a folder; none when there is no folder, which means
// nothing is installed there rather than a broken installation.
void root_entries(FileSystem& fs, Vector<DynamicString>& names)
{
	Error<bool> root = fs.is_directory("");
	if (!root.is_error() && root.value())
		fs.entries("", names);
}

// A bundle and what it holds.
struct ResourceOwner {
	ResourceOwner(Allocator& a, const char* n) : allocator(a), name(a, n), resources(a) {}
	virtual ~ResourceOwner() {}
	Allocator& allocator;
	DynamicString name;
	Array<ResourceLocator> resources;
};

// The resource belongs to the Mod that lists it and is destroyed with it.
struct ModPackage {
	IdString64 name;
	ResourcePackageResource* resource;
};

struct Mod : ResourceOwner {
	Mod(Allocator& a, const char* n) : ResourceOwner(a, n), info(a), packages(a) {}
	~Mod() override
	{
		// The lists were loaded on this same allocator by read_package(). A mod refused halfway
		// through reading also frees here the lists it had already gained.
		for (unsigned i = 0; i < packages.size(); ++i)
			resource_package_resource::destroy(nullptr, packages[i].resource, allocator, nullptr);
	}
	Array<char> info;
	Array<ModPackage> packages;
};

using LocatorSet = HashSet<ResourceLocator, resource_hash, equal_to>;

// Exactly 16 lower-case hexadecimal digits: the name of one of the game's bundles.
bool is_bundle(const char* name)
{
	if (strlen(name) != 16)
		return false;
	for (const char* p = name; *p; ++p)
		if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
			return false;
	return true;
}

// A package list as stored: a count, that many locators and a flag byte. It
// came from a mod, so the count is checked before the engine's reader sees it.
const char* read_package(Array<char>& bytes, IdString64 name, Allocator& a, ResourcePackageResource*& out)
{
	out = nullptr;
	unsigned size = bytes.size();
	if (size < 4)
		return eprintf("package %s is too short for its count", name.to_id_hex());
	uint32_t count = 0;
	memcpy(&count, bytes.begin(), 4);
	// Dividing first keeps 16 * count from overflowing, since the product is formed only once the
	// count is known to fit. At least one byte must remain for the flag: 37 bytes can hold 2
	// locators (4 + 32 + 1), while 36 bytes with a count of 2 are refused.
	if (count > (size - 4) / 16 || size - 4 - 16 * count < 1)
		return eprintf("the count %u of package %s runs past its end", count, name.to_id_hex());
	// The buffer is built over the caller's bytes, so the array has to stay unchanged until the
	// load below is done.
	InputArchive archive(SharedPtr<InputBuffer>(a.make_new<MemoryInputBuffer>(bytes.begin(), size), a));
	out = static_cast<ResourcePackageResource*>(resource_package_resource::load(nullptr, name, archive, a, nullptr));
	return nullptr;
}

class ModManager : public IModManager {
public:
	ModManager(ThreadManager& tm, const char* parent_dir, Mode::Enum mode);
	~ModManager() override;

	bool start_scan() override;
	bool is_scanning() override;
	// Reports zero during a scan, so a loop over the mods does not touch the list while it is
	// being filled.
	uint32_t num_mods() override { return _is_scanning ? 0 : _mods.size(); }
	Buffer mod_info(uint32_t i) override;
	PatchedResourcePackage* make_mod_resource_package(ResourceManager& resource_manager,
	                                                  const PropertyArray& properties, uint32_t i,
	                                                  IdString64 package_id) override;
	void destroy_mod_resource_package(PatchedResourcePackage& prp) override;

	void scan_callback();
	void scan_complete_callback();

	ModManager(const ModManager&) = delete;
	ModManager& operator=(const ModManager&) = delete;

private:
	void enumerate_bundles(FileSystem& fs);
	void load_bundle(FileSystem& fs, const char* name);
	void enumerate_mods(FileSystem& fs);
	Mod* load_mod(FileSystem& fs, const char* name);
	const char* read_mod(CheckedBundleReader& reader, Mod& mod, unsigned& mod_type_count);
	void clear_mods();
	ResourcePackageResource* resource_package_resource(Mod& mod, IdString64 package_id);
	ResourceOwner* find_best_bundle_to_load_from(const LocatorSet& resources);

	// Declared before the arrays and the thread, which are constructed with it, and therefore
	// destroyed after them.
	TraceAllocator _allocator;
	FileSystem* _mod_file_system;
	// Stays null in exploded mode; the code that dereferences it runs in bundled mode only.
	FileSystem* _bundle_file_system;
	Array<Mod*> _mods;
	// Filled by a scan that finds it empty and then kept until the manager is destroyed, unlike
	// _mods, which each new scan rebuilds.
	Array<ResourceOwner*> _bundles;
	Mode::Enum _mode;
	CommandThread _thread;
	bool _is_scanning;
};

// Carries a scan through the command thread: thread_execute() does the reading, main_collect()
// ends the scanning state. It refers to the manager, whose destructor stops the thread before
// freeing anything.
class ScanJob : public CommandThreadJob {
public:
	explicit ScanJob(ModManager& manager) : _manager(manager) {}
	void thread_execute() override { _manager.scan_callback(); }
	bool main_collect() override
	{
		_manager.scan_complete_callback();
		return true;
	}

private:
	ModManager& _manager;
};

// An owner's bundle takes what the set still needs, in the bundle's own order,
// which is the order its member loads them in.
void add_resources_from_owner(LocatorSet& resources, ResourcePackage& rp, const ResourceOwner& owner)
{
	for (unsigned i = 0; i < owner.resources.size(); ++i) {
		const ResourceLocator& l = owner.resources[i];
		if (!resources.has(l))
			continue;
		resources.erase(l);
		rp.add(l.type, l.name);
	}
}

ModManager::ModManager(ThreadManager& tm, const char* parent_dir, Mode::Enum mode)
    : _allocator("mod_manager", memory_globals::default_allocator(), true), _mod_file_system(nullptr),
      _bundle_file_system(nullptr), _mods(_allocator), _bundles(_allocator), _mode(mode),
      _thread(_allocator, tm, 16, "ModManager"), _is_scanning(false)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicString mods = path::join(parent_dir, "mods", ta);
	_mod_file_system = _allocator.make_new<FileSystem>(mods.c_str());
	if (_mode == Mode::BUNDLED)
		_bundle_file_system = _allocator.make_new<FileSystem>(parent_dir);
}

ModManager::~ModManager()
{
	// A scan in progress ends first: it writes the lists freed below.
	_thread.stop_thread();
	clear_mods();
	for (unsigned i = 0; i < _bundles.size(); ++i)
		_allocator.make_delete(_bundles[i]);
	_bundles.clear();
	_allocator.make_delete(_bundle_file_system);
	_allocator.make_delete(_mod_file_system);
}

void ModManager::clear_mods()
{
	for (unsigned i = 0; i < _mods.size(); ++i)
		_allocator.make_delete(_mods[i]);
	_mods.clear();
}

bool ModManager::start_scan()
{
	if (_is_scanning)
		return false;
	// Set before the job is queued, because the worker may start at once and scan_callback()
	// asserts the flag. The old mods are cleared before that too, while this thread still owns the
	// list.
	_is_scanning = true;
	clear_mods();
	ScanJob* job = _thread.allocator().make_new<ScanJob>(*this);
	// If the queue refuses the job, it is still ours to delete and the flag is taken back. The
	// mods are already gone by then, so num_mods() gives 0 until a later scan succeeds.
	if (!_thread.add_job(job)) {
		_thread.allocator().make_delete(job);
		_is_scanning = false;
		return false;
	}
	return true;
}

// More than a query: the update lets a finished job be collected, so callers have to keep polling
// to see the scan end.
bool ModManager::is_scanning()
{
	_thread.update();
	return _is_scanning;
}

Buffer ModManager::mod_info(uint32_t i)
{
	KV_ASSERT_TEXT(!_is_scanning, "!_is_scanning", "");
	// The index comes from a script: checked in every configuration.
	KV_ASSERT_TEXT(i < _mods.size(), "i < _size", "Array index out of bounds %d >= %d", i, _mods.size());
	if (_is_scanning || i >= _mods.size())
		return Buffer();
	Mod& mod = *_mods[i];
	// A description shorter than its header has no text: nothing past the stored bytes is shown.
	if (mod.info.size() < INFO_HEADER_SIZE)
		return Buffer(mod.info.begin(), 0u);
	// With 20 stored bytes the description is the last 4; with exactly 16 it is empty.
	return Buffer(mod.info.begin() + INFO_HEADER_SIZE, mod.info.size() - INFO_HEADER_SIZE);
}

void ModManager::scan_callback()
{
	KV_ASSERT_TEXT(_is_scanning, "_is_scanning", "");
	// load_mod() opens an ErrorContext, so the thread needs a context stack. One is made only if
	// the thread has none, and only that one is deleted at the end.
	bool own_stack = !error_context::has_thread_error_context_stack();
	if (own_stack)
		error_context::make_thread_error_context_stack(_allocator);
	// The game's bundles are read once. If none were found the list is still empty, and the next
	// scan looks again.
	if (_mode == Mode::BUNDLED && _bundles.empty())
		enumerate_bundles(*_bundle_file_system);
	enumerate_mods(*_mod_file_system);
	if (own_stack)
		error_context::delete_thread_error_context_stack(_allocator);
}

void ModManager::scan_complete_callback()
{
	KV_ASSERT_TEXT(_is_scanning, "_is_scanning", "");
	_is_scanning = false;
}

void ModManager::enumerate_bundles(FileSystem& fs)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<DynamicString> names(ta);
	root_entries(fs, names);
	for (unsigned i = 0; i < names.size(); ++i) {
		if (is_bundle(names[i].c_str()))
			load_bundle(fs, names[i].c_str());
	}
}

void ModManager::load_bundle(FileSystem& fs, const char* name)
{
	// The game's own bundles go through the engine's reader; a folder that
	// happens to carry such a name is no bundle and is not opened as a file.
	Error<bool> directory = fs.is_directory(name);
	if (directory.is_error() || directory.value())
		return;
	ResourceOwner* owner = _allocator.make_new<ResourceOwner>(_allocator, name);
	Bundle bundle(fs, name, "");
	bundle.open(owner->resources);
	if (bundle.is_open())
		bundle.close();
	// Added even if the bundle did not open. An owner without resources does no harm, since
	// find_best_bundle_to_load_from() never picks one that matches nothing.
	_bundles.push_back(owner);
}

void ModManager::enumerate_mods(FileSystem& fs)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<DynamicString> names(ta);
	root_entries(fs, names);
	for (unsigned i = 0; i < names.size(); ++i) {
		Mod* mod = load_mod(fs, names[i].c_str());
		if (mod)
			_mods.push_back(mod);
	}
}

// Returns null for a mod that is refused, after logging why, so one broken file does not stop the
// scan of the others. The caller owns the result.
Mod* ModManager::load_mod(FileSystem& fs, const char* name)
{
	// The name becomes a bundle name under the mods folder when a package of the mod loads.
	if (const char* why = path::refuse_outside_root(name)) {
		logging::warning(SYSTEM, "Skipping mod %s: %s", name, why);
		return nullptr;
	}
	// The limit counts the terminator, so the longest accepted name has MAX_BUNDLE_NAME_LENGTH - 1
	// characters.
	if (strlen(name) + 1 > Bundle::MAX_BUNDLE_NAME_LENGTH) {
		logging::warning(SYSTEM, "Skipping mod %s: its file name is longer than %u characters", name,
		                 Bundle::MAX_BUNDLE_NAME_LENGTH - 1);
		return nullptr;
	}
	ErrorContext context("Loading", name);
	Mod* mod = _allocator.make_new<Mod>(_allocator, name);
	unsigned mod_type_count = 0;
	const char* why = nullptr;
	{
		// The block ends the reader before a refused mod is deleted, as the reader was given that
		// mod's arrays.
		CheckedBundleReader reader(fs, name, _allocator);
		why = read_mod(reader, *mod, mod_type_count);
	}
	if (why) {
		logging::warning(SYSTEM, "Skipping mod %s: %s", name, why);
		_allocator.make_delete(mod);
		return nullptr;
	}
	if (mod_type_count > 1)
		logging::warning(SYSTEM, "Mod %s holds %u \"mod\" resources: the last one is used", name, mod_type_count);
	if (mod_type_count > 0 && mod->info.size() < INFO_HEADER_SIZE)
		logging::warning(SYSTEM, "Mod %s: its \"mod\" resource holds %u bytes, fewer than %u: it has no description",
		                 name, mod->info.size(), INFO_HEADER_SIZE);
	return mod;
}

// Returns null on success, otherwise the reason for refusing the mod. Each resource in the table
// is passed to the reader in table order, including those whose content is not wanted, and
// finish() has the last word once all have been read.
const char* ModManager::read_mod(CheckedBundleReader& reader, Mod& mod, unsigned& mod_type_count)
{
	if (const char* why = reader.open(mod.resources))
		return why;
	Array<char> bytes(_allocator);
	for (unsigned i = 0; i < mod.resources.size(); ++i) {
		const ResourceLocator& l = mod.resources[i];
		if (l.type == MOD_TYPE) {
			++mod_type_count;
			if (const char* why = reader.next(l, &mod.info))
				return why;
		} else if (l.type == PACKAGE_TYPE) {
			if (const char* why = reader.next(l, &bytes))
				return why;
			ResourcePackageResource* package = nullptr;
			if (const char* why = read_package(bytes, l.name, _allocator, package))
				return why;
			mod.packages.push_back(ModPackage{l.name, package});
		} else if (const char* why = reader.next(l, nullptr)) {
			return why;
		}
	}
	return reader.finish();
}

// Null when the mod has no such package; if two share a name, the first one is found.
ResourcePackageResource* ModManager::resource_package_resource(Mod& mod, IdString64 package_id)
{
	for (unsigned i = 0; i < mod.packages.size(); ++i)
		if (mod.packages[i].name == package_id)
			return mod.packages[i].resource;
	return nullptr;
}

// Picks the bundle that holds the most of the resources still needed, and null when no bundle
// holds any. The comparison is strict, so on a tie the bundle enumerated earlier is taken.
ResourceOwner* ModManager::find_best_bundle_to_load_from(const LocatorSet& resources)
{
	ResourceOwner* best_bundle = nullptr;
	unsigned best = 0;
	for (unsigned i = 0; i < _bundles.size(); ++i) {
		unsigned count = 0;
		const Array<ResourceLocator>& toc = _bundles[i]->resources;
		for (unsigned j = 0; j < toc.size(); ++j)
			if (resources.has(toc[j]))
				++count;
		if (count > best) {
			best = count;
			best_bundle = _bundles[i];
		}
	}
	return best_bundle;
}

PatchedResourcePackage* ModManager::make_mod_resource_package(ResourceManager& resource_manager,
                                                              const PropertyArray& properties, uint32_t i,
                                                              IdString64 package_id)
{
	KV_ASSERT_TEXT(!_is_scanning, "!_is_scanning", "");
	KV_ASSERT_TEXT(i < _mods.size(), "i < _size", "Array index out of bounds %d >= %d", i, _mods.size());
	if (_is_scanning || i >= _mods.size())
		return nullptr;
	Mod& mod = *_mods[i];
	ResourcePackageResource* list = resource_package_resource(mod, package_id);
	if (!list)
		return nullptr;
	// The package is identified by the upper half of its id: 0x1122334455667788 gives 0x11223344.
	PatchedResourcePackage* prp = _allocator.make_new<PatchedResourcePackage>(
	    _allocator, resource_manager, IdString32(static_cast<unsigned>(package_id.id() >> 32)));
	if (_mode == Mode::EXPLODED) {
		ResourcePackage* member = prp->add();
		for (unsigned j = 0; j < list->resources.size(); ++j)
			member->add(list->resources[j].type, list->resources[j].name);
		return prp;
	}

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	// A set, so a resource listed twice is loaded once; what remains in it is what still needs an
	// owner.
	LocatorSet resources(ta);
	for (unsigned j = 0; j < list->resources.size(); ++j)
		resources.insert(list->resources[j]);
	// A mod has no stream companion: a file next to it would be taken for a mod.
	ResourcePackage* own = prp->add();
	own->set_bundle(*_mod_file_system, mod.name.c_str(), "", properties);
	// Only the mod's own bundle is marked this way; the game's bundles added below are not.
	own->bundle()->set_mod_content();
	own->clear();
	// The mod goes first, so its copy of a resource is used even where a game bundle holds the
	// same one.
	add_resources_from_owner(resources, *own, mod);
	// Each round takes the best owner and removes at least one resource, so the loop ends. If 1, 2
	// and 3 are needed and the bundles hold {1, 2} and {2, 3}, the first supplies 1 and 2 and the
	// second only 3.
	while (!resources.empty()) {
		ResourceOwner* owner = find_best_bundle_to_load_from(resources);
		if (!owner) {
			// What the mod asks for and nothing holds is left out: the package loads
			// what exists, as a loose package skips what the database lacks.
			for (unsigned j = 0; j < list->resources.size(); ++j) {
				const ResourceLocator& l = list->resources[j];
				if (!resources.has(l))
					continue;
				// Erased as it is reported, so a resource that the list names twice is logged
				// once.
				resources.erase(l);
				logging::warning(SYSTEM, "Mod %s: package %s needs %s %s, which no bundle holds; it is left out",
				                 mod.name.c_str(), package_id.to_id_hex(), l.type.to_id_hex(), l.name.to_id_hex());
			}
			break;
		}
		BundleFileNames names = bundle_file_names(owner->name.c_str());
		ResourcePackage* member = prp->add();
		member->set_bundle(*_bundle_file_system, names.name, names.stream_name, properties);
		member->clear();
		add_resources_from_owner(resources, *member, *owner);
	}
	return prp;
}

// Takes a package made by this manager. It lives on the manager's allocator, so it must be handed
// back before the manager is destroyed.
void ModManager::destroy_mod_resource_package(PatchedResourcePackage& prp)
{
	KV_ASSERT_TEXT(!_is_scanning, "!_is_scanning", "");
	_allocator.make_delete(&prp);
}

}  // namespace

// The folder given here holds the game's bundles and, below it, the "mods" folder.
IModManager* make_bundled_mod_manager(Allocator& a, ThreadManager& tm, const char* bundle_dir)
{
	return a.make_new<ModManager>(tm, bundle_dir, Mode::BUNDLED);
}

// Only the "mods" folder below the given directory is scanned; no game bundles are read.
IModManager* make_exploded_mod_manager(Allocator& a, ThreadManager& tm, const char* data_dir)
{
	return a.make_new<ModManager>(tm, data_dir, Mode::EXPLODED);
}

void destroy_mod_manager(Allocator& a, IModManager* manager)
{
	if (manager)
		a.make_delete(manager);
}

}  // namespace kelvaron

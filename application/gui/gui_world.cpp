/*
 * Makes and deletes a world's GUIs and video players and keeps the render interface told of them.
 * Creation registers the material copies first and the GUI after them; destruction takes the GUI's
 * render side first, then the copies', and deletes the GUI last. Both lists own what they point
 * to, and all of it comes from one allocator. Players need a render interface to be made, ticked
 * or destroyed, while GUIs tick without one.
 */
#include "application/gui/gui_world.h"

#include "application/rendering/render_interface.h"
#include "application/world/world_render_interface.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

// The allocator is declared before the lists that take their room from it, so it is destroyed
// after them.
GuiWorld::GuiWorld(WorldRenderInterface& wri, ResourceManager& rm, JobManager& jm)
    : _allocator("gui_world", memory_globals::default_allocator(), true), _wri(wri), _resource_manager(rm),
      _job_manager(jm), _guis(_allocator), _video_players(_allocator), _updates(0)
{
}

GuiWorld::~GuiWorld()
{
	for (Gui* g : _guis)
		_allocator.make_delete(g);
	_guis.clear();
	// Players are made only where there is a render interface.
	if (RenderInterface* ri = _wri.render_interface())
		for (VideoPlayer* vp : _video_players)
			VideoPlayer::destroy(_allocator, vp, *ri);
	_video_players.clear();
}

Gui* GuiWorld::create_gui(Gui::Init& gui, const Vector<MaterialManager*>& material_managers)
{
	for (MaterialManager* manager : material_managers) {
		for (const MaterialManager::Materials::value_type& entry : manager->materials()) {
			// The map is made at the first entry met, so with no entries the GUI keeps whatever
			// map its Init came with, which may be null.
			if (!gui.cloned_materials)
				gui.cloned_materials = _allocator.make_new<Gui::Materials>(_allocator);
			if (!entry.second.material) {
				logging::info("GuiWorld", "Material Manager Initialized: %u Material %s",
				              manager->initialized() ? 1u : 0u, entry.first.to_string());
				KV_ASSERT_TEXT(false, "it->second.material", "");
				// The copy below dereferences the material, so an entry without one is left out
				// where the assertion lets the program go on.
				continue;
			}
			Material* copy = _allocator.make_new<Material>(_allocator, *entry.second.material, Material::INIT_IMMEDIATE);
			gui.cloned_materials->insert(entry.first, copy);
		}
	}
	if (gui.cloned_materials) {
		// Sorted once, after the last insert and before the Gui is made from the Init that points
		// to the map.
		gui.cloned_materials->sort();
		for (Gui::Materials::value_type& entry : *gui.cloned_materials)
			_wri.create(*entry.second);
	}
	Gui* g = _allocator.make_new<Gui>(_allocator, _resource_manager, gui);
	_wri.create(*g);
	_guis.push_back(g);
	return g;
}

void GuiWorld::destroy_gui(Gui& gui)
{
	// The GUI is still read here and for its material map below, so its deletion has to come last.
	_wri.destroy(gui);
	// The render sides of the material copies go right after the GUI's, rather
	// than staying until the render world ends.
	if (Gui::Materials* materials = gui.init().cloned_materials)
		for (Gui::Materials::value_type& entry : *materials)
			_wri.destroy(*entry.second);
	for (unsigned i = 0; i < _guis.size(); ++i) {
		if (_guis[i] == &gui) {
			_guis.erase(_guis.begin() + i);
			break;
		}
	}
	_allocator.make_delete(&gui);
	// The list's room too, so that a world without GUIs holds nothing in the
	// allocator and a leak shows as what it is.
	if (_guis.empty())
		_guis.set_capacity(0);
}

VideoPlayer* GuiWorld::create_video_player(IdString64 video)
{
	RenderInterface* ri = _wri.render_interface();
	KV_ASSERT_TEXT(ri, "_wri.render_interface()", "Video %s needs a world that renders", video.to_string());
	// Where the assertion does not stop the program, the caller gets null and the list is
	// unchanged.
	if (!ri)
		return nullptr;
	VideoPlayer* vp = VideoPlayer::make_resource(_allocator, _resource_manager, video, *ri, _job_manager);
	_video_players.push_back(vp);
	return vp;
}

void GuiWorld::destroy_video_player(VideoPlayer& vp)
{
	for (unsigned i = 0; i < _video_players.size(); ++i) {
		if (_video_players[i] == &vp) {
			_video_players.erase(_video_players.begin() + i);
			break;
		}
	}
	if (RenderInterface* ri = _wri.render_interface())
		VideoPlayer::destroy(_allocator, &vp, *ri);
	if (_video_players.empty())
		_video_players.set_capacity(0);
}

void GuiWorld::update(float dt, float wall_dt)
{
	// The loops below walk the lists directly, so nothing called from them may create or destroy a
	// GUI or a player.
	++_updates;
	for (Gui* g : _guis)
		g->update(dt);
	if (RenderInterface* ri = _wri.render_interface())
		for (VideoPlayer* vp : _video_players)
			vp->update(wall_dt, *ri);
}

}  // namespace kelvaron

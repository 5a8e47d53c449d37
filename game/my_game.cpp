#include "game/my_game.h"

#include "application/application.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "rozu/setup.h"

namespace kelvaron {

MyGame::MyGame(Application& application)
    : _allocator("mygame", memory_globals::default_allocator(), true),
      _script_allocator("script", memory_globals::default_allocator(), true), _application(application),
      _paused(false)
{
}

MyGame::~MyGame()
{
	rozu_shutdown();
	psn::shutdown();
}

ResourceManager* MyGame::resource_manager() { return _application.resource_manager(); }

void MyGame::init_psn(ThreadManager& thread_manager, ConstConfigItem& settings)
{
	psn::setup(thread_manager, settings, _application);
}

void MyGame::init()
{
	Profile scope("MyGame::init");
	rozu_setup(*_application.resource_manager(), *_application.thread_manager());
}

void MyGame::update(float dt)
{
	psn::update();
	Profile scope("MyGame::update");
	rozu_update(dt);
}

void MyGame::render() { Profile scope("MyGame::render"); }

Game& make_game(Allocator& a, Application& application) { return *a.make_new<MyGame>(application); }

}  // namespace kelvaron

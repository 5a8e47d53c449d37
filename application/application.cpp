#include "application/application.h"

#include "application/application_options.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

Application::Application(ApplicationOptions& options, GameFactory factory)
    : _options(options), _factory(factory), _game_allocator(nullptr), _game(nullptr)
{
}

Application::~Application()
{
	if (_game)
		_game_allocator->make_delete(_game);
}

void Application::run()
{
	init();
	while (update()) {
	}
}

void Application::init()
{
	_game_allocator = &memory_globals::default_allocator();
	_game = &_factory(*_game_allocator, *this);
	_game->init();
}

bool Application::update()
{
	bool go_on = _game->update(1.0f / 30.0f);
	_game->render();
	return go_on;
}

}  // namespace kelvaron

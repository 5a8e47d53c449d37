// The application's entities: the process-wide entity manager and the debug
// names of entities, made at start-up and swept once per frame.

#include "application/application.h"

#include "application/service_log.h"
#include "foundation/entity/debug_name_component.h"
#include "foundation/entity/entity_manager.h"

namespace kelvaron {

void Application::setup_entities()
{
	entity_manager::init();
	_debug_name_component = _allocator.make_new<DebugNameComponent>();
	service_log::started("entities");
}

void Application::shutdown_entities()
{
	_allocator.make_delete(_debug_name_component);
	_debug_name_component = nullptr;
	entity_manager::shutdown();
	service_log::stopped("entities");
}

void Application::update_entities()
{
	_debug_name_component->gc();
}

}  // namespace kelvaron

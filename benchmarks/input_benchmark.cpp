// Input against what a user would otherwise write: looking a pad's buttons up
// by name through the controller's hashed names against std::unordered_map and
// absl::flat_hash_map of strings, and a whole input frame (sign-ins, eleven
// controllers, one pad bound to a game controller) against reading the same
// controller straight through SDL2's game-controller calls with the edges
// worked out by hand. Both frames read one of SDL's virtual joysticks.
// Ratios are ours over theirs.

#include "benchmarks/benchmark_support.h"
#include "engine/input/input_manager.h"
#include "engine/input/ps4_pad.h"
#include "foundation/memory/memory_globals.h"
#include "platform/pad/back_end.h"
#include "platform/pad/pad.h"

#include <SDL.h>
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

using namespace kelvaron;

namespace {

const char* const pad_buttons[] = {"l1",   "l3",    "r1",   "r3",   "triangle", "circle", "cross", "square",
                                   "up",   "right", "down", "left", "options",  "touch",  "l2",    "r2"};
constexpr unsigned NUM_BUTTONS = sizeof(pad_buttons) / sizeof(pad_buttons[0]);

// The program's input: the pad library on SDL's game controllers, one virtual
// joystick plugged in, and the input manager with that pad bound to slot 0.
struct Input {
	Input()
	{
		char error[256] = "";
		if (!platform::pad::use_sdl_game_controllers(error, sizeof(error))) {
			fprintf(stderr, "SDL game controllers: %s\n", error);
			return;
		}
		SDL_VirtualJoystickDesc desc;
		SDL_zero(desc);
		desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
		desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
		desc.naxes = SDL_CONTROLLER_AXIS_MAX;
		desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
		desc.name = "benchmark pad";
		device = SDL_JoystickAttachVirtualEx(&desc);
		joystick = device >= 0 ? SDL_JoystickOpen(device) : nullptr;
		init_ps4pad();
		manager = std::make_unique<InputManager>(ConstConfigItem());
		// The joystick plugged in before the manager existed: the first frame binds it.
		manager->update(0.0f);
		pad = manager->pad(0);
		controller = SDL_GameControllerOpen(device);
	}
	bool ready() const { return joystick && controller && pad && pad->active(); }

	// Moves the joystick as a player would between frames.
	void move(int frame)
	{
		SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, (frame & 1) != 0);
		SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>((frame * 977) & 0x7FFF));
	}

	int device = -1;
	SDL_Joystick* joystick = nullptr;
	SDL_GameController* controller = nullptr;
	std::unique_ptr<InputManager> manager;
	InputController* pad = nullptr;
};

Input& input()
{
	static Input* i = new Input();
	return *i;
}

// Every button of the pad looked up by name, then read: what a script does that
// does not keep the indices.
void button_by_name_ours(benchmark::State& state)
{
	InputController& pad = *input().pad;
	for (auto _ : state) {
		float sum = 0.0f;
		for (const char* name : pad_buttons) {
			IdString32 id(name);
			if (pad.has_button(id))
				sum += pad.button(pad.button_index(id));
		}
		benchmark::DoNotOptimize(sum);
	}
}

void button_by_name_std_unordered_map(benchmark::State& state)
{
	std::unordered_map<std::string, unsigned> indices;
	for (unsigned i = 0; i < NUM_BUTTONS; ++i)
		indices[pad_buttons[i]] = i;
	float values[NUM_BUTTONS] = {};
	for (auto _ : state) {
		float sum = 0.0f;
		for (const char* name : pad_buttons) {
			auto it = indices.find(name);
			if (it != indices.end())
				sum += values[it->second];
		}
		benchmark::DoNotOptimize(sum);
	}
}

void button_by_name_absl_flat_hash_map(benchmark::State& state)
{
	absl::flat_hash_map<std::string, unsigned> indices;
	for (unsigned i = 0; i < NUM_BUTTONS; ++i)
		indices[pad_buttons[i]] = i;
	float values[NUM_BUTTONS] = {};
	for (auto _ : state) {
		float sum = 0.0f;
		for (const char* name : pad_buttons) {
			auto it = indices.find(absl::string_view(name));
			if (it != indices.end())
				sum += values[it->second];
		}
		benchmark::DoNotOptimize(sum);
	}
}

// One frame of the program's input: sign-ins looked at, every controller
// updated, the bound pad read, its rumble sent.
void input_frame_ours(benchmark::State& state)
{
	Input& in = input();
	int frame = 0;
	for (auto _ : state) {
		in.move(++frame);
		in.manager->update(1.0f / 60.0f);
		benchmark::DoNotOptimize(in.pad->pressed());
	}
}

// The same controller read straight through SDL: buttons with their edges,
// sticks and triggers scaled, rumble sent.
void input_frame_sdl(benchmark::State& state)
{
	Input& in = input();
	bool down[SDL_CONTROLLER_BUTTON_MAX] = {};
	int frame = 0;
	for (auto _ : state) {
		in.move(++frame);
		SDL_GameControllerUpdate();
		unsigned pressed = 0, released = 0;
		for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
			bool now = SDL_GameControllerGetButton(in.controller, static_cast<SDL_GameControllerButton>(b)) != 0;
			pressed |= (now && !down[b]) ? 1u << b : 0u;
			released |= (!now && down[b]) ? 1u << b : 0u;
			down[b] = now;
		}
		float axes[SDL_CONTROLLER_AXIS_MAX];
		for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
			axes[a] = SDL_GameControllerGetAxis(in.controller, static_cast<SDL_GameControllerAxis>(a)) / 32768.0f;
		SDL_GameControllerRumble(in.controller, 0, 0, 250);
		benchmark::DoNotOptimize(pressed);
		benchmark::DoNotOptimize(released);
		benchmark::DoNotOptimize(axes);
	}
}

BENCHMARK(button_by_name_ours);
BENCHMARK(button_by_name_std_unordered_map);
BENCHMARK(button_by_name_absl_flat_hash_map);
BENCHMARK(input_frame_ours);
BENCHMARK(input_frame_sdl);

void print_ratios(const bench::RatioReporter& r)
{
	printf("\ntime ratios, ours over theirs (below 1: ours is faster)\n");
	printf("  16 buttons by name, over std::unordered_map:    %.2f\n",
	       r.ratio("button_by_name_ours", "button_by_name_std_unordered_map"));
	printf("  16 buttons by name, over absl::flat_hash_map:   %.2f\n",
	       r.ratio("button_by_name_ours", "button_by_name_absl_flat_hash_map"));
	printf("  an input frame, over reading the pad with SDL2: %.2f\n", r.ratio("input_frame_ours", "input_frame_sdl"));
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	if (!input().ready()) {
		// Nothing to compare on a machine where SDL cannot make one; the other
		// benchmark programs still run.
		fprintf(stderr, "no virtual game controller: SDL cannot stand in for a pad here, nothing measured\n");
		return 0;
	}
	int result = bench::run_with_ratios(argc, argv, &print_ratios);
	return result;
}

#pragma once
// A colour of four floats, red, green, blue and alpha, as render targets clear
// to it and shaders receive it.

namespace kelvaron {

struct Color32 {
	float r;
	float g;
	float b;
	float a;
};

}  // namespace kelvaron

#pragma once
// The statistics grapher: draws the statistics the tools asked to see as
// graphs into a 2D line object of the debug world.
//
// No graph is asked for yet; drawing adds no line.

namespace kelvaron {

class Application;
class LineObject;
class Statistics;

class Grapher {
public:
	Grapher(Statistics& statistics, Application& application) : _statistics(statistics), _draws(0) {}

	void draw(LineObject& lines) { ++_draws; }
	unsigned draws() const { return _draws; }

	Grapher(const Grapher&) = delete;
	Grapher& operator=(const Grapher&) = delete;

private:
	Statistics& _statistics;
	unsigned _draws;
};

}  // namespace kelvaron

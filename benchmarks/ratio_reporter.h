#pragma once
// A console reporter that prints, after the runs, each of ours as a ratio of the
// time of what it is held against, and chosen counters per benchmark; with
// repetitions the medians stand for each benchmark.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvaron::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
	struct Pair {
		const char* ours;
		const char* theirs;
	};

	RatioReporter(std::vector<Pair> pairs, std::vector<const char*> counters = {})
	    : _pairs(std::move(pairs)), _counters(std::move(counters))
	{
	}

	void ReportRuns(const std::vector<Run>& runs) override
	{
		for (const Run& r : runs) {
			if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
				continue;
			const std::string name = r.run_name.function_name;
			_times[name] = r.GetAdjustedRealTime();
			for (const char* counter : _counters) {
				auto it = r.counters.find(counter);
				if (it != r.counters.end())
					_values[name + " " + counter] = it->second.value;
			}
		}
		ConsoleReporter::ReportRuns(runs);
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		printf("\ntime of ours / time of theirs (below 1: ours is faster)\n");
		for (const Pair& p : _pairs)
			if (_times.count(p.ours) && _times.count(p.theirs) && _times[p.theirs] > 0)
				printf("  %-40s / %-40s %6.2f\n", p.ours, p.theirs, _times[p.ours] / _times[p.theirs]);
		for (const auto& [name, value] : _values)
			printf("  %-60s %.2f\n", name.c_str(), value);
	}

private:
	std::vector<Pair> _pairs;
	std::vector<const char*> _counters;
	std::map<std::string, double> _times;
	std::map<std::string, double> _values;
};

}  // namespace kelvaron::bench

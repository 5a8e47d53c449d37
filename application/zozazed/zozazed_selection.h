#pragma once
// The pure functions zozazed applies to the master's records while it plays:
// a randomizer's and a switch's pick, the compare clauses of switch
// conditions, a wave sound's random start values, parameter curve chains and
// distance attenuation. Every function that draws from the generator says how
// many values it draws: the sequence of draws is part of the behaviour.

#include "application/zozazed/zozazed_resources.h"
#include "foundation/math/random.h"

namespace kelvaron::zozazed {

// A parameter of the playing event; a string value carries an IdString32's
// bits. UNSET_VALUE marks a parameter without a value.
struct Parameter {
	IdString32 name;
	float value;
};
constexpr float UNSET_VALUE = 3.4028235e38f;

struct CurveResult {
	float volume = 0.0f;  // decibels
	float pitch = 0.0f;   // cents
};

// Whether the compare-clause and pick logs are written (system "Zozazed").
bool logging_enabled();
void set_logging_enabled(bool enabled);

// One draw (none without alternatives); writes last_played into the record.
uint32_t pick_random(Random& random, RandomizerSoundResource* sound);
// One draw (none without alternatives).
uint32_t pick_switch(Random& random, const SwitchSoundResource* sound, const Parameter* parameters, unsigned count);
bool switch_condition_match(const SwitchSoundResource* sound, uint32_t condition_offset, const Parameter* parameters,
                            unsigned count);
bool or_clause_match(const OrClause* or_clause, const char* condition_base, const Parameter* parameters,
                     unsigned count);
bool and_clause_match(const AndClause* and_clause, const Parameter* parameters, unsigned count);
bool compare_clause_match(const CompareClause& cc, const Parameter* parameters, unsigned count);

float random_amplitude(Random& random, const WavSoundResource* sound);
float random_frequency_multiplier(Random& random, const WavSoundResource* sound);

// The first parameter with that name, or NO_INDEX.
uint32_t find(IdString32 item, const Parameter* parameters, unsigned count);

// Sums the chain's "volume" and "pitch" curves at the parameters' values.
CurveResult evaluate(const CurvesResource* curves, uint32_t chain, const Parameter* parameters, unsigned count);
float evaluate_curve(const CurvesResource* curves, const CurveHeader& header, float xin);
// n points ascending in x; y of point 0 for a NaN x, 0 for n = 0.
float evaluate_curve(const CurvePoint* points, uint32_t n, float x);
// The linear factor of a distance; 0 beyond the range and for a range of 0.
float evaluate(const AttenuationsResource* attenuations, uint32_t index, float distance, float range);

}  // namespace kelvaron::zozazed

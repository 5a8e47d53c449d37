/*
 * Turns the master's records and an event's parameters into playing decisions: which alternative a
 * randomizer or switch yields, and how curves and distance shape a voice. A switch pick descends
 * from an alternative to its condition, through or, and, and compare clauses, stopping as soon as
 * the result is settled. Curve chains and attenuations end in the same point evaluation, which
 * clamps at both ends and interpolates between. Offsets and indices are followed as they stand, so
 * the master must have passed validate_master first. Between calls only last_played in a
 * randomizer record and the logging flag are kept here.
 */
#include "application/zozazed/zozazed_selection.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"

#include <cmath>
#include <cstring>

namespace kelvaron::zozazed {

namespace zozazed_selection_internal {

bool _logging = false;

// Copies the bits without converting the number, so a string id's bits survive the trip through a
// float; float_bits is the inverse.
float bits_as_float(uint32_t bits)
{
	float f;
	memcpy(&f, &bits, 4);
	return f;
}

uint32_t float_bits(float f)
{
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

float hermite(float y0, float y1, float y2, float y3, float x1, float x2, float x)
{
	const float m1 = (y2 - y0) / 2.0f;
	const float m2 = (y3 - y1) / 2.0f;
	const float t = (x - x1) / (x2 - x1);
	const float t2 = t * t, t3 = t2 * t;
	const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
	const float h10 = t3 - 2.0f * t2 + t;
	const float h11 = t3 - t2;
	const float h01 = -2.0f * t3 + 3.0f * t2;
	return h00 * y1 + h10 * m1 + h11 * m2 + h01 * y2;
}

}  // namespace zozazed_selection_internal

using namespace zozazed_selection_internal;

bool logging_enabled() { return _logging; }
void set_logging_enabled(bool enabled) { _logging = enabled; }

uint32_t pick_random(Random& random, RandomizerSoundResource* sound)
{
	const uint32_t n = sound->num_alternatives;
	if (n == 0)
		return NO_INDEX;
	uint32_t picked = NO_INDEX;
	const uint32_t last = sound->last_played;
	// With weights 1, 2, 1 and last = 1, r is drawn up to 4 - 2 = 2 and the running sums are 1 and
	// 2, so r = 1.5 picks alternative 2. A last_played outside the table takes the plain draw
	// below.
	if (sound->mode == RANDOMIZER_MODE_DONT_REPEAT && last < n) {
		const float r = random(0.0f, sound->total_weight - sound->alternatives[last].weight);
		float sum = 0.0f;
		for (uint32_t i = 0; i < n && picked == NO_INDEX; ++i) {
			if (i == last)
				continue;
			sum += sound->alternatives[i].weight;
			if (sum > r)
				picked = i;
		}
	} else {
		const float r = random(0.0f, sound->total_weight);
		float sum = 0.0f;
		for (uint32_t i = 0; i < n && picked == NO_INDEX; ++i) {
			sum += sound->alternatives[i].weight;
			if (sum > r)
				picked = i;
		}
	}
	// No sum exceeded r, as when the only alternative was also the last played: the range is then
	// 0 and the loop skips it, so it plays again.
	if (picked == NO_INDEX)
		picked = 0;
	sound->last_played = picked;
	return sound->alternatives[picked].index;
}

uint32_t pick_switch(Random& random, const SwitchSoundResource* sound, const Parameter* parameters, unsigned count)
{
	const uint32_t n = sound->num_alternatives;
	if (n == 0)
		return NO_INDEX;
	// One draw serves all alternatives and is taken even when no condition matches, which keeps
	// the sequence of draws independent of the parameters.
	const float r = random(0.0f, 1.0f);
	unsigned matching = 0, defaults = 0;
	uint32_t picked_sound = NO_INDEX, picked = NO_INDEX;
	for (uint32_t i = 0; i < n; ++i) {
		const SwitchEntry& e = sound->alternatives[i];
		if (e.condition_offset != NO_INDEX) {
			if (switch_condition_match(sound, e.condition_offset, parameters, count)) {
				++matching;
				// The k-th match replaces the pick while 1/k >= r: with three matches and r = 0.4,
				// the first two pass (1, 0.5) and the third (0.33) does not, so the second plays.
				// The first match always passes, displacing any default picked before it.
				if (1.0f / float(matching) >= r) {
					picked_sound = e.index;
					picked = i;
				}
			}
		} else {
			++defaults;
			// Defaults count only until a condition has matched, so their place among the
			// alternatives does not matter.
			if (matching == 0 && 1.0f / float(defaults) >= r) {
				picked_sound = e.index;
				picked = i;
			}
		}
	}
	if (_logging)
		logging::info("Zozazed", "LOG:     -> index = %i", int(picked));
	return picked_sound;
}

bool switch_condition_match(const SwitchSoundResource* sound, uint32_t condition_offset, const Parameter* parameters,
                            unsigned count)
{
	// The conditions follow the 12-byte head and the 8-byte entries: with 3 alternatives they
	// start at byte 36. Both the or clause's offset and its and-clause offsets count from there.
	const char* block = reinterpret_cast<const char*>(sound) + 12 + 8 * size_t(sound->num_alternatives);
	return or_clause_match(reinterpret_cast<const OrClause*>(block + condition_offset), block, parameters, count);
}

bool or_clause_match(const OrClause* or_clause, const char* condition_base, const Parameter* parameters,
                     unsigned count)
{
	for (uint32_t i = 0; i < or_clause->num_and_clauses; ++i) {
		const auto* a = reinterpret_cast<const AndClause*>(condition_base + or_clause->and_clause_offsets[i]);
		if (and_clause_match(a, parameters, count))
			return true;
	}
	// An or clause without and clauses never matches, while an and clause without comparisons
	// always does.
	return false;
}

bool and_clause_match(const AndClause* and_clause, const Parameter* parameters, unsigned count)
{
	for (uint32_t i = 0; i < and_clause->num_compare_clauses; ++i)
		if (!compare_clause_match(and_clause->compare_clauses[i], parameters, count))
			return false;
	return true;
}

bool compare_clause_match(const CompareClause& cc, const Parameter* parameters, unsigned count)
{
	float value = UNSET_VALUE;
	// The search runs to the end, so the last parameter of that name counts here, whereas find
	// returns the first.
	for (unsigned i = 0; i < count; ++i)
		if (parameters[i].name == cc.parameter)
			value = parameters[i].value;
	const bool unset = value == UNSET_VALUE;
	if (_logging) {
		const unsigned name = cc.parameter.id();
		if (unset)
			logging::info("Zozazed", "LOG:      #ID[%08x] = null", name);
		else if (cc.is_string)
			logging::info("Zozazed", "LOG:      #ID[%08x] = \"#ID[%08x]\"", name, float_bits(value));
		else
			logging::info("Zozazed", "LOG:      #ID[%08x] = %f", name, double(value));
	}
	// A missing parameter fails every operator, "not equal" included.
	if (unset)
		return false;
	const float right = bits_as_float(cc.value_bits);
	switch (cc.op) {
	case 0: return value == right;
	case 1: return value != right;
	case 2: return value < right;
	case 3: return value <= right;
	case 4: return value > right;
	case 5: return value >= right;
	default: KV_ASSERT(false, ""); return false;
	}
}

float random_amplitude(Random& random, const WavSoundResource* sound)
{
	return random(sound->min_amplitude, sound->max_amplitude);
}

float random_frequency_multiplier(Random& random, const WavSoundResource* sound)
{
	return random(sound->min_frequency_multiplier, sound->max_frequency_multiplier);
}

uint32_t find(IdString32 item, const Parameter* parameters, unsigned count)
{
	for (unsigned i = 0; i < count; ++i)
		if (parameters[i].name == item)
			return i;
	return NO_INDEX;
}

CurveResult evaluate(const CurvesResource* curves, uint32_t chain, const Parameter* parameters, unsigned count)
{
	CurveResult result;
	const IdString32 volume("volume"), pitch("pitch");
	while (chain != NO_INDEX) {
		const CurveHeader& h = curves->headers[chain];
		// Advanced before the lookup, so that a curve whose parameter is missing is skipped rather
		// than visited forever.
		chain = h.next_in_chain;
		const uint32_t p = find(h.x_axis, parameters, count);
		if (p == NO_INDEX)
			continue;
		const float y = evaluate_curve(curves, h, parameters[p].value);
		if (h.y_axis == volume)
			result.volume += y;
		else if (h.y_axis == pitch)
			result.pitch += y;
	}
	return result;
}

float evaluate_curve(const CurvesResource* curves, const CurveHeader& header, float xin)
{
	const auto* points =
	    reinterpret_cast<const CurvePoint*>(reinterpret_cast<const char*>(curves) + header.point_offset);
	// Point x values are fractions of x_max: an input of 10 with x_max 50 is looked up at 0.2.
	return evaluate_curve(points, header.size, xin / header.x_max);
}

float evaluate_curve(const CurvePoint* points, uint32_t n, float x)
{
	if (n == 0)
		return 0.0f;
	// A NaN x (a parameter of NaN, or x_max 0 with a parameter of 0) would
	// fall through every comparison to a segment before the first point.
	// One point, whatever its x (a NaN x of a point fails every comparison).
	if (n == 1 || std::isnan(x) || x <= points[0].x)
		return points[0].y;
	if (x >= points[n - 1].x)
		return points[n - 1].y;
	// The loop tests all segments but the last, which is the default. An x on a shared point goes
	// to the earlier segment, so two points with equal x never form the chosen segment and hermite
	// does not divide by zero.
	uint32_t i = n - 2;
	for (uint32_t k = 0; k + 2 < n; ++k) {
		if (x >= points[k].x && x <= points[k + 1].x) {
			i = k;
			break;
		}
	}
	// At either end the missing neighbour is replaced by the end point itself.
	const float y0 = points[i == 0 ? 0 : i - 1].y;
	const float y3 = points[i + 2 >= n ? n - 1 : i + 2].y;
	return hermite(y0, points[i].y, points[i + 1].y, y3, points[i].x, points[i + 1].x, x);
}

float evaluate(const AttenuationsResource* attenuations, uint32_t index, float distance, float range)
{
	// Written as a negation so that a NaN range also yields 0. A distance equal to the range still
	// reads the curve, at x = 1.
	if (distance > range || !(range > 0.0f))
		return 0.0f;
	const AttenuationResource& a = attenuations->attenuations[index];
	const auto* points =
	    reinterpret_cast<const CurvePoint*>(reinterpret_cast<const char*>(attenuations) + a.curve_data_offset);
	return evaluate_curve(points, a.num_curve_points, distance / range);
}

}  // namespace kelvaron::zozazed

#pragma once
// Height-field samples that native code hands to scripts as a light userdata,
// for a unit's terrain to take in place of its own. A script's value is only
// read once it is found among the live blocks: any other light userdata names
// memory of unknown size and is refused before anything reads it.

namespace kelvaron {

class HeightFieldSamples {
public:
	// `samples` holds rows x columns samples in the height field's own format,
	// row after row; it must outlive this block.
	HeightFieldSamples(const void* samples, unsigned rows, unsigned columns);
	~HeightFieldSamples();

	// The live block at `address`, or null when no live block starts there;
	// nothing is read at the address.
	static const HeightFieldSamples* find(const void* address);

	const void* samples() const { return _samples; }
	unsigned rows() const { return _rows; }
	unsigned columns() const { return _columns; }

	HeightFieldSamples(const HeightFieldSamples&) = delete;
	HeightFieldSamples& operator=(const HeightFieldSamples&) = delete;

private:
	const void* _samples;
	unsigned _rows;
	unsigned _columns;
	// The live blocks form a list through themselves.
	HeightFieldSamples* _previous = nullptr;
	HeightFieldSamples* _next = nullptr;
};

}  // namespace kelvaron

#pragma once
// Short boolean text conditions (shader permutation selection): parsed and evaluated
// in one pass over caller-provided stack memory, with intrinsics looked up by name.

#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {
namespace condition_language {

typedef uint32_t Value;

enum Status : uint32_t {
	SUCCESS = 0,
	STACK_OVERFLOW = 1,
	PARSE_FAILURE = 2,
	UNDEFINED_INTRINSIC = 3,
};

struct Result {
	struct ErrorInfo {
		const char* missing_intrinsic;
		unsigned length;
	};

	explicit Result(Value v) : exit_status(SUCCESS) { value = v; }
	Result(Status status, const char* intrin, unsigned length) : exit_status(status)
	{
		error_info.missing_intrinsic = intrin;
		error_info.length = length;
	}

	Status exit_status;
	union {
		Value value;
		ErrorInfo error_info;
	};
};

typedef Value (*IntrinsicFunction)(IdString32* parameters, unsigned num_parameters, const void* user_data);

// Plain data: callers copy arrays of these bytewise into render packages.
struct Intrinsic {
	Intrinsic(IdString32 name, IntrinsicFunction function) : name(name), function(function), user_data(nullptr) {}
	Intrinsic(IdString32 name, IntrinsicFunction function, void* user_data)
	    : name(name), function(function), user_data(user_data)
	{
	}

	IdString32 name;
	IntrinsicFunction function;
	void* user_data;
};

enum MissingIntrinsicAction : uint32_t {
	CONTINUE_WITH_FALSE = 0,
	CONTINUE_WITH_TRUE = 1,
	EMIT_ERROR = 2,
};

typedef MissingIntrinsicAction (*MissingIntrinsicFunction)(IdString32 name, IdString32* parameters,
                                                            unsigned num_parameters, const char* call,
                                                            unsigned call_length, const void* user_data);

// Parentheses (groups and calls) nest at most this deep; deeper text is a stack overflow.
constexpr unsigned MAX_NESTING = 64;

// Evaluates the NUL-terminated condition. Failure results point into `source`.
Result run(const char* source, unsigned char* stack_memory, unsigned stack_size, const Intrinsic* intrinsics,
           unsigned num_intrinsics, const void* user_data, MissingIntrinsicFunction missing_intrinsic);

}  // namespace condition_language
}  // namespace kelvaron

#pragma once
// What materials, GUIs, debug drawers and the frame pipeline hold: a shader
// name bound, per shader context, to the permutation whose condition holds in
// a renderer environment, with that context's own data block. Draws only index
// the context array; permutations are chosen once per binding.

#include "engine/renderer/resources/renderer_environment.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"

namespace kelvaron {

class Shader;
class ShaderManager;
struct ShaderResources;
struct ShaderTemplateData;

class ShaderTemplate {
public:
	enum ErrorState : unsigned { NOT_INITIALIZED = 0, NO_SUCH_SHADER = 1, INITIALIZED = 2 };

	// Both null in a context where no permutation applies.
	struct Context {
		Shader* shader = nullptr;
		ShaderResources* resources = nullptr;
	};

	explicit ShaderTemplate(Allocator& allocator);
	// Asserts that release ran.
	~ShaderTemplate();
	// Copies the name and the contexts; the state and the manager stay.
	ShaderTemplate& operator=(const ShaderTemplate& o);

	// Binds the template (the shader manager calls it). Without data the
	// template is NO_SUCH_SHADER. Re-binding carries each context's values
	// over by name and releases the blocks of contexts the data no longer has.
	void initialize(IdString32 name, const ShaderTemplateData* data, ShaderManager* manager,
	                const renderer::Environment& env);
	// Gives every context's data block back; nothing unless initialized.
	void release();

	// Asserts that the shader exists, is bound and has that context; the
	// shader of the entry is null where no permutation applies.
	Context& context(unsigned id);
	const Context& context(unsigned id) const;

	// The entry without the checks of context(): for code that skips
	// unresolved contexts instead of reporting them.
	const Context& context_entry(unsigned id) const { return _contexts[id]; }

	IdString32 name() const { return _name; }
	void set_name(IdString32 name) { _name = name; }
	unsigned n_contexts() const { return _contexts.size(); }
	bool has_context(unsigned id) const { return id < _contexts.size(); }
	bool initialized() const { return _error_state == INITIALIZED; }
	bool shader_exists() const { return _error_state != NOT_INITIALIZED && _error_state != NO_SUCH_SHADER; }

	ShaderTemplate(const ShaderTemplate&) = delete;

private:
	bool checked(unsigned context) const;

	IdString32 _name;
	ErrorState _error_state;
	ShaderManager* _shader_manager;
	Array<Context> _contexts;
};

}  // namespace kelvaron

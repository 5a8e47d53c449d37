#version 450
// A pass that writes depth alone, such as a shadow caster's: no colour.
void main()
{
}

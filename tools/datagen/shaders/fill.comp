#version 450
// A compute program that writes nothing: what a dispatch binds and runs.
layout(local_size_x = 1) in;
void main()
{
}

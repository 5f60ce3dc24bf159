#pragma once
// The system libraries a program may load on first use instead of at start
// (cmake/OnDemandLibraries.cmake; kestrova-admin does so).

namespace kestrova {

// Loads now every library the program would otherwise load on first use and
// binds all of its entry points, so that a library that is missing or broken
// ends the program before a command changes anything, never in the middle of
// a change. A program that links the libraries at start has nothing to do.
void BindOnDemandLibraries();

} // namespace kestrova

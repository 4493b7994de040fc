#pragma once
// The app library's interface: the whole program, for main(). Its parts
// (options, help text, settings echo, interactive search) are in
// app_internal.h.

namespace sitedex {

// Returns the process's exit status.
int runSitedex(int argc, char** argv);

}  // namespace sitedex

#pragma once
namespace app {
// Runs the program for its command line; returns the process exit code.
int run(int argc, char** argv);
}

// The Windows monitor's arguments, from the system's command line.
#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8, its name first.
std::vector<std::string> CommandLineArguments();

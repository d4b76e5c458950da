/*
 * Has the shell split the process's wide command line, then copies each piece as UTF-8; failure
 * yields an empty list.
 */
#include "Arguments.h"

#include "WideText.h"

#include <shellapi.h>

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(list[i]));
    ::LocalFree(list);
  }
  return arguments;
}

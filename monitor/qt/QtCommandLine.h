// The monitor's command line from Qt's strings (UTF-8 in between), parsed with Linux's rules.
#pragma once

#include "CommandLine.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

inline CommandLineResult ParseCommandLine(const QStringList& arguments, const QString& workingDirectory) {
  std::vector<std::string> list;
  list.reserve(static_cast<std::size_t>(arguments.size()));
  for (const QString& argument : arguments) list.push_back(argument.toStdString());
  return ParseCommandLine(list, workingDirectory.toStdString());
}

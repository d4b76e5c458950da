#!/bin/sh
# Writes the monitor's manual page (troff, man macros) from what the program itself says:
#
#   man-from-help.sh MONITOR OUTPUT [COMMAND]
#
# COMMAND: the name the program is installed as (serial-monitor), in place of the one --help says, in
# the page's name, synopsis and examples.
#
# The first line of --help ("Usage: NAME ARGS") gives NAME and SYNOPSIS, the text up to the first
# heading gives DESCRIPTION (its first sentence the one-line summary under NAME), and every heading
# ("Options:") a section of its own, whose entries ("  -b, --baud RATE   text") become tagged
# paragraphs: option names in bold, their values in italics. --version gives the page's footer.
set -eu
monitor=$1 output=$2 command=${3:-}
help=$("$monitor" --help)
version=$("$monitor" --version)

printf '%s\n' "$help" | awk -v version="$version" -v command="$command" '
  # Text as troff reads it: backslashes kept, minus signs as minus signs, no line taken for a request.
  function roff(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    if (s ~ /^[.\047]/) s = "\\&" s
    return s
  }
  # "-b, --baud RATE": names in bold, anything else (the value) in italics.
  function tag(s,    n, i, words, out, word) {
    n = split(s, words, / +/)
    out = ""
    for (i = 1; i <= n; i++) {
      word = words[i]
      if (word ~ /^-/) {
        sub(/,$/, "", word)
        word = "\\fB" roff(word) "\\fR" (words[i] ~ /,$/ ? "," : "")
      } else if (section == "EXAMPLES") {
        word = "\\fB" roff(word) "\\fR"
      } else {
        word = "\\fI" roff(word) "\\fR"
      }
      out = out (i > 1 ? " " : "") word
    }
    return out
  }
  function flush_description(    n, i, lines, summary) {
    if (description == "") return
    summary = description
    gsub(/\n+/, " ", summary)
    sub(/\. .*/, "", summary); sub(/\.$/, "", summary)
    summary = tolower(substr(summary, 1, 1)) substr(summary, 2)
    print ".SH NAME"
    print roff(name) " \\- " roff(summary)
    print ".SH SYNOPSIS"
    print ".B " roff(name)
    print roff(synopsis)
    print ".SH DESCRIPTION"
    n = split(description, lines, "\n")
    for (i = 1; i <= n; i++) print lines[i] == "" ? ".PP" : roff(lines[i])
    description = ""
  }
  NR == 1 {
    if ($1 != "Usage:") { print "the first line of --help is not a usage line: " $0 > "/dev/stderr"; exit 1 }
    program = $2
    name = command != "" ? command : program
    synopsis = $0; sub(/^Usage: +[^ ]+ */, "", synopsis)
    upper = toupper(name)
    print ".\\\" The manual page of " name ", written from its --help when the program is built."
    print ".TH " upper " 1 \"\" \"" roff(version) "\" \"User Commands\""
    next
  }
  /^[^ ].*:$/ {  # a heading
    flush_description()
    section = toupper(substr($0, 1, length($0) - 1))
    print ".SH " section
    next
  }
  /^$/ { if (section == "" && description != "") pending_break = 1; next }
  section == "" {  # the description before the first heading
    description = description (description == "" ? "" : pending_break ? "\n\n" : "\n") $0
    pending_break = 0
    next
  }
  match($0, /^ +/) && RLENGTH >= 8 {  # the description of the entry above, continued
    line = $0; sub(/^ +/, "", line)
    print roff(line)
    next
  }
  {  # an entry: its names, two spaces or more, its description
    line = $0; sub(/^ +/, "", line)
    names = line; text = ""
    if (match(line, /  +/)) {
      names = substr(line, 1, RSTART - 1)
      text = substr(line, RSTART + RLENGTH)
    }
    if (section == "EXAMPLES" && index(names, program " ") == 1) names = name substr(names, length(program) + 1)
    print ".TP"
    print tag(names)
    if (text != "") print roff(text)
  }
  END { flush_description() }
' >"$output.tmp"
mv "$output.tmp" "$output"

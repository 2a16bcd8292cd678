#!/bin/sh
# Runs a command-line program for help2man (cmake/Install.cmake): its --help
# text as the program prints it, but for two forms help2man would otherwise
# run together: each example under "Examples:" is given a leading "$ ", which
# help2man sets on a line of its own, and "Exit status:" starts a section of
# its own ("*Exit status*").
#
#   sh help-for-man.sh PROGRAM --help | --version
program="$1"
shift
if [ "$1" != --help ]; then
    exec "$program" "$@"
fi
"$program" --help | awk '
    /^Examples:/ { examples = 1; print; next }
    /^Exit status:/ {
        examples = 0
        print "*Exit status*"
        sub(/^Exit status: */, "")
        if ($0 != "") print
        next
    }
    examples && /^  [^ ]/ { sub(/^  /, "  $ "); print; next }
    /^[^ ]/ { examples = 0 }
    { print }'

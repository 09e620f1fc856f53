# The usage of the script that sources this file (POSIX sh), read from its own header: the
# comment lines after the first, up to the first line of code. The indented lines of the header
# are its forms ("#   scripts/NAME [--option]   what it does").
# Sourced before the script changes folder, so that its own path still holds.
usage_script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

# The whole header, on standard output: for --help.
usage() {
  sed -n '2,/^[^#]/ { /^#/ { s/^# \{0,1\}//; p; } }' "$usage_script"
}

# usage_error MESSAGE: the message and the script's forms on standard error, then exit 2.
usage_error() {
  {
    echo "$0: $1"
    echo "usage:"
    sed -n '2,/^[^#]/ s/^#   /  /p' "$usage_script"
  } >&2
  exit 2
}

# A build's rough time, said before a long build (POSIX sh, sourced).

# rough_minutes STEPS JOBS SECONDS: STEPS build steps of some SECONDS of a core each, on JOBS
# cores: "N minutes", at least one.
rough_minutes() {
  awk -v n="$1" -v j="$2" -v s="$3" 'BEGIN { m = int(n * s / j / 60 + 0.5); if (m < 1) m = 1
                                              print m (m == 1 ? " minute" : " minutes") }'
}

# Helpers shared by the bench scripts. Sourced.

# The median of the numbers on standard input, one a line ("n/a" for none).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# a / b to two places ("n/a" when b is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
# KiB as MiB to one place.
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# bench_write_section NAME RESULTS SECTION
# Puts the Markdown in file SECTION into file RESULTS between the lines
# "<!-- NAME -->" and "<!-- /NAME -->": in place of the section already
# there, or appended when there is none. The rest of RESULTS is kept.
bench_write_section() {
  local name="$1" results="$2" section="$3" tmp
  tmp="$(mktemp)"
  if [ -f "$results" ] && grep -qx -- "<!-- $name -->" "$results"; then
    awk -v f="$section" -v first="<!-- $name -->" -v last="<!-- /$name -->" '
      $0 == first { print; while ((getline l < f) > 0) print l; print last; skip = 1; next }
      $0 == last { skip = 0; next }
      !skip { print }' "$results" >"$tmp"
  else
    {
      if [ -s "$results" ]; then cat "$results"; echo; fi
      echo "<!-- $name -->"
      cat "$section"
      echo "<!-- /$name -->"
    } >"$tmp"
  fi
  cp "$tmp" "$results"
  rm -f "$tmp"
}

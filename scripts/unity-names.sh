#!/usr/bin/env bash
# Lists what can change meaning when the sources of one folder are compiled
# together as one translation unit (unity build):
#   - file-local names (anonymous namespace, `static` at namespace scope,
#     namespace-scope const variables) defined in more than one .cpp of a folder,
#   - macros a .cpp defines and does not #undef again (a fallback of the form
#     `#ifndef X` / `#define X` is left out: it only stands in for the system's own),
#   - `using namespace` outside any function (a `using X::y` there counts as
#     a file-local name y).
# Prints nothing and exits 0 when there is nothing to look at.
# Usage: scripts/unity-names.sh [folder...]   (default: every folder under src/)
# Sources the build marks SKIP_UNITY_BUILD_INCLUSION are left out; the marks
# are read from the CMake files (`set_source_files_properties(<folder>/<file>`).
# Needs universal-ctags (scripts/install-deps.sh installs it) and perl.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! ctags --version 2>/dev/null | grep -q 'Universal Ctags'; then
  echo "unity-names.sh needs universal-ctags (apt-get install universal-ctags)" >&2
  exit 2
fi

if [ $# -eq 0 ]; then
  set -- src/*/
fi

# Sources that stay out of the unity batches, as paths relative to src/.
skipped=$(grep -rhoE 'src/[A-Za-z]+/[A-Za-z0-9_]+\.cpp[^)]*SKIP_UNITY_BUILD_INCLUSION' \
            CMakeLists.txt cmake src --include=CMakeLists.txt --include='*.cmake' 2>/dev/null |
          grep -oE '^src/[A-Za-z]+/[A-Za-z0-9_]+\.cpp' || true)
# A block form lists several sources before the property; pick those up too.
skipped+=$'\n'$(awk '/set_source_files_properties\(/ { grab = 1 }
                    grab { print }
                    /SKIP_UNITY_BUILD_INCLUSION/ { grab = 0 }' \
                  CMakeLists.txt cmake/*.cmake src/*/CMakeLists.txt 2>/dev/null |
                grep -oE 'src/[A-Za-z]+/[A-Za-z0-9_]+\.cpp' || true)

declare -A skip=()
while IFS= read -r f; do
  [ -z "$f" ] || skip[$f]=1
done <<<"$skipped"

found=0
for folder in "$@"; do
  folder=${folder%/}
  files=()
  for f in "$folder"/*.cpp; do
    [ -e "$f" ] || continue
    [ -z "${skip[$f]:-}" ] || continue
    files+=("$f")
  done
  [ ${#files[@]} -gt 1 ] || continue

  # One line per file-local name: name <TAB> file:line <TAB> kind.
  locals=$(ctags -x --language-force=C++ --c++-kinds=+pUN \
             --_xformat='%N	%F	%n	%K	%{scopeKind}	%{scope}	%{file}	%C' -f - "${files[@]}" 2>/dev/null |
           awk -F'\t' '
             function anon(scope) { return scope ~ /(^|::)__anon[0-9a-f]+(::|$)/ }
             $1 ~ /^__anon/ { next }
             # Names declared directly in an anonymous namespace.
             $5 == "namespace" && anon($6) && $4 != "using" {
               print $1 "\t" $2 ":" $3 "\t" $4; next }
             # Names a using-declaration brings in outside any function.
             ($5 == "" || $5 == "namespace") && $4 == "name" { print $1 "\t" $2 ":" $3 "\t" $4; next }
             # Enumerators of an enumeration declared in an anonymous namespace.
             $5 == "enum" && anon($6) { print $1 "\t" $2 ":" $3 "\t" $4; next }
             # static functions and variables, and const variables, at namespace scope.
             ($5 == "" || $5 == "namespace") && ($4 == "function" || $4 == "variable" || $4 == "prototype") &&
               ($7 == "file" || ($4 == "variable" && $8 ~ /(^|[^A-Za-z_])(const|constexpr)[^A-Za-z_]/ &&
                                 $8 !~ /(^|[^A-Za-z_])extern[^A-Za-z_]/)) {
               print $1 "\t" $2 ":" $3 "\t" $4; next }
           ' | sort -u)

  # Names found in more than one file of the folder. Overloads inside one
  # file are one name; prototypes count with their definition.
  dups=$(awk -F'\t' '{ split($2, a, ":"); if (!seen[$1 SUBSEP a[1]]++) { n[$1]++; where[$1] = where[$1] " " $2 } }
                     END { for (k in n) if (n[k] > 1) print k ":" where[k] }' <<<"$locals" | sort)
  if [ -n "$dups" ]; then
    found=1
    echo "== $folder: file-local names defined in more than one file"
    echo "$dups" | sed 's/^/  /'
  fi

  # A file-local name of one file that another file names unqualified without
  # declaring it: in one translation unit the other file would see it too.
  # One ctags pass lists what each file declares itself (a local, a parameter,
  # a member, its own function): such a name is found before the other file's
  # one. One perl pass then reads every file once, with its string literals
  # and line comments left out.
  declared=$(ctags -x --language-force=C++ --c++-kinds=+lzmpZN --_xformat='%F	%N' -f - "${files[@]}" 2>/dev/null |
             sort -u)
  used=$(awk -F'\t' '{ split($2, a, ":"); print $1 "\t" a[1] }' <<<"$locals" | sort -u |
         DECLARED="$declared" perl -e '
           use strict; use warnings;
           my @files = @ARGV;
           my %declares;  # file -> { name -> 1 }
           for (split /\n/, $ENV{DECLARED}) {
             my ($file, $name) = split /\t/;
             $declares{$file}{$name} = 1 if defined $name;
           }
           # file -> { name -> [line numbers] }: names standing on their own
           # (not after ".", "->", "::" or "~").
           my %named;
           for my $f (@files) {
             open(my $in, "<", $f) or next;
             while (my $line = <$in>) {
               $line =~ s/"(?:[^"\\]|\\.)*"//g;
               $line =~ s{//.*$}{};
               my %seen;
               while ($line =~ /(?<![\w.>:~])(\w+)/g) {
                 next if $seen{$1}++;
                 my $lines = $named{$f}{$1} //= [];
                 push @$lines, $. if @$lines < 3;
               }
             }
             close $in;
           }
           while (my $entry = <STDIN>) {
             chomp $entry;
             my ($name, $owner) = split /\t/, $entry;
             next unless defined $owner;
             for my $f (@files) {
               next if $f eq $owner || $declares{$f}{$name};
               my $lines = $named{$f}{$name} or next;
               print "  $name: local to $owner, named in $f:" . join(",", @$lines) . "\n";
             }
           }
         ' "${files[@]}")
  if [ -n "$used" ]; then
    found=1
    echo "== $folder: file-local names another file names"
    echo "$used"
  fi

  # Macros that stay defined after the file, and file-scope using-directives.
  awk '
    function report() { for (m in defined) printf "  macro %s left defined: %s:%d\n", m, file, defined[m]; delete defined }
    FNR == 1 { report(); file = FILENAME; guard = "" }
    /^[ \t]*#[ \t]*ifndef[ \t]+/ { guard = $0; sub(/^[ \t]*#[ \t]*ifndef[ \t]+/, "", guard); sub(/[ \t].*/, "", guard); guardline = FNR; next }
    /^[ \t]*#[ \t]*define[ \t]+/ {
      name = $0; sub(/^[ \t]*#[ \t]*define[ \t]+/, "", name); sub(/[ \t(].*/, "", name)
      if (!(name == guard && FNR == guardline + 1)) { defined[name] = FNR }
      next }
    /^[ \t]*#[ \t]*undef[ \t]+/ { name = $0; sub(/^[ \t]*#[ \t]*undef[ \t]+/, "", name); sub(/[ \t].*/, "", name); delete defined[name]; next }
    { guard = "" }
    END { report() }
  ' "${files[@]}" | sort | { out=$(cat); if [ -n "$out" ]; then echo "== $folder: macros"; echo "$out"; exit 1; fi; } || found=1

  usings=$(ctags -x --language-force=C++ --c++-kinds=+U \
             --_xformat='%F:%n	%K	%{scopeKind}	%N' -f - "${files[@]}" 2>/dev/null |
           awk -F'\t' '$2 == "using" && ($3 == "" || $3 == "namespace") { print "  using namespace " $4 ": " $1 }' | sort)
  if [ -n "$usings" ]; then
    found=1
    echo "== $folder: using namespace outside a function"
    echo "$usings"
  fi
done
exit $found

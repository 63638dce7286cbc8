#!/usr/bin/env bash
# The bash completion of tlm: `tlm <Tab>` offers the commands, `tlm build --<Tab>` the options of
# build (read from tlm's own help), a value after --builder its two words.
# Usage: completion.sh SOURCE_DIR BIN_DIR
set -euo pipefail
export PATH=$2:$PATH
# shellcheck source=/dev/null
source "$1/packaging/bash-completion/tlm"
fail() { echo "completion: $*" >&2; exit 1; }
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _tlm
  echo " ${COMPREPLY[*]} "
}
[[ $(complete_line tlm "") == " build apply verify info version help " ]] ||
  fail "commands: $(complete_line tlm "")"
got=$(complete_line tlm -q build --)
for option in --output --force --self-extract --reproducible --json --verbose --help; do
  [[ $got == *" $option "* ]] || fail "build: no $option in$got"
done
[[ $got != *" --backup "* ]] || fail "build offers apply's --backup"
[[ $(complete_line tlm build --builder "") == " classic fine " ]] || fail "--builder values"
echo "completion: 1 passed, 0 failed"

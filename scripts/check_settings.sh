#!/usr/bin/env bash
# A model parameter is one row of kModelParameterRows (llm/model_settings.h):
# its stored keys are written there and nowhere else. Names a parameter's key
# written by hand elsewhere, and a preference "llm..." written outside the
# settings store.
set -euo pipefail
SRC="${1:?usage: check_settings.sh <src dir>}"
ROWS="$SRC/llm/model_settings.h"
# Every name the rows hold: preferences names, LLM 1's own key, agent names.
mapfile -t names < <(sed -n '/kModelParameterRows = {/,/^} };/p' "$ROWS" | grep -oE '"[a-z0-9_]+"' | tr -d '"' | sort -u)
if [ "${#names[@]}" -lt 11 ]; then
  echo "could not read the parameter rows of $ROWS"; exit 1
fi
keys="$(IFS='|'; echo "${names[*]}")"
calls='(setValue|value|contains|real|integer|boolean|string|remove|readText|writeText|removeKey|readOptional|writeOptional)'
faults=0
while IFS= read -r hit; do
  case "$hit" in "$ROWS":*) continue ;; esac
  echo "parameter key by hand: $hit"
  faults=$((faults + 1))
done < <(grep -rnE "$calls\(((QStringLiteral|QLatin1String|QString::fromLatin1|_getKey)\()*\"(llm2?_)?($keys)\"" \
  "$SRC" --include='*.cpp' --include='*.h' || true)
# A configuration's key in any form outside the workflows (a task keeps its
# own "llm_temperature" and "llm_max_tokens").
while IFS= read -r hit; do
  case "$hit" in "$ROWS":*) continue ;; esac
  case "$hit" in "$SRC"/workflows/*) continue ;; esac
  echo "configuration key by hand: $hit"
  faults=$((faults + 1))
done < <(grep -rnE "\"llm2?_($keys)\"" "$SRC" --include='*.cpp' --include='*.h' || true)
# The agent's stored model extras.
while IFS= read -r hit; do
  echo "agent parameter key by hand: $hit"
  faults=$((faults + 1))
done < <(grep -rnE "\"($keys)\"" "$SRC/workflows" --include='*.cpp' --include='*.h' || true)
# The store writes the settings beside the rows; the model dialog keeps
# whether it shows the advanced fields.
while IFS= read -r hit; do
  file="${hit%%:*}"
  case "$file" in */llm/llm_settings_store.cpp) continue ;; esac
  case "$hit" in *'"llm_show_advanced"'*) continue ;; esac
  echo "model preference written outside the settings store: $hit"
  faults=$((faults + 1))
done < <(grep -rnE 'setValue\((QStringLiteral\(|QLatin1String\()?"llm' "$SRC" --include='*.cpp' --include='*.h' || true)
if [ "$faults" -gt 0 ]; then
  echo "$faults settings written by hand: make each a row of kModelParameterRows (llm/model_settings.h)"
  exit 1
fi
echo "every model parameter is written through its row"

#!/usr/bin/env bash
# A model parameter is one row of kModelParameterRows (llm/model_settings.h),
# a sampling value one of kSamplingRows, a setting both configurations share
# one of kSharedSettingRows: their stored keys are written there and nowhere
# else. Names such a key written by hand elsewhere, and a preference "llm..."
# written outside the settings store.
set -euo pipefail
SRC="${1:?usage: check_settings.sh <src dir>}"
ROWS="$SRC/llm/model_settings.h"
row_names() { sed -n "/$1 = {/,/^} };/p" "$ROWS" | grep -oE '"[a-z0-9_]+"' | tr -d '"' | sort -u; }
# Every name the parameter rows hold: preferences names, LLM 1's own key,
# agent names.
mapfile -t names < <(row_names kModelParameterRows)
# The sampling and shared rows' names, stored only behind "llm_"/"llm2_"
# (an agent keeps its own "seed" and "top_k").
mapfile -t prefixed < <(row_names kSamplingRows; row_names kSharedSettingRows)
if [ "${#names[@]}" -lt 11 ] || [ "${#prefixed[@]}" -lt 6 ]; then
  echo "could not read the setting rows of $ROWS"; exit 1
fi
keys="$(IFS='|'; echo "${names[*]}")"
prefixed_keys="$(IFS='|'; echo "${prefixed[*]}")"
calls='(setValue|value|contains|real|integer|boolean|string|remove|readText|writeText|removeKey|readOptional|writeOptional)'
faults=0
while IFS= read -r hit; do
  case "$hit" in "$ROWS":*) continue ;; esac
  echo "parameter key by hand: $hit"
  faults=$((faults + 1))
done < <(grep -rnE "$calls\(((QStringLiteral|QLatin1String|QString::fromLatin1|_getKey)\()*\"((llm2?_)?($keys)|llm2?_($prefixed_keys))\"" \
  "$SRC" --include='*.cpp' --include='*.h' || true)
# A configuration's key in any form outside the workflows (a task keeps its
# own "llm_temperature" and "llm_max_tokens").
while IFS= read -r hit; do
  case "$hit" in "$ROWS":*) continue ;; esac
  case "$hit" in "$SRC"/workflows/*) continue ;; esac
  echo "configuration key by hand: $hit"
  faults=$((faults + 1))
done < <(grep -rnE "\"llm2?_($keys|$prefixed_keys)\"" "$SRC" --include='*.cpp' --include='*.h' || true)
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
  echo "$faults settings written by hand: make each a row of kModelParameterRows, kSamplingRows or kSharedSettingRows (llm/model_settings.h)"
  exit 1
fi
echo "every model parameter, sampling value and shared setting is written through its row"

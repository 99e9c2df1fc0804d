#!/usr/bin/env bash
# What differs between providers is a field of the provider's row or lives in
# its backend: a comparison with or a switch on a named provider, or a field
# named after one, elsewhere is named here; so is, outside llm/, a comparison
# with a provider's name text or a read of a named provider's row.
set -euo pipefail
SRC="${1:?usage: check_provider_cases.sh <src dir> [more dirs]}"
shift
dirs=("$@")
names='gemini|openai|claude|ollama|openaiCompatible|mistral'
owners='/llm/(provider_rows\.cpp|backend_[a-z_]+\.(cpp|h)|generation_[a-z_]+\.(cpp|h))$'
faults=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  if [[ "$file" =~ $owners ]]; then continue; fi
  echo "provider special case: $hit"
  faults=$((faults + 1))
done < <(grep -rnE "(==|!=)\s*LLMProvider::($names)\b|LLMProvider::($names)\s*(==|!=)|case\s+LLMProvider::" \
  "$SRC" "$@" --include='*.cpp' --include='*.h' || true)
# A member or field per provider; the compatible wire's model is shared by
# every server that speaks it.
while IFS= read -r hit; do
  file="${hit%%:*}"
  if [[ "$file" =~ $owners ]]; then continue; fi
  case "$hit" in *openAICompatibleModel*) continue ;; esac
  echo "field per provider: $hit"
  faults=$((faults + 1))
done < <(grep -rnE '^\s*(const\s+)?[A-Za-z_:]+(<[^;=]*>)?\s*[*&]?\s*(m_)?(gemini|openAI|openai|claude|mistral|ollama|compat)[A-Z][A-Za-z0-9_]*\s*(;|=[^=]|\{)' \
  "$SRC" "$@" --include='*.h' || true)
# Outside llm/ a provider is known by its value, never by its name text
# (LLMProviders::parse reads names), and no screen or service reads a fixed
# provider's row.
lit='((QStringLiteral|QLatin1String|QLatin1StringView|QString|QStringView)\(\s*)?u?"('"$names"')"'
# Names each hit outside llm/ of a grep over the sources: <label> <grep flags> <pattern>.
outside_llm() {
  local label="$1" flags="$2" pattern="$3" hit
  while IFS= read -r hit; do
    case "${hit%%:*}" in "$SRC"/llm/*) continue ;; esac
    echo "$label: $hit"
    faults=$((faults + 1))
  done < <(grep -r "$flags" "$pattern" "$SRC" "${dirs[@]}" --include='*.cpp' --include='*.h' || true)
}
outside_llm "provider name compared" -niE "(==|!=)\s*$lit|$lit\)?\s*(==|!=)|compare\((.*,\s*)?$lit"
outside_llm "fixed provider's row read" -nE "LLMProviders::[A-Za-z]+\(\s*LLMProvider::($names)\b"
if [ "$faults" -gt 0 ]; then
  echo "$faults provider special cases: make it a field of the provider's row (llm/provider_rows.cpp) or part of its backend"
  exit 1
fi
echo "no provider special cases outside the rows and backends"

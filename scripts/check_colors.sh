#!/usr/bin/env bash
# Fails on a colour written as a literal in the sources: every colour of the
# interface is a named shade of core/material_colors.h or a role of the
# theme's schemes (desktop/app_theme.cpp). Black, white and grey at partial
# opacity (shadows, scrims, dimmed text) are not colours of the palette and
# pass. Files below hold colours that are not the interface's: a syntax
# theme, and the style sheet of HTML sent to a web page.
# Usage: check_colors.sh <src-dir>
set -euo pipefail
SRC="${1:?usage: check_colors.sh <src-dir>}"
cd "$SRC"
ALLOWED='^(core/material_colors\.h|desktop/app_theme\.cpp|richtext/code_highlighter\.cpp|content/html_content\.cpp):'
# QColor(0x...), QColor(r, g, b) opaque, fromRgb*, and #rrggbb / #aarrggbb in text.
PATTERN='QColor\(0x|QColor\([[:space:]]*[0-9]+[[:space:]]*,[[:space:]]*[0-9]+[[:space:]]*,[[:space:]]*[0-9]+[[:space:]]*\)|QColor::fromRgb(a|F)?\([[:space:]]*(0x|[0-9])|#([0-9a-fA-F]{8}|[0-9a-fA-F]{6})([^0-9a-zA-Z_]|$)'
# Red, green and blue at partial opacity pass only when the three are equal.
N='[[:space:]]*([0-9]+)[[:space:]]*'
TRIPLE="(rgba\\(|QColor\\()$N,$N,$N,"
NEUTRAL='(rgba\(|QColor\()[[:space:]]*([0-9]+)[[:space:]]*,[[:space:]]*\2[[:space:]]*,[[:space:]]*\2[[:space:]]*,'
sources() { find . \( -name '*.h' -o -name '*.cpp' \) -print0 | sed -z 's#^\./##' | sort -z; }
found="$( {
    sources | xargs -0 grep -nE "$PATTERN" || true
    sources | xargs -0 grep -nE "$TRIPLE" | grep -vE "$NEUTRAL" || true
} | grep -vE "$ALLOWED" | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true)"
if [ -n "$found" ]; then
    echo "colour check: literal colours outside core/material_colors.h and the theme's schemes:"
    echo "$found"
    exit 1
fi
echo "colour check: no literal colours"

#pragma once

#include <QString>

#include <optional>

// Names that come from outside (a server's file list, a tool's result, a
// model's answer, a file the user imports) never decide where a file lands:
// every place that proposes or writes such a name takes it from here.
namespace SafeFileName {

// The most UTF-8 bytes of a name most file systems take.
inline constexpr qsizetype MaxBytes = 255;

// One plain last part of a path: what follows the last "/" or "\" (or a
// character drawn like one; one drawn like a full stop counts as one),
// without a drive letter, control or invisible format characters, characters
// a desktop file system refuses, leading dot-dots and trailing dots or
// blanks; shortened to MaxBytes keeping its extension. Nothing when no name
// is left ("folder/", "..", "").
std::optional<QString> reduce(const QString &name);
// As reduce, with fallback when no name is left.
QString of(const QString &name, const QString &fallback = QStringLiteral("download"));

} // namespace SafeFileName

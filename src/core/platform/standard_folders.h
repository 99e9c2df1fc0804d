/*
 * Gives the user's folders through one interface, answered either by the system or by paths set
 * beforehand.
 */
#pragma once

#include <QString>

#include <optional>

// The user's documents, downloads and temporary folders.
class StandardFolders
{
public:
    virtual ~StandardFolders() = default;
    // Nothing when the location is unknown, so callers need a path for that case too.
    virtual std::optional<QString> documents() const = 0;
    virtual std::optional<QString> downloads() const = 0;
    virtual QString temporary() const = 0;
};

class SystemStandardFolders final : public StandardFolders
{
public:
    std::optional<QString> documents() const override;
    std::optional<QString> downloads() const override;
    QString temporary() const override;
};

class FixedStandardFolders final : public StandardFolders
{
public:
    std::optional<QString> documents() const override { return documentsPath; }
    std::optional<QString> downloads() const override { return downloadsPath; }
    QString temporary() const override { return temporaryPath; }

    // Left unset, the two optional paths answer nullopt, which plays the case of a missing folder.
    std::optional<QString> documentsPath;
    std::optional<QString> downloadsPath;
    QString temporaryPath;
};

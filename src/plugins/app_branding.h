#pragma once

#include <QString>

// A plug-in's constant branding: the names and texts it gives the application.
struct AppBranding {
    QString appName; // product display name
    QString tagline; // one-line description
    QString footerLine; // notice line of the about view
    QString logoAsset; // asset path of the logo
    QString appVersion;

    bool operator==(const AppBranding &) const = default;
};

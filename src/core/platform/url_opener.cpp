/*
 * Passes the URL to QDesktopServices and returns its answer unchanged.
 */
#include "core/platform/url_opener.h"

#include <QDesktopServices>

bool DesktopUrlOpener::openUrl(const QUrl &url) { return QDesktopServices::openUrl(url); }

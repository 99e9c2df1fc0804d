#pragma once

#include <QString>
#include <QUrl>

namespace ChatContent {

// Bare web addresses become markdown links labelled "🔗 Link"; a label such
// as "URL:" before an address is folded into the link. Links already written
// as markdown stay as they are.
QString _autoLinkifyUrls(const QString &text);

// Model text may name any scheme; only web pages and mail addresses are
// handed to the platform, the rest is shown and never opened.
bool isLaunchableUrl(const QUrl &url);

} // namespace ChatContent

#include "content/links.h"

#include <QRegularExpression>

namespace ChatContent {

namespace {

const QString kLinkLabel = QStringLiteral("[\U0001F517 Link](");

} // namespace

QString _autoLinkifyUrls(const QString &text)
{
    static const QRegularExpression labelled(QStringLiteral(R"((?:URL|Link|url|link)\s*:\s*(https?://[^\s\)\n]+))"));
    static const QRegularExpression bare(QStringLiteral(R"((?<!\]\()(?<!\[)https?://[^\s\)\n]+)"));

    QString step1;
    qsizetype last = 0;
    for (auto it = labelled.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        step1 += QStringView(text).mid(last, m.capturedStart() - last);
        step1 += kLinkLabel + m.captured(1) + QLatin1Char(')');
        last = m.capturedEnd();
    }
    step1 += QStringView(text).mid(last);

    QString result;
    last = 0;
    for (auto it = bare.globalMatch(step1); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString url = m.captured(0);
        result += QStringView(step1).mid(last, m.capturedStart() - last);
        if (step1.contains(QLatin1Char('(') + url + QLatin1Char(')'))
            || step1.contains(QLatin1Char('[') + url + QLatin1Char(']')))
            result += url;
        else
            result += kLinkLabel + url + QLatin1Char(')');
        last = m.capturedEnd();
    }
    result += QStringView(step1).mid(last);
    return result;
}

bool isLaunchableUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

} // namespace ChatContent

#pragma once

// What the two client sweeps hold against the source: every request the
// program makes names its operation (core/operations.h) where it is made,
// every operation has a row in the sweeps' table, and nothing but the HTTP
// helper uses the toolkit's network classes. Read from the text of a source
// tree, so a test can run it over a copy with a client added.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace OperationScan {

// The helper itself, which copies the request it is given for each hop.
inline bool isTheHelper(const QString &relative)
{
    return relative == QLatin1String("core/http_client.h")
        || relative == QLatin1String("core/http_client.cpp");
}

inline const QString kOperationsHeader = QStringLiteral("core/operations.h");

// The sources under dir (relative path to text), .cpp and .h.
inline QMap<QString, QString> sources(const QString &dir)
{
    QMap<QString, QString> all;
    QDirIterator it(
        dir, { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            all.insert(QDir(dir).relativeFilePath(path), QString::fromUtf8(file.readAll()));
    }
    return all;
}

inline int lineOf(const QString &text, qsizetype offset)
{
    return int(text.left(offset).count(QLatin1Char('\n'))) + 1;
}

// The operations declared in core/operations.h: constant name to operation name.
inline QMap<QString, QByteArray> declared(const QMap<QString, QString> &files)
{
    static const QRegularExpression constant(
        QStringLiteral("inline\\s+constexpr\\s+char\\s+(\\w+)\\[\\]\\s*=\\s*\"([^\"]*)\"\\s*;"));
    QMap<QString, QByteArray> names;
    auto matches = constant.globalMatch(files.value(kOperationsHeader));
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        names.insert(m.captured(1), m.captured(2).toUtf8());
    }
    return names;
}

// Where a brace block that holds offset ends: the offset of its closing brace
// (or the end of the text).
inline qsizetype blockEnd(const QString &text, qsizetype offset)
{
    int depth = 0;
    for (qsizetype i = offset; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('{'))
            ++depth;
        else if (text[i] == QLatin1Char('}') && --depth < 0)
            return i;
    }
    return text.size();
}

// Operations that more than one place may choose, each with why: the same
// request sent again as a step of another operation.
inline const QMap<QString, QString> &sharedOperations()
{
    static const QMap<QString, QString> shared {
        { QStringLiteral("OrvixExecute"),
            QStringLiteral("a run still under way is cancelled and started again") },
        { QStringLiteral("OrvixCancel"),
            QStringLiteral("the same cancel, as a step of starting a run again") },
    };
    return shared;
}

// Every fault of the tree under dir, each naming the file and line or the
// operation: a request made without an operation, an operation named by a
// literal, an operation chosen at more than one place, an operation declared
// and used nowhere, and an operation without a row (not in covered).
inline QStringList problems(const QString &dir, const QSet<QByteArray> &covered)
{
    const QMap<QString, QString> files = sources(dir);
    const QMap<QString, QByteArray> names = declared(files);
    QStringList found;
    if (names.isEmpty())
        found << QStringLiteral("%1 declares no operation").arg(kOperationsHeader);

    // A request made empty, by its declaration or in place.
    static const QRegularExpression made(QStringLiteral(R"(\bHttpRequest\s+(\w+)\s*(;|\{\s*\}\s*;))"));
    static const QRegularExpression inPlace(QStringLiteral(R"((?<![\w:>&*]\s)\bHttpRequest\s*(\{|\(\s*\)))"));
    static const QRegularExpression use(QStringLiteral(R"(\bOperation::(\w+))"));
    static const QRegularExpression literal(
        QStringLiteral("\\boperation\\s*=\\s*(QByteArrayLiteral\\s*\\()?\""));
    static const QRegularExpression nameLike(QStringLiteral(
        "\"(openai|claude|gemini|ollama|pricing|account|mcp|orvix|skills|pdf|geocode|embedding|"
        "script|picture|page)\\.[a-z][a-z-]*\""));
    QMap<QString, QStringList> uses; // constant to "file:line"
    for (auto file = files.begin(); file != files.end(); ++file) {
        const QString &relative = file.key();
        const QString &text = file.value();
        if (relative == kOperationsHeader)
            continue;
        auto uses_ = use.globalMatch(text);
        while (uses_.hasNext()) {
            const QRegularExpressionMatch m = uses_.next();
            uses[m.captured(1)] << QStringLiteral("%1:%2").arg(relative).arg(lineOf(text, m.capturedStart()));
        }
        if (isTheHelper(relative))
            continue;
        auto declarations = made.globalMatch(text);
        while (declarations.hasNext()) {
            const QRegularExpressionMatch m = declarations.next();
            const QString var = QRegularExpression::escape(m.captured(1));
            const QString rest = text.mid(m.capturedEnd(), blockEnd(text, m.capturedEnd()) - m.capturedEnd());
            // Named in its block, or replaced whole by a request made elsewhere.
            const QRegularExpression named(
                QStringLiteral(R"(\b%1\s*\.\s*operation\s*=|\b%1\s*=[^=])").arg(var));
            if (!rest.contains(named))
                found << QStringLiteral("%1:%2: request \"%3\" is made without an operation")
                             .arg(relative)
                             .arg(lineOf(text, m.capturedStart()))
                             .arg(m.captured(1));
        }
        auto temporaries = inPlace.globalMatch(text);
        while (temporaries.hasNext()) {
            const QRegularExpressionMatch m = temporaries.next();
            const qsizetype open = m.capturedEnd() - 1;
            const QString inside = text.mid(open, blockEnd(text, open + 1) - open);
            if (!inside.contains(QLatin1String("operation")))
                found << QStringLiteral("%1:%2: a request made in place without an operation")
                             .arg(relative)
                             .arg(lineOf(text, m.capturedStart()));
        }
        for (const QRegularExpression *named : { &literal, &nameLike }) {
            auto literals = named->globalMatch(text);
            while (literals.hasNext()) {
                const QRegularExpressionMatch m = literals.next();
                found << QStringLiteral("%1:%2: an operation named by a literal, not from %3")
                             .arg(relative)
                             .arg(lineOf(text, m.capturedStart()))
                             .arg(kOperationsHeader);
            }
        }
    }

    for (auto it = uses.begin(); it != uses.end(); ++it) {
        if (!names.contains(it.key()))
            found << QStringLiteral("Operation::%1 (%2) is not declared in %3")
                         .arg(it.key(), it.value().first(), kOperationsHeader);
        else if (it.value().size() > 1 && !sharedOperations().contains(it.key()))
            found << QStringLiteral("%1 is chosen at %2 places (%3): one place makes each operation")
                         .arg(QString::fromUtf8(names.value(it.key())))
                         .arg(it.value().size())
                         .arg(it.value().join(QStringLiteral(", ")));
    }
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (!uses.contains(it.key()))
            found << QStringLiteral("%1 (Operation::%2) is declared and used nowhere")
                         .arg(QString::fromUtf8(it.value()), it.key());
        if (!covered.contains(it.value()))
            found << QStringLiteral("%1 (Operation::%2) has no row in the sweep table")
                         .arg(QString::fromUtf8(it.value()), it.key());
    }
    return found;
}

// Uses of the toolkit's network classes outside the HTTP helper: a client
// made that way is seen by neither sweep. Each place that may use one says
// which and why; every other use, in a .cpp or a header, is named.
inline QStringList networkClassesOutsideTheHelper(const QString &sourceDir)
{
    static const QRegularExpression use(QStringLiteral(
        R"(\b(QNetworkAccessManager|QNetworkRequest|QNetworkReply|QNetworkDiskCache|QNetworkProxy|QTcpSocket|)"
        R"(QSslSocket|QUdpSocket|QWebSocket|QTcpServer|QSslServer|QHostInfo|QDnsLookup|QWebEngineView|)"
        R"(QWebEnginePage|QWebEngineProfile|QWebEngineUrlRequestJob|QWebEngineDownloadRequest|)"
        R"(createHttpClient|QQuickWebEngine\w*)\b|\bm_page->load\()"));
    static const QMap<QString, QStringList> allowed {
        // The helper itself.
        { QStringLiteral("core/http_client.h"),
            { QStringLiteral("QNetworkAccessManager"), QStringLiteral("QNetworkReply"),
                QStringLiteral("createHttpClient") } },
        { QStringLiteral("core/http_client.cpp"),
            { QStringLiteral("QNetworkAccessManager"), QStringLiteral("QNetworkRequest"),
                QStringLiteral("QNetworkReply"), QStringLiteral("createHttpClient") } },
        // Resolves a name to check an address; sends nothing.
        { QStringLiteral("core/public_address.cpp"), { QStringLiteral("QHostInfo") } },
        // The loopback server of previews: accepts, never connects.
        { QStringLiteral("preview/preview_server.h"),
            { QStringLiteral("QTcpServer"), QStringLiteral("QTcpSocket") } },
        { QStringLiteral("preview/preview_server.cpp"),
            { QStringLiteral("QTcpServer"), QStringLiteral("QTcpSocket") } },
        // The web engine that shows previews, in its off-the-record profile.
        { QStringLiteral("preview/web/web_engine_module.cpp"),
            { QStringLiteral("QWebEngineView"), QStringLiteral("QWebEnginePage"),
                QStringLiteral("QWebEngineProfile") } },
        { QStringLiteral("preview/web/safe_web_profile.h"),
            { QStringLiteral("QWebEngineProfile"), QStringLiteral("QWebEnginePage") } },
        // Its profiles and pages, and the program's fetch of what a page loads.
        { QStringLiteral("preview/web/safe_web_profile.cpp"),
            { QStringLiteral("QWebEngineProfile"), QStringLiteral("QWebEnginePage"),
                QStringLiteral("QWebEngineUrlRequestJob") } },
        // A preview too large for text, loaded from the preview server.
        { QStringLiteral("ui/widgets/html_renderer.cpp"), { QStringLiteral("m_page->load(") } },
    };
    QStringList found;
    const QMap<QString, QString> files = sources(sourceDir);
    for (auto file = files.begin(); file != files.end(); ++file) {
        QSet<QString> names;
        auto matches = use.globalMatch(file.value());
        while (matches.hasNext())
            names << matches.next().captured(0);
        for (const QString &name : std::as_const(names)) {
            if (!allowed.value(file.key()).contains(name))
                found << QStringLiteral("%1 (%2)").arg(file.key(), name);
        }
    }
    found.sort();
    return found;
}

// The operations whose addresses come from outside (a model's answer, its
// script, a page): a request of one reaches the public internet only.
inline const QStringList &outsideAddressOperations()
{
    static const QStringList names { QStringLiteral("Picture"), QStringLiteral("ScriptFetch"),
        QStringLiteral("PageFetch") };
    return names;
}

// Where the brace block that holds offset begins: the offset of its opening
// brace (or the start of the text).
inline qsizetype blockStart(const QString &text, qsizetype offset)
{
    int depth = 0;
    for (qsizetype i = offset - 1; i >= 0; --i) {
        if (text[i] == QLatin1Char('}'))
            ++depth;
        else if (text[i] == QLatin1Char('{') && --depth < 0)
            return i;
    }
    return 0;
}

// Each place that names an operation of outside addresses without the
// public-address rule: its block sets no hop check, or sets one that is
// neither PublicAddress::check nor a member that the unit (the .cpp and its
// header) gives that check.
inline QStringList outsideAddressesWithoutTheRule(const QString &dir)
{
    const QMap<QString, QString> files = sources(dir);
    static const QRegularExpression use(
        QStringLiteral(R"(\bOperation::(%1)\b)").arg(outsideAddressOperations().join(QLatin1Char('|'))));
    static const QRegularExpression hopCheck(QStringLiteral(R"(\bhopCheck\s*=\s*([^;,}]+))"));
    static const QRegularExpression theRule(QStringLiteral(R"(^&?\s*PublicAddress::check$)"));
    static const QRegularExpression lastName(QStringLiteral(R"((\w+)$)"));
    QStringList found;
    for (auto file = files.begin(); file != files.end(); ++file) {
        const QString &relative = file.key();
        const QString &text = file.value();
        if (relative == kOperationsHeader)
            continue;
        QString unit = text;
        if (relative.endsWith(QLatin1String(".cpp")))
            unit += files.value(relative.chopped(4) + QStringLiteral(".h"));
        auto uses = use.globalMatch(text);
        while (uses.hasNext()) {
            const QRegularExpressionMatch m = uses.next();
            const qsizetype start = blockStart(text, m.capturedStart());
            const QString block = text.mid(start, blockEnd(text, m.capturedEnd()) - start);
            const QRegularExpressionMatch set = hopCheck.match(block);
            const QString given = set.hasMatch() ? set.captured(1).trimmed() : QString();
            bool ruled = theRule.match(given).hasMatch();
            if (!ruled && set.hasMatch()) {
                // A member that holds the rule unless a test puts another there.
                const QString member = lastName.match(given).captured(1);
                ruled = !member.isEmpty()
                    && unit.contains(QRegularExpression(
                        QStringLiteral(R"(\b%1\s*=\s*&?\s*PublicAddress::check\b)").arg(member)));
            }
            if (!ruled)
                found << QStringLiteral("%1:%2: Operation::%3 is fetched without the public-address rule")
                             .arg(relative)
                             .arg(lineOf(text, m.capturedStart()))
                             .arg(m.captured(1));
        }
    }
    return found;
}

// Profiles and pages of the web engine made outside the one safe factory
// (preview/web/safe_web_profile.cpp), whose profiles send every request of a
// page through the program's rule, and a request interceptor or scheme
// handler put on a profile anywhere else.
inline QStringList webPagesOutsideTheSafeProfile(const QString &dir)
{
    static const QString factory = QStringLiteral("preview/web/safe_web_profile.cpp");
    static const QRegularExpression made(QStringLiteral(
        R"(\bnew\s+(QWebEngineProfile|QWebEnginePage)\b|\b(QWebEngineProfile|QWebEnginePage)\s+\w+\s*[({])"
        R"(|\b(?:make_unique|make_shared)\s*<\s*(QWebEngineProfile|QWebEnginePage)\b)"
        R"(|\bpublic\s+(QWebEngineProfile|QWebEnginePage)\b|\b(QWebEngineProfile::defaultProfile)\b)"
        R"(|\b(setUrlRequestInterceptor|installUrlSchemeHandler|QWebEngineUrlRequestInterceptor)\b)"));
    QStringList found;
    const QMap<QString, QString> files = sources(dir);
    for (auto file = files.begin(); file != files.end(); ++file) {
        if (file.key() == factory)
            continue;
        auto matches = made.globalMatch(file.value());
        while (matches.hasNext()) {
            const QRegularExpressionMatch m = matches.next();
            found << QStringLiteral("%1:%2: %3 outside the safe web profile")
                         .arg(file.key())
                         .arg(lineOf(file.value(), m.capturedStart()))
                         .arg(m.captured(0).simplified());
        }
    }
    return found;
}

// Names from outside put into a request's path other than through the one
// helper (Http::pathSegment), in the files that make requests: an encoding
// of their own (a hand-made one keeps "." and ".."), a path set by hand, a
// text joined after a path's "/" or filled into a path literal. A joined
// part passes when it is a number or what the helper gave.
inline QStringList namesInPathsAroundTheHelper(const QString &dir)
{
    static const QString theHelper = QStringLiteral("core/http_client.cpp");
    // What a file joins after a "/" that is no name from outside, with why.
    static const QMap<QString, QStringList> allowed {
        // The edition's own folder on the task server.
        { QStringLiteral("workflows/orvix_service.cpp"), { QStringLiteral("m_pluginType") } },
        // A file of the program's own assets, read from disk.
        { QStringLiteral("account/palvaneai_prompts.cpp"), { QStringLiteral("fileName") } },
        // A key of the price table, compared, never sent.
        { QStringLiteral("llm/live_pricing_service.cpp"), { QStringLiteral("lower") } },
        // The preview server's own random page name, on loopback.
        { QStringLiteral("preview/preview_server.cpp"), { QStringLiteral("setPath") } },
    };
    static const QRegularExpression encoding(
        QStringLiteral(R"re(\btoPercentEncoding\s*\(|\.(setPath)\s*\()re"));
    // A query value: a literal that ends in "=" joined before it.
    static const QRegularExpression queryValue(QStringLiteral(R"re(="\s*\)?\s*\+[^;"]*$)re"));
    static const QRegularExpression joined(QStringLiteral(
        R"re(("(?:[^"\\\n]|\\.)*/"\s*\)?|QLatin1Char\s*\(\s*'/'\s*\))(\s*\.arg\([^;]*?\))?\s*\+\s*)re"
        R"re((\*?[\w:]+(?:\s*(?:\.|->)\s*\w+)*))re"));
    static const QRegularExpression filled(QStringLiteral(
        R"re("((?:[^"\\\n]|\\.)*/(?:[^"\\\n]|\\.)*%\d(?:[^"\\\n]|\\.)*)"\s*\)?\s*\.arg\(\s*(\w+)\s*[,)])re"));
    QStringList found;
    const QMap<QString, QString> files = sources(dir);
    for (auto file = files.begin(); file != files.end(); ++file) {
        const QString &relative = file.key();
        const QString &text = file.value();
        if (relative == theHelper || !text.contains(QLatin1String("Operation::")))
            continue;
        const QStringList mayJoin = allowed.value(relative);
        const auto place = [&](qsizetype offset) {
            return QStringLiteral("%1:%2").arg(relative).arg(lineOf(text, offset));
        };
        auto encodings = encoding.globalMatch(text);
        while (encodings.hasNext()) {
            const QRegularExpressionMatch m = encodings.next();
            const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n'), m.capturedStart()) + 1;
            if (m.captured(1).isEmpty()
                && queryValue.match(text.mid(lineStart, m.capturedStart() - lineStart)).hasMatch())
                continue;
            if (!m.captured(1).isEmpty() && mayJoin.contains(m.captured(1)))
                continue;
            found << QStringLiteral("%1: %2 of a path beside Http::pathSegment")
                         .arg(place(m.capturedStart()),
                             m.captured(1).isEmpty() ? QStringLiteral("an encoding")
                                                     : QStringLiteral("setPath"));
        }
        auto joins = joined.globalMatch(text);
        while (joins.hasNext()) {
            const QRegularExpressionMatch m = joins.next();
            const QString part = m.captured(3);
            // A scheme's "://" is no path.
            if (m.captured(1).contains(QLatin1String("://\"")) || part == QLatin1String("QString::number")
                || mayJoin.contains(part))
                continue;
            // What the helper gave, by the name it was kept under.
            if (part.startsWith(QLatin1Char('*'))
                && text.contains(QRegularExpression(
                    QStringLiteral(R"re(\b%1\s*=\s*Http::pathSegment\s*\()re").arg(part.mid(1)))))
                continue;
            found << QStringLiteral("%1: \"%2\" joined into a path around Http::pathSegment")
                         .arg(place(m.capturedStart(3)), part);
        }
        auto fills = filled.globalMatch(text);
        while (fills.hasNext()) {
            const QRegularExpressionMatch m = fills.next();
            const QString name = m.captured(2);
            const QRegularExpression isText(QStringLiteral(
                R"re(\b(QString|QByteArray|QStringView|QLatin1String|std::string)\s*&?\s*%1\b)re")
                                                .arg(name));
            if (text.contains(isText))
                found << QStringLiteral("%1: \"%2\" filled into the path \"%3\" around Http::pathSegment")
                             .arg(place(m.capturedStart(2)), name, m.captured(1));
        }
    }
    return found;
}

} // namespace OperationScan

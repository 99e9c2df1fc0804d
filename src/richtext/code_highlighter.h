#pragma once

#include <QColor>
#include <QList>
#include <QString>

struct CodeToken {
    enum class Kind { Keyword, String, Number, Comment, Tag, Attribute };
    Kind kind = Kind::Keyword;
    int start = 0;
    int length = 0;

    bool operator==(const CodeToken &) const = default;
};

// A small tokenizer for the languages models write most: C-like languages
// (C, C++, Java, C#, JavaScript, TypeScript, Go, Rust, Kotlin, Swift), Python,
// shell, SQL, JSON, HTML/XML and YAML. Unknown languages get no tokens.
namespace CodeHighlighter {

// The language a fence name stands for ("py" is "python"), empty when unknown.
QString canonicalLanguage(const QString &fenceName);
QList<CodeToken> tokenize(const QString &fenceName, const QString &code);
QColor color(CodeToken::Kind kind, bool dark);

} // namespace CodeHighlighter

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <array>
#include <vector>

// One character of a secret, with its UTF-8 bytes.
struct SecretPoint {
    char32_t point;
    QByteArray utf8;
};

// Finds the credentials a request carried in what came back, in every form a
// server echoes them: as sent, percent-encoded (hex digits in either case, a
// space as "+"), JSON-escaped ("\/", "\"", "\\", "\uXXXX" in either case), or
// a mix of these, and puts "***" in their place. Secrets shorter than four
// characters (placeholders) are left alone: they would mangle unrelated text.
class SecretMask
{
public:
    explicit SecretMask(const QStringList &secrets = {});

    bool isEmpty() const { return m_secrets.empty(); }
    QByteArray masked(QByteArrayView bytes) const;
    QString masked(const QString &text) const;

    // A body that arrives in pieces: a secret split between two pieces is
    // found whole. The end of a piece is held back only while it may still
    // be the start of a secret.
    class Stream
    {
    public:
        explicit Stream(const SecretMask &mask)
            : m_mask(&mask)
        {
        }
        QByteArray feed(QByteArrayView piece);
        QByteArray finish();

    private:
        const SecretMask *m_mask;
        QByteArray m_held;
    };

private:
    // Masks bytes; with more, stops before a match that the end of the bytes
    // cut short and tells where (consumed), so the rest can wait for the next piece.
    QByteArray run(QByteArrayView bytes, bool more, qsizetype *consumed) const;

    std::vector<std::vector<SecretPoint>> m_secrets; // longest first
    std::array<bool, 256> m_mayStart {};
};

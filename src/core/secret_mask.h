#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

// One character of a secret, with its UTF-8 bytes.
struct SecretPoint {
    char32_t point;
    QByteArray utf8;
};

// Finds the credentials a request carried in what came back, in every form a
// server echoes them: as sent, percent-encoded (hex digits in either case, a
// space as "+"), JSON-escaped ("\/", "\"", "\\", "\uXXXX" in either case), or
// a mix of these, and puts "***" in their place. Their base64 and base64url
// forms count as well: alone, after "Bearer " (a header quoted whole), and
// inside a longer encoded text at any of its three alignments. Secrets
// shorter than four characters (placeholders) are left alone: they would
// mangle unrelated text.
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

    void add(const QString &secret);

    std::vector<std::vector<SecretPoint>> m_secrets; // longest first
    std::array<bool, 256> m_mayStart {};
};

// Text that a reader joins from pieces (the events of a streamed answer, the
// parts or content blocks of one, the text items of a tool result), masked as
// it grows: a secret split between two pieces is found whole. What feed()
// gives back may be shown at once; the end of a piece that may still begin a
// secret is held back until the next piece or finish().
class MaskedJoin
{
public:
    explicit MaskedJoin(const SecretMask &mask);
    MaskedJoin(const MaskedJoin &other);
    MaskedJoin &operator=(const MaskedJoin &other);

    QString feed(const QString &piece);
    QString finish();

    // The pieces masked as one text: each gets what was released while it
    // was fed, the last one the rest as well.
    static QStringList masked(const SecretMask &mask, const QStringList &pieces);

private:
    std::shared_ptr<const SecretMask> m_mask;
    SecretMask::Stream m_stream;
};

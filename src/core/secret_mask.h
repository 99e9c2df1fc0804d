#pragma once

#include "core/secret_finder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Finds the credentials a request carried in what came back, in every form a
// server echoes them (those of SecretFinder), and puts "***" in their place.
// Their base64 and base64url forms count as well: alone, after "Bearer " (a
// header quoted whole), and inside a longer encoded text at any of its three
// alignments. Secrets that overlap or touch are masked as one: each run of
// bytes that any of them covers becomes one "***".
// Secrets shorter than four characters (placeholders) are left alone: they
// would mangle unrelated text.
class SecretMask
{
public:
    explicit SecretMask(const QStringList &secrets = {});

    bool isEmpty() const { return !m_finder; }
    QByteArray masked(QByteArrayView bytes) const;
    QString masked(const QString &text) const;
    // Where the secrets are in bytes, left to right.
    std::vector<SecretFinder::Range> find(QByteArrayView bytes) const;

    // A body that arrives in pieces: a secret split between two pieces is
    // found whole. The end of a piece is held back only while it may still
    // be the start of a secret; the search goes on where the last piece
    // left it, so each byte is read once, whatever the pieces' size.
    class Stream
    {
    public:
        explicit Stream(const SecretMask &mask)
            : m_finder(mask.m_finder)
        {
        }
        QByteArray feed(QByteArrayView piece);
        QByteArray finish();

    private:
        QByteArray take(bool more);

        std::shared_ptr<const SecretFinder> m_finder;
        SecretFinder::Progress m_progress;
        QByteArray m_held; // from m_at on: what may still begin a secret
        qsizetype m_at = 0;
        bool m_inRun = false; // what was given ends in a masked run that may go on
    };

private:
    std::shared_ptr<const SecretFinder> m_finder; // none: nothing to mask
};

// Text that a reader joins from pieces (the events of a streamed answer, the
// parts or content blocks of one), masked as it grows: a secret split between
// two pieces is found whole. What feed() gives back may be shown at once; the
// end of a piece that may still begin a secret is held back until the next
// piece or finish().
class MaskedJoin
{
public:
    explicit MaskedJoin(const SecretMask &mask);

    QString feed(const QString &piece);
    QString finish();

    // Pieces kept apart (the text items of a tool result), masked as the one
    // text they join to: each keeps its own text but for what a secret covers;
    // a secret that spans pieces becomes "***" in the piece where it begins.
    static QStringList masked(const SecretMask &mask, const QStringList &pieces);

private:
    bool m_masks;
    SecretMask::Stream m_stream;
};

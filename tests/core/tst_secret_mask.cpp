#include "core/secret_finder.h"
#include "core/secret_mask.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <array>

namespace {

const QString kToken = QStringLiteral("tok-ACCOUNT/7f3a9c2e51");
const QString kJwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.Qm9SdGtaTmVxYzNr");
const QString kUuid = QStringLiteral("3f2b8c4e-9a1d-4e6f-8b2a-7c5d9e0f1a2b");

QString percentEncoded(const QString &text)
{
    QString out;
    for (const char byte : text.toUtf8())
        out += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0'));
    return out;
}

QString jsonUnicode(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
    return out;
}

QString base64(const QString &text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

// Every way of writing a hex digit's letters: either case.
QList<QByteArray> caseVariants(const QByteArray &text, qsizetype from = 0)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text[i] >= 'a' && text[i] <= 'f') {
            QByteArray upper = text;
            upper[i] = char(text[i] - 'a' + 'A');
            return caseVariants(text, i + 1) + caseVariants(upper, i + 1);
        }
    }
    return { text };
}

QByteArray hex(unsigned value, int digits)
{
    return QByteArray::number(value, 16).rightJustified(digits, '0');
}

// A character's forms as a server may echo it, in the order they count.
QList<QByteArray> formsOf(char32_t point)
{
    const QByteArray utf8 = QString::fromUcs4(&point, 1).toUtf8();
    QList<QByteArray> forms { utf8 };
    QByteArray percent;
    for (const char byte : utf8)
        percent += '%' + hex(uchar(byte), 2);
    forms += caseVariants(percent);
    if (point == U' ')
        forms << "+";
    QByteArray unicode;
    if (point < 0x10000) {
        unicode = "\\u" + hex(point, 4);
    } else {
        const unsigned v = unsigned(point) - 0x10000;
        unicode = "\\u" + hex(0xD800 + (v >> 10), 4) + "\\u" + hex(0xDC00 + (v & 0x3FF), 4);
    }
    forms += caseVariants(unicode);
    const QHash<char32_t, QByteArray> escapes { { U'/', "\\/" }, { U'"', "\\\"" }, { U'\\', "\\\\" } };
    if (escapes.contains(point))
        forms << escapes.value(point);
    return forms;
}

// The plain way: from each place each text, each of its characters in each
// of its forms, every way at once. Every byte that a text's forms cover
// counts, each run of them one place. With more bytes to come, forms that
// the bytes end inside settle nothing from where they began.
class PlainFinder
{
public:
    explicit PlainFinder(const QStringList &texts)
    {
        for (const QString &text : texts) {
            m_texts.emplace_back();
            for (const char32_t point : text.toStdU32String())
                m_texts.back().push_back(formsOf(point));
            for (const QByteArray &form : m_texts.back().front())
                m_firstBytes[uchar(form[0])] = true;
        }
    }

    std::vector<SecretFinder::Range> find(QByteArrayView bytes, bool more, qsizetype *settled) const
    {
        std::vector<bool> covered(std::size_t(bytes.size()), false);
        qsizetype until = bytes.size();
        for (qsizetype pos = 0; pos < bytes.size(); ++pos) {
            if (!m_firstBytes[uchar(bytes[pos])])
                continue; // no form of any text begins so
            for (const Text &text : m_texts) {
                bool cutShort = false;
                for (const qsizetype end : ends(text, bytes, pos, cutShort))
                    std::fill(covered.begin() + pos, covered.begin() + end, true);
                if (more && cutShort)
                    until = std::min(until, pos);
            }
        }
        *settled = until;
        std::vector<SecretFinder::Range> found;
        for (qsizetype i = 0; i < until; ++i) {
            if (!covered[std::size_t(i)])
                continue;
            if (!found.empty() && found.back().end == i)
                ++found.back().end;
            else
                found.push_back({ i, i + 1 });
        }
        return found;
    }

private:
    using Text = std::vector<QList<QByteArray>>;

    // Where the text's forms from pos end, every way; cutShort when the
    // bytes end inside one of them.
    static std::vector<qsizetype> ends(const Text &text, QByteArrayView bytes, qsizetype pos, bool &cutShort)
    {
        std::vector<qsizetype> at { pos };
        std::vector<qsizetype> next;
        for (std::size_t i = 0; i < text.size() && !at.empty(); ++i) {
            next.clear();
            for (const qsizetype from : at) {
                const QByteArrayView rest = bytes.sliced(from);
                for (const QByteArray &form : text[i]) {
                    if (rest.startsWith(form))
                        next.push_back(from + form.size());
                    else if (rest.size() < form.size() && QByteArrayView(form).startsWith(rest))
                        cutShort = true;
                }
            }
            std::sort(next.begin(), next.end());
            next.erase(std::unique(next.begin(), next.end()), next.end());
            at.swap(next);
        }
        return at;
    }

    std::vector<Text> m_texts;
    std::array<bool, 256> m_firstBytes {};
};

QString pick(QRandomGenerator &random, const QStringList &from) { return from[random.bounded(from.size())]; }

// What a mask looks for of a secret: the secret and its base64 and
// base64url forms, alone, after "Bearer " and at the other two alignments.
QStringList searchedTexts(const QStringList &secrets)
{
    QStringList texts;
    for (const QString &secret : secrets) {
        texts << secret;
        const QByteArray utf8 = secret.toUtf8();
        for (const auto alphabet : { QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding }) {
            texts << QString::fromLatin1(utf8.toBase64(alphabet));
            texts << QString::fromLatin1(("Bearer " + utf8).toBase64(alphabet));
            texts << QString::fromLatin1((QByteArray(1, '\0') + utf8).toBase64(alphabet)).mid(2);
            texts << QString::fromLatin1((QByteArray(2, '\0') + utf8).toBase64(alphabet)).mid(3);
        }
    }
    return texts;
}

// A walk through the starts of the secrets' forms: each step one of the
// texts a mask looks for, cut after a random number of characters (now and
// then whole), each character in one of its forms or all in the same one.
QByteArray walkThroughStarts(quint32 seed, const QStringList &secrets, qsizetype size)
{
    QRandomGenerator random(seed);
    const QStringList texts = searchedTexts(secrets);
    QByteArray out;
    while (out.size() < size) {
        const std::u32string points = pick(random, texts).toStdU32String();
        const qsizetype length = random.bounded(4) == 0 ? qsizetype(points.size())
                                                        : 1 + random.bounded(qsizetype(points.size()));
        const int style = random.bounded(2) == 0 ? -1 : random.bounded(8);
        for (qsizetype i = 0; i < length; ++i) {
            const QList<QByteArray> forms = formsOf(points[std::size_t(i)]);
            out += forms[(style < 0 ? random.bounded(8) : style) % forms.size()];
        }
    }
    return out;
}

// A key's starts one after the other, each a character longer, as sent and
// percent-encoded in turn, and after every eighth the whole key.
QByteArray keyStarts(const QString &key, qsizetype size)
{
    QByteArray out;
    for (qsizetype length = 1; out.size() < size; length = length % key.size() + 1) {
        out += length % 2 == 0 ? key.left(length).toUtf8() : percentEncoded(key.left(length)).toUtf8();
        if (length % 8 == 0)
            out += key.toUtf8();
    }
    return out;
}

// A key of length characters of the base64url alphabet.
QString keyOf(quint32 seed, qsizetype length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QRandomGenerator random(seed);
    QString key = QStringLiteral("sk-");
    while (key.size() < length)
        key += QLatin1Char(alphabet[random.bounded(64)]);
    return key;
}

// Text made of noise and of the texts in random forms, some cut short.
QByteArray randomText(QRandomGenerator &random, const QStringList &texts)
{
    static const QStringList noise { "a", "b", "%", "2", "F", "f", "\\", "u", "0", "/", "+", " ", "c", "é" };
    QByteArray out;
    for (int chunk = random.bounded(7); chunk > 0; --chunk) {
        if (random.bounded(5) < 3) {
            out += pick(random, noise).toUtf8();
            continue;
        }
        QByteArray written;
        for (const char32_t point : pick(random, texts).toStdU32String()) {
            const QList<QByteArray> forms = formsOf(point);
            written += forms[random.bounded(forms.size())];
        }
        out += random.bounded(3) == 0 ? written.left(random.bounded(written.size())) : written;
    }
    return out;
}

} // namespace

class TestSecretMask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void itemsWithoutASecretStayAsTheyCame_data();
    void itemsWithoutASecretStayAsTheyCame();
    void secretSplitOverItemsIsMaskedInTheFirst_data();
    void secretSplitOverItemsIsMaskedInTheFirst();
    void findsWhatThePlainSearchFinds();
    void searchInPiecesFindsWhatTheWholeSearchFinds();
    void piecesAddUpToTheWholeText();
    void streamedWalksComeOutAsWhenMaskedWhole_data();
    void streamedWalksComeOutAsWhenMaskedWhole();
};

void TestSecretMask::itemsWithoutASecretStayAsTheyCame_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addRow("tok-") << kToken;
    QTest::addRow("JWT") << kJwt;
    QTest::addRow("UUID") << kUuid;
}

// Each item keeps its own text, whatever its last character could begin.
void TestSecretMask::itemsWithoutASecretStayAsTheyCame()
{
    QFETCH(QString, secret);
    const SecretMask mask({ secret });
    QList<QStringList> lists;
    QStringList lastCharacters;
    for (char32_t c = 0x20; c < 0x7F; ++c)
        lastCharacters << QString::fromUcs4(&c, 1);
    lastCharacters << QStringLiteral("é") << QStringLiteral("日") << QStringLiteral("😀");
    for (const QString &last : std::as_const(lastCharacters)) {
        lists.append({ QStringLiteral("Report: first par") + last, QStringLiteral("second part") });
        lists.append({ QStringLiteral("row;") + last, QStringLiteral("2F;") + secret.mid(1, 3),
            QStringLiteral("u0074 end ") + last });
    }
    // Each item ends where a secret could begin, or holds all of it but its last character.
    lists.append({ QStringLiteral("…ends in t"), QStringLiteral("…ends in %"), QStringLiteral("…ends in \\"),
        QStringLiteral("…ends in +"), QStringLiteral("last") });
    lists.append({ QStringLiteral("see ") + secret.chopped(1), QStringLiteral(" then"), secret.left(5) });
    lists.append({ QStringLiteral("%"), QStringLiteral("2"), QStringLiteral("F") });
    lists.append({ QStringLiteral("a\\"), QStringLiteral("u00"), QStringLiteral("74") });
    lists.append({ base64(secret).left(base64(secret).size() / 2), QStringLiteral("=="),
        percentEncoded(secret).chopped(1) });
    QStringList changed;
    for (const QStringList &items : std::as_const(lists)) {
        const QStringList masked = MaskedJoin::masked(mask, items);
        if (masked != items)
            changed << items.join(QLatin1Char('|')) + QStringLiteral(" -> ") + masked.join(QLatin1Char('|'));
    }
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
}

void TestSecretMask::secretSplitOverItemsIsMaskedInTheFirst_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("items");
    const QList<std::pair<const char *, QString>> forms { { "as sent", kToken },
        { "percent-encoded", percentEncoded(kToken) }, { "\\u escapes", jsonUnicode(kToken) },
        { "base64", base64(kToken) },
        { "base64 of the header", base64(QStringLiteral("Bearer ") + kToken) } };
    for (const auto &[name, form] : forms) {
        QTest::addRow("%s, two items", name) << form << 2;
        QTest::addRow("%s, three items", name) << form << 3;
    }
}

// A secret that spans items becomes "***" in the item where it begins and
// leaves the others; what is around it stays in its own item.
void TestSecretMask::secretSplitOverItemsIsMaskedInTheFirst()
{
    QFETCH(QString, form);
    QFETCH(int, items);
    const SecretMask mask({ kToken });
    QStringList wrong;
    for (qsizetype at = 1; at < form.size() - 1; ++at) {
        QStringList pieces { QStringLiteral("before ") + form.left(at) };
        QStringList expected { QStringLiteral("before ***") };
        if (items == 3) {
            const qsizetype second = (at + form.size()) / 2;
            pieces << form.mid(at, second - at);
            expected << QString();
            pieces << form.mid(second) + QStringLiteral(" after");
        } else {
            pieces << form.mid(at) + QStringLiteral(" after");
        }
        expected << QStringLiteral(" after");
        const QStringList masked = MaskedJoin::masked(mask, pieces);
        if (masked != expected)
            wrong << pieces.join(QLatin1Char('|')) + QStringLiteral(" -> ") + masked.join(QLatin1Char('|'));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

// Small texts over a few characters that forms share ("%", "\\", "/", a
// space, a two- and a four-byte character), against the plain search; also
// with no room kept for the automaton's states.
void TestSecretMask::findsWhatThePlainSearchFinds()
{
    QRandomGenerator random(6401);
    const QStringList alphabet { "a", "b", "/", " ", "\\", "%", "é", "😀" };
    int matches = 0;
    for (int round = 0; round < 400; ++round) {
        QStringList texts;
        for (int t = 1 + random.bounded(3); t > 0; --t) {
            QString text;
            for (int c = 1 + random.bounded(4); c > 0; --c)
                text += pick(random, alphabet);
            texts << text;
        }
        const SecretFinder finder(texts);
        // With no room for its states, each is made again every time.
        const SecretFinder cramped(texts, 0);
        const PlainFinder plain(texts);
        for (int sample = 0; sample < 25; ++sample) {
            const QByteArray bytes = randomText(random, texts);
            for (const bool more : { false, true }) {
                qsizetype settled = -1;
                qsizetype plainSettled = -1;
                const std::vector<SecretFinder::Range> found = finder.find(bytes, more, &settled);
                const std::vector<SecretFinder::Range> expected = plain.find(bytes, more, &plainSettled);
                matches += int(found.size());
                const QString where = QStringLiteral("texts %1, bytes %2, more %3")
                                          .arg(texts.join(QLatin1Char('|')), QString::fromUtf8(bytes))
                                          .arg(more);
                QVERIFY2(found == expected, qPrintable(where));
                QCOMPARE(settled, plainSettled);
                QVERIFY2(cramped.find(bytes, more, &settled) == expected, qPrintable(where));
                QCOMPARE(settled, plainSettled);
            }
        }
    }
    // The texts were there to be found.
    QVERIFY2(matches > 5000, qPrintable(QString::number(matches)));
}

// A search over pieces that goes on from where the last one stood finds, at
// each piece, what a search of all the bytes so far finds, and holds back
// from the same place; the bytes before that place are dropped as a stream
// drops them. Also with no room kept for the automaton's states.
void TestSecretMask::searchInPiecesFindsWhatTheWholeSearchFinds()
{
    QRandomGenerator random(6403);
    const QStringList alphabet { "a", "b", "/", " ", "\\", "%", "é", "😀" };
    int matches = 0;
    for (int round = 0; round < 300; ++round) {
        QStringList texts;
        for (int t = 1 + random.bounded(3); t > 0; --t) {
            QString text;
            for (int c = 1 + random.bounded(4); c > 0; --c)
                text += pick(random, alphabet);
            texts << text;
        }
        const SecretFinder finder(texts);
        const SecretFinder cramped(texts, 0);
        const PlainFinder plain(texts);
        for (int sample = 0; sample < 10; ++sample) {
            QByteArray bytes;
            for (int part = 0; part < 4; ++part)
                bytes += randomText(random, texts);
            for (const SecretFinder *searching : { &finder, &cramped }) {
                SecretFinder::Progress progress;
                QByteArray held; // the bytes from dropped on
                qsizetype dropped = 0;
                std::vector<SecretFinder::Range> found;
                // A place given in part goes on where the next call starts.
                const auto take = [&](const std::vector<SecretFinder::Range> &ranges) {
                    for (const SecretFinder::Range &range : ranges) {
                        if (!found.empty() && found.back().end == dropped + range.start)
                            found.back().end = dropped + range.end;
                        else
                            found.push_back({ dropped + range.start, dropped + range.end });
                    }
                };
                for (qsizetype at = 0; at < bytes.size();) {
                    const qsizetype length = std::min<qsizetype>(1 + random.bounded(5), bytes.size() - at);
                    held += bytes.mid(at, length);
                    at += length;
                    qsizetype settled = -1;
                    take(searching->find(held, true, &settled, progress));
                    qsizetype wholeSettled = -1;
                    const std::vector<SecretFinder::Range> expected
                        = plain.find(QByteArrayView(bytes).first(at), true, &wholeSettled);
                    if (found != expected || dropped + settled != wholeSettled) {
                        QFAIL(
                            qPrintable(QStringLiteral("texts %1, bytes %2, after %3 (%4): held back from %5, "
                                                      "not %6; %7 places, not %8")
                                           .arg(texts.join(QLatin1Char('|')), QString::fromUtf8(bytes))
                                           .arg(at)
                                           .arg(searching == &cramped ? "no room" : "room")
                                           .arg(dropped + settled)
                                           .arg(wholeSettled)
                                           .arg(found.size())
                                           .arg(expected.size())));
                    }
                    // Only what may still begin a match is kept.
                    const qsizetype drop = random.bounded(settled + 1);
                    held.remove(0, drop);
                    progress.drop(drop);
                    dropped += drop;
                }
                take(searching->find(held, false, nullptr, progress));
                qsizetype end = -1;
                QVERIFY(found == plain.find(bytes, false, &end));
                matches += int(found.size());
            }
        }
    }
    QVERIFY2(matches > 5000, qPrintable(QString::number(matches)));
}

// A text cut into pieces at random comes out the same as when masked whole:
// streamed, with only a possible secret's start held back, and as pieces
// kept apart, where a piece that no secret touches stays as it came.
void TestSecretMask::piecesAddUpToTheWholeText()
{
    QRandomGenerator random(6402);
    const QStringList alphabet { "a", "b", "/", " ", "%", "é" };
    int masked = 0;
    for (int round = 0; round < 300; ++round) {
        QString secret;
        for (int c = 4 + random.bounded(2); c > 0; --c)
            secret += pick(random, alphabet);
        const SecretMask mask({ secret });
        const QStringList forms { secret, base64(secret), QStringLiteral("Bearer ") + secret };
        for (int sample = 0; sample < 10; ++sample) {
            const QString text = QString::fromUtf8(randomText(random, forms));
            const QString whole = mask.masked(text);
            masked += whole.count(QLatin1String("***"));
            QStringList pieces;
            for (qsizetype at = 0; at < text.size();) {
                const qsizetype length = 1 + random.bounded(6);
                pieces << text.mid(at, length);
                at += length;
            }
            MaskedJoin stream(mask);
            QString streamed;
            for (const QString &piece : std::as_const(pieces))
                streamed += stream.feed(piece);
            streamed += stream.finish();
            QCOMPARE(streamed, whole);

            const QStringList items = MaskedJoin::masked(mask, pieces);
            QCOMPARE(items.join(QString()), whole);
            const QByteArray joined = text.toUtf8();
            const std::vector<SecretFinder::Range> ranges = mask.find(joined);
            qsizetype begin = 0;
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                const qsizetype end = begin + pieces[i].toUtf8().size();
                const bool touched = std::any_of(ranges.begin(), ranges.end(),
                    [&](const SecretFinder::Range &r) { return r.start < end && r.end > begin; });
                if (!touched)
                    QCOMPARE(items[i], pieces[i]);
                begin = end;
            }
        }
    }
    QVERIFY2(masked > 1000, qPrintable(QString::number(masked)));
}

void TestSecretMask::streamedWalksComeOutAsWhenMaskedWhole_data()
{
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected"); // masked whole; none for a walk
    // Secrets that overlap or touch: every byte of each is covered, each run one mask.
    QTest::newRow("secrets overlapping")
        << QStringList { "tok-ACCOUNT/7f3a", "7f3a9c2e51-PASS" }
        << QByteArray("x tok-ACCOUNT/7f3a9c2e51-PASS y") << QByteArray("x *** y");
    QTest::newRow("secrets overlapping in their encoded forms")
        << QStringList { "user-1234", "1234-secret-key" } << QByteArray("user-%31%32%33%34-secret-key")
        << QByteArray("***");
    QTest::newRow("a secret overlapping itself")
        << QStringList { "abcabcabcabc" } << QByteArray("abcabcabcabcabcabc") << QByteArray("***");
    QTest::newRow("secrets side by side")
        << QStringList { "tok-ACCOUNT/7f3a", "9c2e51-PASS" } << QByteArray("x tok-ACCOUNT/7f3a9c2e51-PASS y")
        << QByteArray("x *** y");
    constexpr qsizetype size = 24'000;
    const QStringList bearerAndKey { kToken, keyOf(1, 40) };
    QTest::newRow("bearer and key") << bearerAndKey << walkThroughStarts(1, bearerAndKey, size)
                                    << QByteArray();
    const QStringList longKey { keyOf(2, 164) };
    QTest::newRow("long key's starts") << longKey << keyStarts(longKey.first(), size) << QByteArray();
    QTest::newRow("long key, walk") << longKey << walkThroughStarts(2, longKey, size) << QByteArray();
    QTest::newRow("300-character token")
        << QStringList { keyOf(3, 300) } << walkThroughStarts(3, { keyOf(3, 300) }, size) << QByteArray();
    // Hex digits, as the escapes are made of.
    QTest::newRow("UUID") << QStringList { kUuid } << walkThroughStarts(4, { kUuid }, size) << QByteArray();
    QTest::newRow("JWT") << QStringList { kJwt } << walkThroughStarts(5, { kJwt }, size) << QByteArray();
    // Starts inside starts.
    const QStringList overlapping { QStringLiteral("aaaaaaaaaaab"), QStringLiteral("abcabcabcabd") };
    QTest::newRow("overlapping starts")
        << overlapping << walkThroughStarts(6, overlapping, size) << QByteArray();
    const QStringList sharing { QStringLiteral("sk-proj-aaaa1111"), QStringLiteral("sk-proj-aaaa2222"),
        QStringLiteral("sk-proj-bbbb") };
    QTest::newRow("secrets sharing a start")
        << sharing << walkThroughStarts(7, sharing, size) << QByteArray();
    // Characters that have forms of their own, or begin the others'.
    const QStringList escaped { QStringLiteral("a b+c/d\\e\"f%25g") };
    QTest::newRow("characters with forms of their own")
        << escaped << walkThroughStarts(8, escaped, size) << QByteArray();
    const QStringList wide { QStringLiteral("pässwörd😀日本") };
    QTest::newRow("characters beyond ASCII") << wide << walkThroughStarts(9, wide, size) << QByteArray();
}

// Text that walks through the starts of the secrets' forms, or that holds
// secrets over each other, streamed in pieces of 1, 16 and 4096 bytes and in
// one, comes out as when masked whole.
void TestSecretMask::streamedWalksComeOutAsWhenMaskedWhole()
{
    QFETCH(QStringList, secrets);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    const SecretMask mask(secrets);
    const QByteArray whole = mask.masked(QByteArrayView(text));
    if (!expected.isEmpty())
        QCOMPARE(whole, expected);
    else // The walk holds whole secrets too (one mask for those side by side).
        QVERIFY2(whole.count("***") >= 5, qPrintable(QString::number(whole.count("***"))));
    for (const qsizetype piece : { qsizetype(1), qsizetype(16), qsizetype(4096), text.size() }) {
        SecretMask::Stream stream(mask);
        QByteArray streamed;
        for (qsizetype at = 0; at < text.size(); at += piece)
            streamed += stream.feed(QByteArrayView(text).sliced(at, std::min(piece, text.size() - at)));
        streamed += stream.finish();
        if (streamed != whole) {
            qsizetype at = 0;
            while (at < whole.size() && at < streamed.size() && whole[at] == streamed[at])
                ++at;
            QFAIL(qPrintable(
                QStringLiteral("pieces of %1 differ from byte %2: %3 | %4")
                    .arg(piece)
                    .arg(at)
                    .arg(QString::fromUtf8(streamed.mid(at, 60)), QString::fromUtf8(whole.mid(at, 60)))));
        }
    }
}

QTEST_GUILESS_MAIN(TestSecretMask)
#include "tst_secret_mask.moc"

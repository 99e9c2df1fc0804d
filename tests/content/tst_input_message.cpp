/*
 * Checks the InputMessage functions that turn what a user typed and attached into a chat message.
 * Building covers trimming, the message type taken from the attachments and the marker that
 * switches on multi-step processing. Further tables check which documents are refused as Office
 * files, by name or by MIME type, and how a MIME type becomes an attachment kind. The last tests
 * cover the icon and the two-line name on an attachment's tile. Time and text width are passed in
 * as arguments, so these results do not depend on clock or fonts.
 */
#include "content/input_message.h"

#include <QTest>

namespace {

// Makes an attachment of which only the type matters to the rows below; the id is fixed, and name
// and path are the same text.
MessageAttachment attachment(AttachmentType type, const QString &name = u"a.bin"_qs)
{
    return MessageAttachment { .id = u"1"_qs, .type = type, .path = name, .name = name };
}

} // namespace

class TestInputMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void build_data();
    void build();
    void officeRefusal_data();
    void officeRefusal();
    void attachmentKindByMime_data();
    void attachmentKindByMime();
    void tilesAndIcons();
    void tileNameFitsItsTile_data();
    void tileNameFitsItsTile();
};

void TestInputMessage::build_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<MessageAttachment>>("attachments");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("content");
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<bool>("multiStep");

    using L = QList<MessageAttachment>;
    // Text that is empty after trimming, with no attachment, gives no message. The values behind
    // false are never compared.
    QTest::addRow("spaces only: nothing")
        << u"   "_qs << L {} << false << QString() << MessageType::text << false;
    QTest::addRow("text is trimmed") << u"  hi \n"_qs << L {} << true << u"hi"_qs << MessageType::text
                                     << false;
    // The marker ++#++ is found inside the text and stays in the content; building only sets the
    // flag.
    QTest::addRow("marker makes multi-step")
        << u"a\n++#++\nb"_qs << L {} << true << u"a\n++#++\nb"_qs << MessageType::text << true;
    QTest::addRow("marker at the start")
        << u"++#++[NT:]\nb"_qs << L {} << true << u"++#++[NT:]\nb"_qs << MessageType::text << true;
    // Each group lacks part of the marker, so none of them may set the flag.
    QTest::addRow("hashes without the marker")
        << u"# a\n+#+ ++# #++"_qs << L {} << true << u"# a\n+#+ ++# #++"_qs << MessageType::text << false;
    // With an attachment the same text is sent as an image message, and the marker is plain text
    // in it.
    QTest::addRow("marker with attachment is not multi-step")
        << u"a\n++#++\nb"_qs << L { attachment(AttachmentType::image) } << true << u"a\n++#++\nb"_qs
        << MessageType::image << false;
    QTest::addRow("attachment alone: empty content") << QString() << L { attachment(AttachmentType::audio) }
                                                     << true << QString() << MessageType::audio << false;
    // Order matters: the video comes first, so the image behind it has no influence on the type.
    QTest::addRow("first attachment decides")
        << u"x"_qs << L { attachment(AttachmentType::video), attachment(AttachmentType::image) } << true
        << u"x"_qs << MessageType::video << false;
    // The html kind of attachment has no message type of its own and is sent as a file.
    QTest::addRow("html is a file") << u"x"_qs << L { attachment(AttachmentType::html) } << true << u"x"_qs
                                    << MessageType::file << false;
    QTest::addRow("file") << u"x"_qs << L { attachment(AttachmentType::file) } << true << u"x"_qs
                          << MessageType::file << false;
}

void TestInputMessage::build()
{
    QFETCH(QString, text);
    QFETCH(QList<MessageAttachment>, attachments);
    QFETCH(bool, sent);

    const std::optional<ChatMessage> message
        = InputMessage::buildUserMessage(text, attachments, 1700000000123);
    QCOMPARE(message.has_value(), sent);
    // A missing message ends the row here, before the optional is dereferenced.
    if (!sent)
        return;
    QTEST(message->content, "content");
    QTEST(message->type, "type");
    QTEST(message->processAsMultiStep, "multiStep");
    // The id is the decimal text of the milliseconds passed in, so two messages built with the
    // same time would get the same id.
    QCOMPARE(message->id, u"1700000000123"_qs);
    QCOMPARE(message->role, ChatRole::user);
    // An absent list and an empty one count as equal, so a message without attachments may hold
    // either.
    QCOMPARE(message->attachments.value_or(QList<MessageAttachment>()), attachments);
    QVERIFY(message->timestamp.isValid());
}

void TestInputMessage::officeRefusal_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");

    QTest::addRow("docx in capitals") << u"REPORT.DOCX"_qs << true;
    QTest::addRow("xlsx") << u"sheet.xlsx"_qs << true;
    QTest::addRow("old excel") << u"sheet.xls"_qs << true;
    QTest::addRow("word 97") << u"letter.doc"_qs << true;
    QTest::addRow("powerpoint") << u"deck.pptx"_qs << true;
    QTest::addRow("pdf") << u"paper.pdf"_qs << false;
    QTest::addRow("text") << u"notes.txt"_qs << false;
    // Only Microsoft formats are refused; the OpenDocument text passes.
    QTest::addRow("open document text") << u"notes.odt"_qs << false;
    // A name without a known MIME type must not lead to a refusal by itself.
    QTest::addRow("no MIME type found: attached") << u"data.zzqq"_qs << false;
}

void TestInputMessage::officeRefusal()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);
    // The MIME type is derived from the same name and passed along with it, so this covers both
    // inputs as they occur for a real file name.
    QCOMPARE(InputMessage::isRefusedOfficeDocument(name, InputMessage::mimeTypeForName(name)), refused);
}

void TestInputMessage::attachmentKindByMime_data()
{
    QTest::addColumn<std::optional<QString>>("mime");
    QTest::addColumn<AttachmentType>("type");
    QTest::addColumn<bool>("refused"); // for a name that says nothing

    QTest::addRow("image") << std::optional<QString>(u"image/png"_qs) << AttachmentType::image << false;
    QTest::addRow("audio") << std::optional<QString>(u"audio/mp4"_qs) << AttachmentType::audio << false;
    QTest::addRow("video") << std::optional<QString>(u"video/webm"_qs) << AttachmentType::video << false;
    QTest::addRow("pdf is a file") << std::optional<QString>(u"application/pdf"_qs) << AttachmentType::file
                                   << false;
    // An empty optional stands for an unknown type; it is treated as a file and not refused.
    QTest::addRow("unknown is a file") << std::optional<QString>() << AttachmentType::file << false;
    QTest::addRow("msword by exact value")
        << std::optional<QString>(u"application/msword"_qs) << AttachmentType::file << true;
    // A part of the value is enough here, so variants with a longer ending are refused too.
    QTest::addRow("ms-excel fragment")
        << std::optional<QString>(u"application/vnd.ms-excel.sheet.macroEnabled.12"_qs)
        << AttachmentType::file << true;
    QTest::addRow("officedocument fragment") << std::optional<QString>(
        u"application/vnd.openxmlformats-officedocument.presentationml.presentation"_qs)
                                             << AttachmentType::file << true;
}

void TestInputMessage::attachmentKindByMime()
{
    QFETCH(std::optional<QString>, mime);
    QFETCH(AttachmentType, type);
    QFETCH(bool, refused);
    QCOMPARE(InputMessage::attachmentTypeForMime(mime), type);
    // The name "upload" has no extension, so the refusal can only come from the MIME type.
    QCOMPARE(InputMessage::isRefusedOfficeDocument(u"upload"_qs, mime), refused);
}

void TestInputMessage::tileNameFitsItsTile_data()
{
    // Measured at 6 px a character, on 60 px lines (ten characters).
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // Ten characters make exactly 60 px, so the limit itself still fits.
    QTest::addRow("fits") << "abcdef.txt"
                          << "abcdef.txt";
    // A break ahead of ".pdf" would leave 14 characters, or 84 px, on the first line. The break
    // after the underscore gives 48 and 60 px.
    QTest::addRow("on two lines, after the underscore") << "station_report.pdf"
                                                        << "station_\nreport.pdf";
    // A break after the underscore would fit as well, but the later one ahead of the extension is
    // taken, as its first line is exactly 60 px.
    QTest::addRow("on two lines, before the extension") << "audio_1234.m4a"
                                                        << "audio_1234\n.m4a";
    // The 34 characters exceed two lines of ten. The second line is the ellipsis plus the last
    // nine characters, again 60 px.
    QTest::addRow("too long: start and end with the extension") << "weekly_measurement_export_2026.csv"
                                                                << "weekly_\n…_2026.csv";
    // With nothing to break at, the first line is cut at ten characters, and the end keeps five
    // letters ahead of the extension.
    QTest::addRow("no break near the end") << "abcdefghijklmnopqrstuvwxyz.bin"
                                           << "abcdefghij\n…vwxyz.bin";
}

void TestInputMessage::tileNameFitsItsTile()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    // Stands in for real font metrics, giving each character the same width, so the expected
    // breaks can be counted by hand.
    const auto width = [](const QString &text) { return int(text.size()) * 6; };
    const QString label = InputMessage::tileLabel(name, width, 60);
    QCOMPARE(label, shown);
    // Checks the rule behind all rows: no line may be wider than the tile.
    for (const QString &line : label.split(QLatin1Char('\n')))
        QVERIFY(width(line) <= 60);
}

void TestInputMessage::tilesAndIcons()
{
    // A recorded clip is an audio attachment named ".m4a"; a video by its kind too.
    MessageAttachment clip;
    clip.name = u"audio_1.m4a"_qs;
    clip.type = AttachmentType::audio;
    QCOMPARE(InputMessage::tileIconFor(clip), InputMessage::FileIcon::audio);
    // The name still ends in ".m4a", so the video icon shows that the kind is looked at before the
    // extension.
    clip.type = AttachmentType::video;
    QCOMPARE(InputMessage::tileIconFor(clip), InputMessage::FileIcon::video);
    // A plain file says nothing about its content, so now the extension chooses the icon.
    clip.type = AttachmentType::file;
    clip.name = u"report.pdf"_qs;
    QCOMPARE(InputMessage::tileIconFor(clip), InputMessage::FileIcon::pdf);
    // This lookup ignores case, so the capital extension gets the same icon.
    QCOMPARE(InputMessage::fileIconFor(u"A.PDF"_qs), InputMessage::FileIcon::pdf);
    QCOMPARE(InputMessage::fileIconFor(u"x.tar.gz"_qs), InputMessage::FileIcon::generic);
    QCOMPARE(InputMessage::fileIconFor(u"noext"_qs), InputMessage::FileIcon::generic);
    QCOMPARE(InputMessage::fileIconFor(u"clip.mov"_qs), InputMessage::FileIcon::video);
    // Takes the first line only, which must name the refused file. The ending is checked
    // separately below, and what stands between them is left open.
    QCOMPARE(InputMessage::officeRefusalText(u"a.docx"_qs).section(u'\n', 0, 0),
        u"Office documents (a.docx) are not supported by the AI."_qs);
    QVERIFY(InputMessage::officeRefusalText(u"a.docx"_qs)
                .endsWith(u"\n\nPlease convert your Office document to PDF or copy the text content."_qs));
}

QTEST_GUILESS_MAIN(TestInputMessage)
#include "tst_input_message.moc"

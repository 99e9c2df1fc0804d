/*
 * Keeps the default SFTP account and e-mail recipients for task output, and checks what is typed
 * for them. Saving scrambles the password with the edition's pass phrase and puts it in the
 * credential store; loading reads it there and unscrambles it, falling back to a copy in the
 * preferences. Both stores use the same key name for it, so load and save each settle which copy
 * counts. The field checks touch neither store.
 */
#include "workflows/task_preferences_service.h"

#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secure_store.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {

QString key(const char *name) { return QString::fromLatin1(name); }

// The length is counted in UTF-8 bytes, not characters. Insisting on it here also keeps an empty
// phrase from xorWith, whose remainder would then divide by zero.
std::optional<QByteArray> passPhrase()
{
    const QByteArray phrase
        = PalvaneAIConfig::editionSecret(PalvaneAIConfig::EditionSecret::TaskPassPhrase).toUtf8();
    if (phrase.size() != TaskPreferencesService::kPassPhraseBytes)
        return std::nullopt;
    return phrase;
}

// XOR undoes itself, so the same call scrambles and unscrambles. The phrase repeats: with 29
// bytes, the byte at i = 29 meets phrase byte 0 again.
QByteArray xorWith(QByteArray bytes, const QByteArray &phrase)
{
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(bytes.at(i) ^ phrase.at(i % phrase.size()));
    return bytes;
}

} // namespace

QString TaskPreferencesService::encryptPassword(const QString &password)
{
    if (password.isEmpty())
        return {};
    const std::optional<QByteArray> phrase = passPhrase();
    if (!phrase) {
        throw TaskPreferencesError(
            "This edition has no valid pass phrase for SFTP passwords (29 bytes are needed), "
            "so the password cannot be prepared for the task server.");
    }
    return QString::fromLatin1(xorWith(password.toUtf8(), *phrase).toBase64());
}

QString TaskPreferencesService::decryptPassword(const QString &scrambled)
{
    if (scrambled.isEmpty())
        return {};
    const std::optional<QByteArray> phrase = passPhrase();
    if (!phrase)
        return {};
    // By default Qt skips characters outside the Base64 alphabet and would return bytes even for
    // damaged text.
    const auto decoded
        = QByteArray::fromBase64Encoding(scrambled.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    // Stateless makes a sequence cut off at the end count as an error. Decoding happens only when
    // the result is turned into a QString, so that must come before hasError.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString plain = utf8.decode(xorWith(*decoded, *phrase));
    if (utf8.hasError())
        return {};
    return plain;
}

QCoro::Task<SftpPreferences> TaskPreferencesService::loadSftpPreferences()
{
    PreferencesStore &prefs = Platform::preferences();
    SftpPreferences loaded;
    loaded.server = prefs.string(key(kServerKey));
    loaded.port = prefs.integer(key(kPortKey), 22);
    loaded.username = prefs.string(key(kUsernameKey));
    loaded.directory = prefs.string(key(kDirectoryKey));

    QString scrambled;
    const SecureStoreResult stored = co_await Platform::secureStore().read(key(kPasswordKey));
    if (stored.ok()) {
        scrambled = stored.value;
    } else if (Platform::preferences().contains(key(kPasswordKey))) {
        scrambled = Platform::preferences().string(key(kPasswordKey));
        // Only NotFound says that the credential store has no entry. After another failure there
        // may be one that cannot be read just now, and a write could replace it.
        if (stored.status == SecureStoreResult::Status::NotFound) {
            const SecureStoreResult moved
                = co_await Platform::secureStore().write(key(kPasswordKey), scrambled);
            // Removed only after the write succeeded, or the sole copy would be lost; otherwise a
            // later load can try again.
            if (moved.ok())
                Platform::preferences().remove(key(kPasswordKey));
        }
    }
    loaded.password = decryptPassword(scrambled);
    co_return loaded;
}

// Taken by value so that the coroutine still owns the fields after a suspension, when the caller's
// object may be gone.
QCoro::Task<> TaskPreferencesService::saveSftpPreferences(SftpPreferences preferences)
{
    PreferencesStore &prefs = Platform::preferences();
    prefs.setValue(key(kServerKey), preferences.server);
    prefs.setValue(key(kPortKey), preferences.port);
    prefs.setValue(key(kUsernameKey), preferences.username);
    SecureStoreResult result;
    if (preferences.password.isEmpty()) {
        result = co_await Platform::secureStore().remove(key(kPasswordKey));
        // Nothing to remove is the wanted outcome, for example when an empty password is saved
        // twice.
        if (result.status == SecureStoreResult::Status::NotFound)
            result.status = SecureStoreResult::Status::Ok;
    } else {
        const QString scrambled = encryptPassword(preferences.password);
        result = co_await Platform::secureStore().write(key(kPasswordKey), scrambled);
    }
    if (!result.ok()) {
        const QString cause = result.error.isEmpty() ? QStringLiteral("it is not available") : result.error;
        throw TaskPreferencesError(
            (QStringLiteral("The SFTP password could not be stored in the system's credential store: ")
                + cause)
                .toStdString());
    }
    // A copy left here would undo the saving of an empty password: the next load would get
    // NotFound and take the old one back.
    Platform::preferences().remove(key(kPasswordKey));
    Platform::preferences().setValue(key(kDirectoryKey), preferences.directory);
    Platform::preferences().sync();
}

QString TaskPreferencesService::loadEmailList() { return Platform::preferences().string(key(kEmailListKey)); }

void TaskPreferencesService::saveEmailList(const QString &list)
{
    Platform::preferences().setValue(key(kEmailListKey), list);
    Platform::preferences().sync();
}

namespace TaskPreferencesRules {

std::optional<QString> checkRequired(const QString &text, const QString &message)
{
    if (text.trimmed().isEmpty())
        return message;
    return std::nullopt;
}

std::optional<QString> checkPort(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    // " 22 " passes; "0", "65536", "22a" and an empty text do not.
    if (!ok || port < 1 || port > 65535)
        return QStringLiteral("Enter a valid port (1-65535)");
    return std::nullopt;
}

std::optional<QString> checkPassword(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("Password is required");
    return std::nullopt;
}

std::optional<QString> checkEmailList(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    static const QRegularExpression address(
        QStringLiteral("^[A-Za-z0-9_.-]+@[A-Za-z0-9_.-]+\\.[A-Za-z0-9_]+$"));
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty() && !address.match(trimmed).hasMatch())
            return QStringLiteral("Invalid e-mail: ") + trimmed;
    }
    return std::nullopt;
}

// Does not check the range: "70000" gives 70000, which checkPort refuses.
int portOf(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok ? port : 22;
}

} // namespace TaskPreferencesRules

#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>

// Default SFTP account of task output. The password exists in plain form
// only in memory.
struct SftpPreferences {
    QString server;
    int port = 22;
    QString username;
    QString password;
    QString directory;

    bool hasData() const { return !server.isEmpty() && !username.isEmpty(); }
    bool operator==(const SftpPreferences &) const = default;
};

// A default could not be stored, or a password could not be prepared for the
// task server. The message is fit for the user and never holds the password.
class TaskPreferencesError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The task output defaults of the Palvane edition: one SFTP account and a
// list of e-mail recipients. The SFTP password lives only in the system's
// credential store; the rest in the preferences.
//
// The password's scrambled form (XOR with the edition's pass phrase, then
// Base64) is what the task server expects as "password_enc"; it hides
// nothing from anyone who has the program, so it is handled as clear text.
class TaskPreferencesService
{
public:
    static constexpr const char *kServerKey = "palvane_task_sftp_server";
    static constexpr const char *kPortKey = "palvane_task_sftp_port";
    static constexpr const char *kUsernameKey = "palvane_task_sftp_username";
    static constexpr const char *kPasswordKey = "palvane_task_sftp_password";
    static constexpr const char *kDirectoryKey = "palvane_task_sftp_directory";
    static constexpr const char *kEmailListKey = "palvane_task_email_list";
    static constexpr int kPassPhraseBytes = 29;

    // A password that older versions left in the preferences moves into the
    // credential store here and leaves the preferences (it stays only when
    // the credential store cannot take it). Never throws.
    static QCoro::Task<SftpPreferences> loadSftpPreferences();
    // Writes server, port, user name, password, directory in this order.
    // Throws TaskPreferencesError when the password cannot be stored.
    static QCoro::Task<> saveSftpPreferences(SftpPreferences preferences);
    static QString loadEmailList();
    static void saveEmailList(const QString &list);

    // "" for "". Throws TaskPreferencesError when the edition has no pass
    // phrase of 29 bytes.
    static QString encryptPassword(const QString &password);
    // "" for "" and for anything that is not Base64 of valid UTF-8 after
    // unscrambling (or when the edition has no usable pass phrase).
    static QString decryptPassword(const QString &scrambled);
};

// Field checks of the defaults dialog: the message to show, or none.
namespace TaskPreferencesRules {
std::optional<QString> checkRequired(const QString &text, const QString &message); // trimmed
std::optional<QString> checkPort(const QString &text);
std::optional<QString> checkPassword(const QString &text); // not trimmed: spaces count
std::optional<QString> checkEmailList(const QString &text);
// The trimmed port, or 22 when it is not a number.
int portOf(const QString &text);
} // namespace TaskPreferencesRules

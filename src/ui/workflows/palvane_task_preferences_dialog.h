#pragma once

#include <QDialog>
#include <QLocale>
#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;

// Edits the task output defaults (SFTP account, e-mail recipients). The
// result is Accepted after a save, ClosedResult after "Close", Rejected when
// dismissed otherwise. After a save the dialog emits savedNotice() with the
// text for the opener's snack bar (shown 4 s).
class PalvaneTaskPreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int ClosedResult = 2;
    static constexpr int NarrowWidth = 600;

    explicit PalvaneTaskPreferencesDialog(QWidget *parent = nullptr, const QLocale &locale = QLocale());

    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }

    // Test and screenshot access to the parts.
    QLineEdit *serverField() const { return m_server; }
    QLineEdit *portField() const { return m_port; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *passwordField() const { return m_password; }
    QLineEdit *directoryField() const { return m_directory; }
    QPlainTextEdit *emailListField() const { return m_emailList; }
    QTabWidget *tabs() const { return m_tabs; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *closeButton() const { return m_closeButton; }
    QToolButton *passwordToggle() const { return m_toggle; }
    // The message under a field, empty when it passed.
    QString fieldError(const QWidget *field) const;
    // The failure of the last save, empty when none.
    QString saveError() const;

    // The "Save" button's work; the returned task ends when the save has.
    QCoro::Task<> save();

Q_SIGNALS:
    void savedNotice(const QString &text, int milliseconds);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> _loadPreferences();
    bool validate();
    void setFieldError(QWidget *field, const std::optional<QString> &message);
    void setSaving(bool saving);
    void updateLayoutForWidth();
    QWidget *buildSftpTab();
    QWidget *buildEmailTab();
    QWidget *fieldBlock(const QString &label, QWidget *field, const QString &note = {});

    bool m_loading = true;
    bool m_saving = false;
    bool m_obscurePassword = true;
    QStackedWidget *m_stack = nullptr;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_sftpPage = nullptr;
    QLineEdit *m_server = nullptr;
    QLineEdit *m_port = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_directory = nullptr;
    QPlainTextEdit *m_emailList = nullptr;
    QToolButton *m_toggle = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QLabel *m_saveError = nullptr;
    QHash<const QWidget *, QLabel *> m_errors;
};

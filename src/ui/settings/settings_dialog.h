#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

class AppLocalizations;
class DovrelAIApp;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QScrollArea;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// The task-server address: default or custom, stored while typed, tested
// against the health route.
class WorkflowSchedulerSettingsSection : public QWidget
{
    Q_OBJECT
public:
    explicit WorkflowSchedulerSettingsSection(DovrelAIApp &app, QWidget *parent = nullptr);

    QLineEdit *urlField() const { return m_url; }
    QRadioButton *defaultChoice() const { return m_default; }
    QRadioButton *customChoice() const { return m_custom; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *applyButton() const { return m_apply; }
    QLabel *testResult() const { return m_result; }
    bool isTesting() const { return m_testing; }
    // Sets the texts in the language the language service holds.
    void retranslate();

Q_SIGNALS:
    // A snack bar text for the screen that holds the dialog.
    void message(const QString &text);

private:
    void _setUseCustom(bool custom);
    void _saveSettings();
    void _applySettings();
    void _testConnection();
    void _rebuild();

    DovrelAIApp &m_app;
    bool m_useCustomServer = false;
    bool m_testing = false;
    QLabel *m_title = nullptr;
    QRadioButton *m_default = nullptr;
    QRadioButton *m_custom = nullptr;
    QLineEdit *m_url = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_apply = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_resultIcon = nullptr;
};

// The user's position: device refresh and a manual override.
class LocationSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LocationSettingsDialog(DovrelAIApp &app, QWidget *parent = nullptr);

    QLineEdit *latitudeField() const { return m_latitude; }
    QLineEdit *longitudeField() const { return m_longitude; }
    QLabel *errorLabel() const { return m_error; }
    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *saveButton() const { return m_save; }
    void _refreshLocation();
    void _saveManualLocation();

Q_SIGNALS:
    void message(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _rebuildStatus();
    void _setError(const QString &text);

    DovrelAIApp &m_app;
    bool m_refreshing = false;
    QFrame *m_card = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_status = nullptr;
    QLineEdit *m_latitude = nullptr;
    QLineEdit *m_longitude = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_save = nullptr;
};

// General settings; every control acts at once, nothing is saved on close.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    struct Hooks {
        // Opens the model configuration dialog (modal).
        std::function<void(QWidget *parent)> openModelConfiguration;
        // The language selector widget.
        std::function<QWidget *(QWidget *parent)> makeLanguageSelector;
        // The task preferences dialog, not yet shown; notice takes its saved notice.
        std::function<QDialog *(QWidget *parent, std::function<void(const QString &)> notice)>
            makeTaskPreferences;
    };

    SettingsDialog(DovrelAIApp &app, Hooks hooks, QWidget *parent = nullptr);

    // Fits the dialog to a screen of this width, and makes it as tall as its
    // sections need where the window (or the screen) has the room.
    void fitToScreenWidth(int screenWidth);

    WorkflowSchedulerSettingsSection *schedulerSection() const { return m_scheduler; }
    QPushButton *locationRow() const { return m_locationRow; }
    QPushButton *modelRow() const { return m_modelRow; }
    QCheckBox *toolMessagesSwitch() const { return m_toolMessages; }
    QPushButton *closeButton() const { return m_close; }
    QWidget *content() const { return m_content; }
    // The last notice the dialog gave (shown by the screen that holds it).
    QString lastMessage() const { return m_lastMessage; }

    void _exportTemplates();
    void _importTemplates();

Q_SIGNALS:
    void message(const QString &text);

private:
    // The rows of the dialog's sections, added to its content's layout.
    void addLocationRow(QVBoxLayout *layout);
    void addModelRow(QVBoxLayout *layout);
    void addTaskPreferencesRow(QVBoxLayout *layout);
    void addTemplateRows(QVBoxLayout *layout);
    void addDebugSwitch(QVBoxLayout *layout);
    void _rebuild();
    void retranslate();
    void _showMessage(const QString &text);
    // The texts of the language the language service holds.
    const AppLocalizations &texts() const;

    DovrelAIApp &m_app;
    Hooks m_hooks;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_outer = nullptr;
    QScrollArea *m_body = nullptr;
    WorkflowSchedulerSettingsSection *m_scheduler = nullptr;
    QWidget *m_taskPrefs = nullptr;
    QPushButton *m_locationRow = nullptr;
    QPushButton *m_modelRow = nullptr;
    QPushButton *m_exportRow = nullptr;
    QPushButton *m_importRow = nullptr;
    QCheckBox *m_toolMessages = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_locationTitle = nullptr;
    QLabel *m_modelTitle = nullptr;
    QLabel *m_languageTitle = nullptr;
    QLabel *m_switchLine = nullptr;
    QPushButton *m_close = nullptr;
    QWidget *m_buttonRow = nullptr;
    QString m_lastMessage;
};

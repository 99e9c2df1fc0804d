#pragma once

#include "ui/settings/workflow_scheduler_settings_section.h"

#include <QDialog>

#include <functional>

class AppLocalizations;
class DovrelAIApp;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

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
    void rebuild();
    void retranslate();
    void showMessage(const QString &text);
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

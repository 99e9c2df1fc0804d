#pragma once

#include <QWidget>

class DovrelAIApp;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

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
    void setUseCustom(bool custom);
    void _saveSettings();
    void _applySettings();
    void _testConnection();
    void rebuild();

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

#pragma once

#include <QDialog>
#include <QFrame>

class DovrelAIApp;
class QLabel;
class QPushButton;
class QToolButton;
class QTimer;
class QVBoxLayout;

// The strip above the message list while no tool server is connected or no
// model is configured; "Setup" opens the quick set-up.
class ConnectionStatusWidget : public QFrame
{
    Q_OBJECT
public:
    explicit ConnectionStatusWidget(DovrelAIApp &app, QWidget *parent = nullptr);
    QString stateLine() const;
    void _showQuickSetup();

private:
    void refresh();
    DovrelAIApp &m_app;
    QLabel *m_state = nullptr;
};

// Reconnect the tool servers, or set up Gemini with a key or a local Ollama
// server with its defaults. Stays open after an action.
class QuickSetupDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QuickSetupDialog(DovrelAIApp &app, QWidget *parent = nullptr);

    bool isConnecting() const { return m_isConnecting; }
    bool isConfiguring() const { return m_isConfiguring; }

    void _connectToMCP();
    // An empty key does nothing.
    void configureGeminiWithKey(const QString &key);
    void _configureGemini();
    void _configureOllama();

Q_SIGNALS:
    void snack(const QString &text, bool success);

private:
    void refresh();
    void showSnack(const QString &text, bool success);
    DovrelAIApp &m_app;
    bool m_isConnecting = false;
    bool m_isConfiguring = false;
    QVBoxLayout *m_content = nullptr;
};

// The state of the model service and of every tool server but the embedding
// one, with "Reconnect".
class ConnectionStatusDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConnectionStatusDialog(DovrelAIApp &app, QWidget *parent = nullptr);
    bool isReconnecting() const { return m_isReconnecting; }
    void reconnect();
    // Row titles with their states, as shown ("Palvane Server: Connected").
    QStringList rows() const;
    // How the last reconnect went, as shown under the rows; empty when
    // nothing is said.
    QString outcome() const;

private:
    void refresh();
    void tell(const QString &text, bool failed);
    DovrelAIApp &m_app;
    bool m_isReconnecting = false;
    QVBoxLayout *m_rows = nullptr;
    QPushButton *m_reconnect = nullptr;
    QLabel *m_outcome = nullptr;
    QTimer *m_outcomeTimer = nullptr;
    QStringList m_rowTexts;
};

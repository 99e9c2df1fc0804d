#pragma once

#include "workflows/run_log.h"

#include <QDialog>

#include <chrono>

class OrvixService;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class RunMonitor;

// The run view: follows one run of a workflow and shows, as classified log
// lines, what every member of its chain logged so far. Polling is the
// RunMonitor's; closing the dialog ends it.
class TaskExecutionDialog : public QDialog
{
    Q_OBJECT
public:
    TaskExecutionDialog(qint64 taskId, QString taskName, OrvixService *service, QWidget *parent = nullptr);
    ~TaskExecutionDialog() override;

    // For tests: a shorter pause between polls (before show()).
    void setPollInterval(std::chrono::milliseconds interval);
    RunMonitor *monitor() const { return m_monitor; }
    // The shown texts of all lines, joined with line breaks.
    QString allLogsText() const;
    // Fits the dialog to its parent window: a box of at most 680 wide from
    // 600 on, else the whole window.
    void fitToWindow();

    static QColor iconColor(RunLog::LineType type, bool dark);
    static QColor textColor(RunLog::LineType type, bool dark);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void rebuildLines();
    void copyAll();
    void showFull(const QString &text);

    QString m_taskName;
    RunMonitor *m_monitor = nullptr;
    bool m_started = false;
    QLabel *m_mark = nullptr;
    QProgressBar *m_headerSpinner = nullptr;
    QStackedWidget *m_body = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_linesHost = nullptr;
    QVBoxLayout *m_linesLayout = nullptr;
    QLabel *m_emptyIcon = nullptr;
    QLabel *m_emptyText = nullptr;
    QPushButton *m_emptyButton = nullptr;
    QProgressBar *m_emptySpinner = nullptr;
    QPushButton *m_reload = nullptr;
    QProgressBar *m_footerSpinner = nullptr;
    QPushButton *m_close = nullptr;
    QList<RunLog::LogLine> m_shown;
};

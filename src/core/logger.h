#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class QFile;

enum class LogLevel { Verbose, Debug, Info, Warning, Error };

QString logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::Info;
    QDateTime time;
    QString message;
};

// Appends every record of the application logger to the debug log file,
// readable by the user only; past RotateAtBytes the file moves to "<name>.1"
// (replacing the one before) and a new one starts.
class FileLogObserver
{
public:
    static constexpr qint64 RotateAtBytes = 4 * 1024 * 1024;

    static FileLogObserver &instance();

    QCoro::Task<> initialize(QString path);
    void onLog(const LogRecord &record);
    bool isOpen() const;
    QString path() const { return m_path; }
    // Closes the sink; used by tests that reopen another file.
    void close();
    // For tests: a small bound shows the rotation without megabytes of lines.
    void setRotateAtBytes(qint64 bytes) { m_rotateAt = bytes; }

private:
    bool open();
    void _writeToFile(const QString &line);
    void rotate();
    QString m_path;
    std::unique_ptr<QFile> m_sink;
    qint64 m_rotateAt = RotateAtBytes;
};

// The one process-wide application logger: file, history, then console.
class AppLogger : public QObject
{
    Q_OBJECT
public:
    static constexpr int HistoryLimit = 1000;
    // The most characters of one line, in every sink: a longer message (a
    // tool's error text can be megabytes) is cut to its start and length.
    static constexpr int LineLimit = 8000;

    static AppLogger &instance();

    void log(LogLevel level, const QString &message);
    void verbose(const QString &message) { log(LogLevel::Verbose, message); }
    void debug(const QString &message) { log(LogLevel::Debug, message); }
    void info(const QString &message) { log(LogLevel::Info, message); }
    void warning(const QString &message) { log(LogLevel::Warning, message); }
    void error(const QString &message) { log(LogLevel::Error, message); }

    const QList<LogRecord> &history() const { return m_history; }
    void clearHistory();
    void setConsoleOutput(bool on) { m_console = on; }

Q_SIGNALS:
    void recordAdded(const LogRecord &record);
    // The history was emptied (sign-out): views of it start again.
    void historyCleared();

private:
    AppLogger() = default;
    QList<LogRecord> m_history;
    bool m_console = true;
};

inline AppLogger &appLogger() { return AppLogger::instance(); }

// Console line formatter: "[level] | HH:MM:SS.mmm | message".
namespace CompactLoggerFormatter {
QString fmt(const LogRecord &record);
}

// Opens "dovrelai_debug.log" in the documents folder; never fails outward.
QCoro::Task<> initializeFileLogging();

// Plain console line for units that do not log through the application
// logger, cut as the logger's lines are.
void consoleLine(const QString &line);

// The message of a caught failure, for logs and chat messages.
QString failureText(const std::exception_ptr &failure);
QString failureText(const std::exception &failure);

QString shortenForLog(const QString &text, int limit);
// A long text as its start and its length, so one log line stays readable.
QString logPreview(QStringView text, int limit = 500);
void logLLMRequest(const QString &text);
void logLLMResponse(const QString &text, std::optional<int> toolCallCount = std::nullopt);
void logToolResult(const QString &toolName, const QString &text, bool isError = false);
void logWorkflowStep(const QString &step, const QString &details);

#include "core/logger.h"

#include "core/account_generation.h"
#include "core/platform/platform.h"
#include "core/platform/standard_folders.h"

#include <QFile>
#include <QStringConverter>
#include <QThread>
#include <QTime>

#include <cstdio>
#include <limits>

namespace {

// "HH:mm:ss.zzz", written out directly: the locale's formatter costs more
// than the rest of a log line.
QString clock(const QDateTime &t)
{
    const QTime time = t.time();
    if (!time.isValid())
        return QString();
    const int fields[] = { time.hour(), time.minute(), time.second() };
    char16_t out[12];
    for (int i = 0; i < 3; ++i) {
        out[i * 3] = char16_t(u'0' + fields[i] / 10);
        out[i * 3 + 1] = char16_t(u'0' + fields[i] % 10);
        out[i * 3 + 2] = i < 2 ? u':' : u'.';
    }
    const int ms = time.msec();
    out[9] = char16_t(u'0' + ms / 100);
    out[10] = char16_t(u'0' + ms / 10 % 10);
    out[11] = char16_t(u'0' + ms % 10);
    return QString(reinterpret_cast<const QChar *>(out), 12);
}

// A line within AppLogger::LineLimit: its start and its length.
QString oneLine(const QString &text)
{
    if (text.size() <= AppLogger::LineLimit)
        return text;
    // Never half a surrogate pair: the file is UTF-8.
    const qsizetype kept = text.at(AppLogger::LineLimit - 1).isHighSurrogate() ? AppLogger::LineLimit - 1
                                                                               : AppLogger::LineLimit;
    return text.left(kept) + QStringLiteral("… (%1 characters in all)").arg(text.size());
}

void writeToConsole(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
}

} // namespace

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Verbose:
        return QStringLiteral("verbose");
    case LogLevel::Debug:
        return QStringLiteral("debug");
    case LogLevel::Info:
        return QStringLiteral("info");
    case LogLevel::Warning:
        return QStringLiteral("warning");
    case LogLevel::Error:
        return QStringLiteral("error");
    }
    return {};
}

FileLogObserver &FileLogObserver::instance()
{
    static FileLogObserver observer;
    return observer;
}

QCoro::Task<> FileLogObserver::initialize(QString path)
{
    close();
    m_path = path;
    if (!open())
        co_return;
    const QDateTime now = QDateTime::currentDateTime();
    _writeToFile(QStringLiteral("=== Log session started at ")
        + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(" ==="));
    co_return;
}

void FileLogObserver::onLog(const LogRecord &record)
{
    if (!isOpen())
        return;
    _writeToFile(QLatin1Char('[') + clock(record.time) + QStringLiteral("] ") + record.message);
}

bool FileLogObserver::open()
{
    auto file = std::make_unique<QFile>(m_path);
    const auto privateToUser = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, privateToUser))
        return false;
    // A file made by an earlier version kept the default permissions.
    file->setPermissions(privateToUser);
    m_sink = std::move(file);
    return true;
}

void FileLogObserver::rotate()
{
    close();
    const QString previous = m_path + QStringLiteral(".1");
    QFile::remove(previous);
    QFile::rename(m_path, previous);
    open();
}

bool FileLogObserver::isOpen() const { return m_sink && m_sink->isOpen(); }

void FileLogObserver::close()
{
    if (m_sink)
        m_sink->close();
    m_sink.reset();
}

void FileLogObserver::_writeToFile(const QString &line)
{
    if (!isOpen())
        return;
    // A failed write is dropped; the next line is tried again.
    m_sink->write((line + QLatin1Char('\n')).toUtf8());
    m_sink->flush();
    if (m_sink->size() >= m_rotateAt)
        rotate();
}

AppLogger &AppLogger::instance()
{
    static AppLogger *logger = new AppLogger;
    return *logger;
}

namespace {

// The local time of a log line. QDateTime::currentDateTime() reads the time
// zone again on every call (tzset, and a look at the zone file), which costs
// more than the rest of a line; a zone's offset changes only at whole seconds,
// so it is read once per second and the time carries it as a fixed offset.
QDateTime localNow()
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    thread_local qint64 offsetSecond = std::numeric_limits<qint64>::min();
    thread_local int offset = 0;
    if (second != offsetSecond) {
        offset = QDateTime::fromMSecsSinceEpoch(second * 1000).offsetFromUtc();
        offsetSecond = second;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
}

} // namespace

void AppLogger::log(LogLevel level, const QString &message)
{
    if (QThread::currentThread() != thread()) {
        // A worker's line is written by the logger's own thread, in turn
        // with the others: the history, the file and the console are not
        // shared between threads. One of an account that signed out before
        // it arrived would land in the next account's history.
        const quint64 generation = AccountGeneration::ofThisThread();
        QMetaObject::invokeMethod(
            this,
            [this, level, message, generation] {
                if (AccountGeneration::isCurrent(generation))
                    log(level, message);
            },
            Qt::QueuedConnection);
        return;
    }
    const LogRecord record { level, localNow(), oneLine(message) };
    FileLogObserver::instance().onLog(record);
    m_history.append(record);
    if (m_history.size() > HistoryLimit)
        m_history.remove(0, m_history.size() - HistoryLimit);
    if (m_console)
        writeToConsole(CompactLoggerFormatter::fmt(record));
    Q_EMIT recordAdded(record);
}

void AppLogger::clearHistory()
{
    m_history.clear();
    Q_EMIT historyCleared();
}

QString CompactLoggerFormatter::fmt(const LogRecord &record)
{
    return QLatin1Char('[') + logLevelName(record.level) + QStringLiteral("] | ") + clock(record.time)
        + QStringLiteral(" | ") + record.message;
}

QCoro::Task<> initializeFileLogging()
{
    const std::optional<QString> documents = Platform::folders().documents();
    if (!documents || documents->isEmpty())
        co_return;
    const QString path = *documents + QStringLiteral("/dovrelai_debug.log");
    co_await FileLogObserver::instance().initialize(path);
    if (FileLogObserver::instance().isOpen())
        appLogger().info(QStringLiteral("File logging initialized: ") + path);
}

void consoleLine(const QString &line) { writeToConsole(oneLine(line)); }

QString failureText(const std::exception &failure) { return QString::fromUtf8(failure.what()); }

QString failureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

QString shortenForLog(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QStringLiteral("...");
}

QString logPreview(QStringView text, int limit)
{
    if (text.size() <= limit)
        return text.toString();
    return text.left(limit).toString() + QStringLiteral("… (%1 characters in all)").arg(text.size());
}

void logLLMRequest(const QString &text)
{
    appLogger().verbose(QStringLiteral("LLM Request: ") + shortenForLog(text, 100));
}

void logLLMResponse(const QString &text, std::optional<int> toolCallCount)
{
    QString message = QStringLiteral("LLM Response: ") + shortenForLog(text, 100);
    if (toolCallCount)
        message += QStringLiteral(" (") + QString::number(*toolCallCount) + QStringLiteral(" tool calls)");
    appLogger().info(message);
}

void logToolResult(const QString &toolName, const QString &text, bool isError)
{
    if (isError)
        appLogger().error(QStringLiteral("Tool Error: ") + toolName + QStringLiteral(" - ") + text);
    else
        appLogger().info(
            QStringLiteral("Tool Success: ") + toolName + QStringLiteral(" - ") + shortenForLog(text, 200));
}

void logWorkflowStep(const QString &step, const QString &details)
{
    appLogger().debug(QStringLiteral("Workflow: ") + step + QStringLiteral(" - ") + details);
}

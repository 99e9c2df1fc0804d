/*
 * Points the process's stderr descriptor at a temporary file and puts it back in stop(), which the
 * destructor also calls.
 */
#pragma once

#include <QString>
#include <QTemporaryFile>

#include <cstdio>

#include <unistd.h>

// Reads back what plain console lines wrote to stderr while it lived (or
// until stop()).
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_file.open();
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { stop(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    QString stop()
    {
        // After the first stop() m_saved is -1, so later calls return the text already read.
        if (m_saved >= 0) {
            // Buffered text must reach the file before the descriptor moves back.
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
            m_file.seek(0);
            m_text = QString::fromUtf8(m_file.readAll());
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QString m_text;
};

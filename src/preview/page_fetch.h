#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>

// What a page shown in a web view (a thumbnail, the HTML viewer, a preview)
// loads beyond its own text: pictures, styles, scripts, frames. Its addresses
// are the page's, so outside input: only the public internet is reached,
// through the HTTP helper (the resolved address checked and connected to,
// every redirect checked again), as for pictures in answers.
namespace PageFetch {

inline constexpr qint64 MaxBytes = 32 * 1024 * 1024;
inline constexpr std::chrono::milliseconds Timeout { 30000 };

struct Resource {
    QByteArray contentType {};
    QByteArray body {};
    // Why nothing is shown; empty when the body is the answer.
    QString error {};
    // The address is not the public internet: nothing was sent.
    bool refused = false;
};

// A GET of url, http or https.
QCoro::Task<Resource> fetch(QUrl url);

} // namespace PageFetch

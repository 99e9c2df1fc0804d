#pragma once

#include <QObject>
#include <QPixmap>

#include <functional>

class QPainter;
class QWidget;

// The background picture under the chat screen, drawn once per size and
// theme: every streamed frame repaints the area behind the transparent
// transcript.
class ChatBackground : public QObject
{
public:
    // dark: whether the screen shows the dark theme now.
    ChatBackground(QWidget *screen, std::function<bool()> dark);

    // Paints the screen's background in its paint event.
    void paint(QPainter &painter);

private:
    static constexpr int KeepDelayMs = 100;

    QWidget *m_screen;
    std::function<bool()> m_isDark;
    QPixmap m_picture;
    bool m_dark = false;
    bool m_due = false;
};

#pragma once

#include <QPushButton>

class QLabel;

// A tappable row of the settings dialog: an icon, a title over a second line
// that wraps, and a mark at its end (an arrow or an edit pencil), each with
// room of its own. The button's own text carries both lines for screen readers.
class SettingsRow : public QPushButton
{
public:
    explicit SettingsRow(QWidget *parent);

    void setTexts(const QString &title, const QString &subtitle);
    void setMark(const QString &icon);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QWidget *m_iconSlot = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_mark = nullptr;
};

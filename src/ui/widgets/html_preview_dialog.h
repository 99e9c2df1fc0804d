#pragma once

#include <QDialog>

#include <functional>

class HtmlRenderer;
class QPushButton;

// The HTML shown over the whole window, with full-height styles, and a way
// out to the system's browser through the loopback preview server.
class HtmlPreviewDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit HtmlPreviewDialog(const QString &html, QWidget *parent = nullptr);

    HtmlRenderer *renderer() const { return m_renderer; }
    QPushButton *openInBrowserButton() const { return m_openInBrowser; }

    // Opens the dialog over parent's window (not waiting for it to close).
    static HtmlPreviewDialog *showPreview(QWidget *parent, const QString &html);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_html;
    HtmlRenderer *m_renderer = nullptr;
    QPushButton *m_openInBrowser = nullptr;
};

// Writes html as a preview page and asks the system to open it in the
// default browser. A failure text ("Failed to open external browser: ..."),
// or an empty text when the browser was asked.
QString openHtmlInExternalBrowser(const QString &html);

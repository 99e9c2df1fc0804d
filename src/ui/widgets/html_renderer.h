#pragma once

#include <QPointer>
#include <QWidget>

class WebPage;

// An HTML text shown in an embedded web view that sees nothing of this
// machine (see SafeWeb), with a white loading layer over it until the page
// has loaded.
class HtmlRenderer final : public QWidget
{
    Q_OBJECT
public:
    explicit HtmlRenderer(const QString &html, QWidget *parent = nullptr);
    ~HtmlRenderer() override;

    bool isLoading() const { return m_isLoading; }
    WebPage *page() const { return m_page; }

Q_SIGNALS:

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setLoading(bool loading);

    WebPage *m_page = nullptr;
    QWidget *m_view = nullptr;
    QWidget *m_loadingLayer = nullptr;
    bool m_isLoading = true;
};

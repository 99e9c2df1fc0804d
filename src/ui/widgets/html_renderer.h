#pragma once

#include <QPointer>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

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
    QWebEngineView *webView() const { return m_view; }

Q_SIGNALS:
    void loadingChanged(bool isLoading);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setLoading(bool loading);

    QWebEngineProfile *m_profile = nullptr;
    QWebEngineView *m_view = nullptr;
    QWidget *m_loadingLayer = nullptr;
    bool m_isLoading = true;
};

#pragma once

#include <QListView>
#include <QSet>

class ChatMessageModel;
class MessageDelegate;
class QVariantAnimation;

// The transcript: one list view, one delegate. Follows the end while the user
// is there, scrolls to the end smoothly on request, forwards drags to the
// delegate's text selection and copies the selection with the copy key.
class TranscriptView : public QListView
{
    Q_OBJECT
public:
    static constexpr int ScrollToEndMs = 300;

    explicit TranscriptView(ChatMessageModel *model, QWidget *parent = nullptr);

    ChatMessageModel *messageModel() const { return m_model; }
    MessageDelegate *messageDelegate() const { return m_delegate; }
    // Animates to the end in ScrollToEndMs with an ease-out curve.
    void scrollToEnd();
    bool isAtEnd() const;
    // Copies the selected part of a bubble; false when nothing is selected.
    bool copySelection();
    // The list view keeps item sizes in 16 bits: a row taller than 32767 px
    // (a very long answer) comes back cut there, so its lower part would be
    // neither painted nor hit. The row's own height is taken from the delegate.
    QRect visualRect(const QModelIndex &index) const override;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void updateGeometries() override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

private:
    void measureChangedRows();

    ChatMessageModel *m_model;
    MessageDelegate *m_delegate;
    QVariantAnimation *m_scroll = nullptr;
    bool m_followEnd = true;
    QSet<QString> m_changedIds; // changed rows waiting to be measured
    bool m_measureQueued = false;
};
